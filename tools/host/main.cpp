// plugin-host: loads the plug-in and drives its exports as the server does.
#include <cstdio>

int main()
{
    std::puts("plugin-host: not built yet");
    return 1;
}
