// Server documents of any shape through the manager's message handling: configuration and
// write documents, with a device that accepts everything.
#include <cstddef>
#include <cstdint>

#include "DocumentRun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TestIdentity identity;
    static FakeScheduler scheduler;
    static const bool ready = (identity.configFile = FuzzConfigFile(), true);
    (void)ready;
    RunDocuments(identity, scheduler, data, size, [](TestManager&) {}, [](TestManager&) {});
    return 0;
}
