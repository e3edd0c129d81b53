// A queued server request: a configuration document (id 1) or a write message (id 2).
#pragma once

#include <cstdint>

#include "platform/ptypes/ptypes.h"

enum MsgId : int {
    MsgConfiguration = 1,
    MsgWrite = 2,
    MsgWriteAlt = 3,
    MsgSendDescription = 4,
};

struct Msg : pt::message {
    const void* data;  // the server's buffer, borrowed until released
    uint32_t length;
    uint32_t address;  // target PluginAddress, 0 for a configuration

    Msg(int id, const void* data, uint32_t length, uint32_t address)
        : pt::message(id, 0), data(data), length(length), address(address)
    {
    }
};
