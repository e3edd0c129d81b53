#include "rtsp/PcmAudioPacketHandlers.h"

#include <cstring>

#include "rtsp/G711.h"

L16AudioPacketHandler::L16AudioPacketHandler(QMRTSP::IMediaBuffer* audioBuffer)
    : AudioMediaSessionPacketHandler(audioBuffer, "L16", 0, false)
{
}

// Network byte order to the host's, then mu-law in place over the same bytes: each mu-law byte
// lands at or before the sample it comes from, so pieces of any size convert without scratch.
uint32_t L16AudioPacketHandler::ProcessFrame(uint32_t size, uint64_t)
{
    uint32_t usable = 0;
    uint8_t* data = PieceData(size, usable);
    if (!data) return usable;
    const uint32_t samples = usable / 2;
    for (uint32_t i = 0; i < samples; ++i) {
        auto sample = static_cast<int16_t>(static_cast<uint16_t>(data[2 * i] << 8 | data[2 * i + 1]));
        std::memcpy(data + 2 * i, &sample, sizeof sample);
    }
    // The byte count stands for the buffer size in samples.
    UpdateBufferSize(static_cast<int32_t>(usable));
    void* samplesData = data;
    return Linear16ToMuLawBuffer(data, static_cast<const int16_t*>(samplesData), usable);
}

PcmMuLawAudioPacketHandler::PcmMuLawAudioPacketHandler(QMRTSP::IMediaBuffer* audioBuffer, bool aLaw)
    : AudioMediaSessionPacketHandler(audioBuffer, "PCM-MuLaw", 0, false), aLaw_(aLaw ? 1 : 0)
{
}

uint32_t PcmMuLawAudioPacketHandler::ProcessFrame(uint32_t size, uint64_t)
{
    uint32_t usable = 0;
    uint8_t* data = PieceData(size, usable);
    if (!data) return usable;
    if (aLaw_) ALawToMuLawBuffer(data, data, usable);
    Report(formatCode_, 0u);
    UpdateBufferSize(static_cast<int32_t>(usable));
    return usable;
}
