// The payload side of RTP reception: one class per payload format turns one packet's payload
// into pieces of units (NAL units, images, audio frames) without sockets or clocks. The common
// RTP work (order, loss, timing, assembly of pieces into units) is TransportRtpSource's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/rtsp/RtpPacket.h"

namespace transport {

enum class PieceKind : uint8_t {
    kComplete,  // a whole unit
    kFirst,     // starts a unit continued by kMiddle and ended by kLast
    kMiddle,
    kLast,
    kJoined,    // part of a unit made of the packets of one timestamp up to the marker bit
};

struct PayloadPiece {
    PieceKind kind = PieceKind::kComplete;
    const uint8_t* data = nullptr;
    size_t size = 0;
    uint8_t head[2] = {0, 0};  // bytes written before data (a rebuilt NAL header)
    uint8_t headSize = 0;
    bool marker = false;            // for kJoined: the unit ends here
    int64_t fragmentOffset = -1;    // when known: where data belongs in the unit (after its prefix)
};

// A whole unit as it stands in the payload.
inline PayloadPiece WholePiece(const uint8_t* data, size_t size)
{
    PayloadPiece piece;
    piece.data = data;
    piece.size = size;
    return piece;
}

// The kind of a fragment from its start and end bits (both set: a unit in one fragment).
inline PieceKind FragmentKind(bool start, bool end)
{
    return start && end ? PieceKind::kComplete : start ? PieceKind::kFirst : end ? PieceKind::kLast : PieceKind::kMiddle;
}

// A piece of a unit joined up to the marker bit.
inline PayloadPiece JoinedPiece(const uint8_t* data, size_t size, bool marker)
{
    PayloadPiece piece = WholePiece(data, size);
    piece.kind = PieceKind::kJoined;
    piece.marker = marker;
    return piece;
}

// The pieces of one payload. Most packets carry one, which is kept in place (no allocation per
// packet); more go into a vector.
class PieceList {
public:
    class const_iterator {
    public:
        const_iterator(const PieceList& list, size_t at) : list_(list), at_(at) {}
        const PayloadPiece& operator*() const { return list_[at_]; }
        const_iterator& operator++()
        {
            ++at_;
            return *this;
        }
        bool operator!=(const const_iterator& other) const { return at_ != other.at_; }

    private:
        const PieceList& list_;
        size_t at_;
    };

    void push_back(const PayloadPiece& piece)
    {
        if (count_++ == 0)
            first_ = piece;
        else
            more_.push_back(piece);
    }
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const PayloadPiece& operator[](size_t i) const { return i == 0 ? first_ : more_[i - 1]; }
    const_iterator begin() const { return const_iterator(*this, 0); }
    const_iterator end() const { return const_iterator(*this, count_); }

private:
    PayloadPiece first_;
    std::vector<PayloadPiece> more_;
    size_t count_ = 0;
};

struct ParsedPayload {
    PieceList pieces;
    // Written once before the first piece of a unit that begins in this packet (JPEG headers).
    std::vector<uint8_t> prefix;
};

class Depacketizer {
public:
    virtual ~Depacketizer() = default;
    // nullopt: the packet carries nothing usable (malformed or a type this format drops).
    virtual std::optional<ParsedPayload> Parse(const RtpPacketView& packet) = 0;
    // Completes an assembled unit (JPEG adds its end-of-image marker).
    virtual void Finish(std::vector<uint8_t>& /*unit*/) {}
    // Forgets per-stream state (SSRC change, reconnect).
    virtual void Reset() {}
    // Why the last Parse gave nothing, for one log line ("STAP-A truncated"); null when unknown.
    const char* LastDropReason() const { return dropReason_; }

protected:
    std::nullopt_t Drop(const char* reason)
    {
        dropReason_ = reason;
        return std::nullopt;
    }

private:
    const char* dropReason_ = nullptr;
};

// The depacketizer for an SDP codec name (upper case) and its fmtp parameters; null when the
// format has none.
struct FmtpLookup {
    virtual ~FmtpLookup() = default;
    virtual std::string Get(const std::string& name) const = 0;
};
std::unique_ptr<Depacketizer> CreateDepacketizer(const std::string& codecName, const FmtpLookup& fmtp);

}  // namespace transport
