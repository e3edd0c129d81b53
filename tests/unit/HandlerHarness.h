// Feeds pieces to a frame handler the way the session driver does: each piece is written to the
// start of the media buffer, then ProcessFrame runs; a video frame counts as delivered only once
// the handler has seen a key frame.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "rtsp/MediaBuffer.h"
#include "rtsp/MediaSessionPacketHandler.h"

using ByteVector = std::vector<uint8_t>;

struct DeliveredFrame {
    ByteVector bytes;
    uint8_t frameType;
    uint64_t timestamp;
};

// Writes the piece where the library would put it (growing the buffer first when it is short).
inline void WritePiece(QMRTSP::IMediaBuffer& buffer, const ByteVector& piece)
{
    if (buffer.Capacity() < piece.size() || !buffer.Data())
        buffer.Resize(static_cast<uint32_t>(piece.size()));
    if (!piece.empty()) std::memcpy(buffer.Data(), piece.data(), piece.size());
}

inline uint32_t Feed(MediaSessionPacketHandler& handler, QMRTSP::IMediaBuffer& buffer,
                     const ByteVector& piece, uint64_t ms = 0)
{
    WritePiece(buffer, piece);
    return handler.ProcessFrame(static_cast<uint32_t>(piece.size()), ms);
}

// Feeds a video piece and appends what the driver would deliver to frames.
inline uint32_t FeedVideo(VideoMediaSessionPacketHandler& handler, QMRTSP::IMediaBuffer& buffer,
                          const ByteVector& piece, uint64_t ms, std::vector<DeliveredFrame>& frames)
{
    uint32_t n = Feed(handler, buffer, piece, ms);
    if (n > 0 && handler.KeyFrameSeen())
        frames.push_back(
            {ByteVector(buffer.Data(), buffer.Data() + n), handler.GetFrameType(), handler.GetTimestamp()});
    return n;
}

inline ByteVector Concat(std::initializer_list<ByteVector> parts)
{
    ByteVector out;
    for (const ByteVector& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The units behind a 4-byte start code each, as an access unit in byte-stream form.
inline ByteVector AnnexB(std::initializer_list<ByteVector> units)
{
    ByteVector out;
    for (const ByteVector& unit : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

inline ByteVector ReadTestFile(const std::string& name)
{
    std::ifstream file(std::string(TEST_DATA_DIR) + "/" + name, std::ios::binary);
    return ByteVector(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The NAL units of an H.264 or H.265 byte stream (3- or 4-byte start codes), without them.
inline std::vector<ByteVector> SplitAnnexB(const ByteVector& stream)
{
    std::vector<ByteVector> units;
    size_t start = 0;
    bool inUnit = false;
    for (size_t i = 0; i + 3 <= stream.size(); ++i) {
        if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) continue;
        if (inUnit) {
            size_t end = i;
            while (end > start && stream[end - 1] == 0) --end;  // the 4-byte form's leading zero
            units.emplace_back(stream.begin() + start, stream.begin() + end);
        }
        start = i + 3;
        inUnit = true;
        i += 2;
    }
    if (inUnit) units.emplace_back(stream.begin() + start, stream.end());
    return units;
}

// An MPEG-4 visual elementary stream cut into one piece per VOP, the headers before a VOP going
// with it.
inline std::vector<ByteVector> Mpeg4Pieces(const ByteVector& stream)
{
    std::vector<ByteVector> pieces;
    size_t start = 0;
    bool inVop = false;
    for (size_t i = 0; i + 4 <= stream.size(); ++i) {
        if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) continue;
        if (inVop) {
            pieces.emplace_back(stream.begin() + start, stream.begin() + i);
            start = i;
        }
        inVop = stream[i + 3] == 0xB6;
    }
    pieces.emplace_back(stream.begin() + start, stream.end());
    return pieces;
}

// The units of a frame built with 4-byte start codes.
inline std::vector<ByteVector> FrameUnits(const ByteVector& frame) { return SplitAnnexB(frame); }

inline std::string Base64(const ByteVector& bytes)
{
    static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t group = uint32_t(bytes[i]) << 16;
        if (i + 1 < bytes.size()) group |= bytes[i + 1] << 8;
        if (i + 2 < bytes.size()) group |= bytes[i + 2];
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
        text += i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=';
        text += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
    }
    return text;
}
