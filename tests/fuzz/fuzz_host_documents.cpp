// Server documents of any shape through the manager's message handling: configuration and
// write documents, with a device that accepts everything.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "../support/LoopFakes.h"
#include "plugin/Msg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TestIdentity identity;
    static FakeScheduler scheduler;
    static const bool ready = [] {
        char pattern[] = "/tmp/ravik-fuzz-XXXXXX";
        const char* dir = mkdtemp(pattern);
        identity.configFile = std::string(dir ? dir : "/tmp") + "/ravikIpPI.xml";
        return true;
    }();
    (void)ready;
    TestManager manager(identity, scheduler);
    const uint32_t length = static_cast<uint32_t>(size);
    manager.Post(new Msg(MsgConfiguration, data, length, 0));
    manager.Post(new Msg(MsgWrite, data, length, 0));
    manager.processmsgs();
    identity.created.clear();
    return 0;
}
