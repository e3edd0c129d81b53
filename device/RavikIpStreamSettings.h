// The rate control of one camera stream, kept in line with the camera. The camera speaks of
// "BitRateControl" (CBR or VBR), "BitRate" and a "Quality" level 1..6; the server sees CQ (quality
// 1..10), CBR and CVBR (quality 1..100) with bitrates in the camera's unit.
#pragma once

#include <cstdint>
#include <string>

#include "device/CgiReply.h"
#include "device/EncoderStandard.h"
#include "device/StreamDevice.h"
#include "device/StreamSettings.h"

// The camera quality level (1..6) of a server quality 1..10; a quality outside that range is
// taken as its nearest end.
int HostToCameraLevel(int quality);
// The format part of a stream's encoder keys: "MainFormat[0]", or "ExtraFormat[" stream - 1 "]".
std::string EncodeFormatPart(int stream);
// A reply key of the stream: prefix ("table.Encode[" or "caps.caps["), input, format part,
// ".Video." and the key.
std::string VideoKey(const char* prefix, int input, int stream, const char* key);
// A set clause for the stream; the main stream carries it for both of its formats.
void AppendVideoClause(std::string& query, int input, int stream, const char* key, const std::string& value);
void AppendVideoClause(std::string& query, int input, int stream, const char* key, int64_t value);

class RavikIpStreamSettings : public SS::StreamSettings {
public:
    static constexpr int kDefaultBitrate = 1024;
    static constexpr int kDefaultCameraLevel = 4;

    explicit RavikIpStreamSettings(const std::string& name);

    // Standard 0 (MJPEG) keeps its own quality; any other standard's quality is the CQ quality,
    // stored only while CQ is selected.
    void SetQuality(int standard, int quality);
    // -1 for a standard other than 0 unless CQ is selected.
    int GetQuality(int standard) const;
    // The camera level of a CVBR quality.
    static int QualityLevelFromPercent(int quality);
    // Moves each quality to the camera's level unless it already maps to it.
    void SyncQualities(int cameraLevel);
    // The CBR target bitrate and the CVBR maximum bitrate.
    void SetBitrateValue(int bitrate);

    // The encoder-settings reply: whether it carried the stream's rate-control key.
    bool ParseEncodeConfiguration(const CgiReplyMap& reply, int input, int stream);
    // The capabilities reply: whether it carried the stream's bitrate range. Under CQ the bitrate
    // keeps its relative position in the range, and a moved bitrate is sent to the camera.
    bool ApplyBitrateCaps(const CgiReplyMap& reply, IStreamDevice& device, int input, int stream,
                          int standard, int32_t& bitrate, int32_t& percentage);
    // The server's "StreamSettings" element: appends the camera clauses for what it changes to the
    // query; non-zero (and changed set) when the selection changed or a clause was appended.
    // Bitrates are left out while the encoder changed.
    int Configure(int input, int stream, std::string& query, const TiXmlElement* element, bool encoderChanged,
                  bool& changed);

    int plainQuality = 3;

private:
    using RangeMember = std::shared_ptr<SS::RangeVariable> SS::BitrateXmlClass::*;
    // The range of an option; null when either is absent.
    SS::RangeVariable* Range(int option, RangeMember range) const;
    bool Selected(int option) const { return GetSelected() == option; }
};
