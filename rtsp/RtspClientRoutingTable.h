// The process-wide map from RTSP client to its session driver: the library's reply functions
// receive only the client and find their driver here. Touched only on the Read thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

namespace transport {
class TransportRTSPClient;
}
class HolticRtspCommandHandler;

class RtspClientRoutingTable {
public:
    static RtspClientRoutingTable& Instance();

    void Add(const transport::TransportRTSPClient* client, HolticRtspCommandHandler* driver);
    void Remove(const transport::TransportRTSPClient* client);
    // Null when the client has no entry (closed, torn down or never routed).
    HolticRtspCommandHandler* Find(const transport::TransportRTSPClient* client) const;
    // Drops the first entry whose driver has this identity: one left by an earlier client.
    void RemoveFirstOfStream(int32_t deviceNumber, int32_t channelNumber, int32_t streamIndex);
    // Drops every entry of a driver that goes away.
    void RemoveDriver(const HolticRtspCommandHandler* driver);
    size_t Size() const { return entries_.size(); }

private:
    RtspClientRoutingTable() = default;
    std::map<const transport::TransportRTSPClient*, HolticRtspCommandHandler*> entries_;
};
