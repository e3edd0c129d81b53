/*
 * Keeps raw pointers from client to driver in one shared map and owns neither side. A driver has
 * to be removed before it is destroyed, because RemoveFirstOfStream calls into the stored drivers.
 */
#include "rtsp/RtspClientRoutingTable.h"

#include "rtsp/HolticRtspCommandHandler.h"

RtspClientRoutingTable& RtspClientRoutingTable::Instance()
{
    static RtspClientRoutingTable table;
    return table;
}

void RtspClientRoutingTable::Add(const transport::TransportRTSPClient* client, HolticRtspCommandHandler* driver)
{
    // A client that is already present gets the new driver in place of the old one.
    entries_[client] = driver;
}

void RtspClientRoutingTable::Remove(const transport::TransportRTSPClient* client)
{
    entries_.erase(client);
}

HolticRtspCommandHandler* RtspClientRoutingTable::Find(const transport::TransportRTSPClient* client) const
{
    auto it = entries_.find(client);
    return it == entries_.end() ? nullptr : it->second;
}

void RtspClientRoutingTable::RemoveFirstOfStream(int32_t deviceNumber, int32_t channelNumber, int32_t streamIndex)
{
    // The order is that of the client pointers, not of insertion; the return follows at once
    // because erase invalidates the iterator.
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        const HolticRtspCommandHandler* d = it->second;
        if (d->DeviceNumber() == deviceNumber && d->ChannelNumber() == channelNumber &&
            d->StreamIndex() == streamIndex) {
            entries_.erase(it);
            return;
        }
    }
}

void RtspClientRoutingTable::RemoveDriver(const HolticRtspCommandHandler* driver)
{
    for (auto it = entries_.begin(); it != entries_.end();) {
        // Only the pointer is compared.
        if (it->second == driver)
            it = entries_.erase(it);
        else
            ++it;
    }
}
