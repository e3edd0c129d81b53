// Names shared by the streaming and camera-control modules: URI schemes, codec and medium
// names, stream option keys and rate-control names, with the plug-in identity's brand lists.
// Each is an inline variable: one object for the whole plug-in, whichever files include this.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "plugin/BrandNames.h"

inline const char* const StreamUriSchemes[3] = {"rtsp", "http", "rtp"};
inline const std::set<uint16_t> RtpExtensionIds = {0xABAC, 0xFFD8, 0xFFC0};
inline const char* const VideoCodecNames[5] = {"H263", "H264", "H265", "MP4V-ES", "JPEG"};
inline const char* const AudioCodecNames[5] = {"G726-32", "L16", "PCMU", "PCMA", "MPEG4-GENERIC"};
inline const char* const MetadataCodecNames[2] = {"METADATA", "VND.ONVIF.METADATA"};
inline const char* const StreamOptionKeys[20] = {
    "stream",  "audio",     "bc_audio",   "bc_mode", "bc_samplesize", "bc_samplerate", "metadata",
    "exclude", "track",     "trackID",    "transport", "timestamp",   "embed_port",    "http",
    "tunnel_alive", "rate_control", "start_time", "end_time", "speed", "scale"};

inline const std::map<int, std::string> RateControlNames = {{0, "VBR"}, {1, "CBR"}, {3, "VBR"}};

inline const char* const LineBreak = "\r\n";
