// RTSP over TCP with RTP and RTCP over UDP port pairs that each subsession opens at initiate.
#pragma once

#include "platform/rtsp/StreamsockTransport.h"

namespace transport {

class GroupsockTransport : public StreamsockTransport {
public:
    using StreamsockTransport::StreamsockTransport;

    const char* GetName() const override { return "GroupsockTransport"; }
    bool IsStreamUsingTcp() const override { return false; }
};

}  // namespace transport
