// Server documents through the manager's message handling as the server posts them: the input as
// a configuration document and then as a write document, the fakes' call records dropped after
// each run so that memory stays flat from run to run.
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "../support/LoopFakes.h"
#include "plugin/Msg.h"

// The saved-configuration file of the identity, in a directory of its own.
inline std::string FuzzConfigFile()
{
    char pattern[] = "/tmp/ravik-fuzz-XXXXXX";
    const char* dir = mkdtemp(pattern);
    return std::string(dir ? dir : "/tmp") + "/ravikIpPI.xml";
}

// afterConfiguration(manager) and afterWrite(manager) run once the manager has handled each.
template <typename AfterConfiguration, typename AfterWrite>
void RunDocuments(TestIdentity& identity, FakeScheduler& scheduler, const uint8_t* data, size_t size,
                  AfterConfiguration&& afterConfiguration, AfterWrite&& afterWrite)
{
    {
        TestManager manager(identity, scheduler);
        const uint32_t length = static_cast<uint32_t>(size);
        manager.Post(new Msg(MsgConfiguration, data, length, 0));
        manager.processmsgs();
        afterConfiguration(manager);
        manager.Post(new Msg(MsgWrite, data, length, 0));
        manager.processmsgs();
        afterWrite(manager);
    }
    identity.created.clear();
    identity.removed.clear();
    scheduler.calls.clear();
}
