// Names shared by the streaming and camera-control modules: URI schemes, codec and medium
// names, stream option keys, rate-control names and the camera brand lists.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

const char* const StreamUriSchemes[3] = {"rtsp", "http", "rtp"};
const std::set<uint16_t> RtpExtensionIds = {0xABAC, 0xFFD8, 0xFFC0};
const char* const VideoCodecNames[5] = {"H263", "H264", "H265", "MP4V-ES", "JPEG"};
const char* const AudioCodecNames[5] = {"G726-32", "L16", "PCMU", "PCMA", "MPEG4-GENERIC"};
const char* const MetadataCodecNames[2] = {"METADATA", "VND.ONVIF.METADATA"};
const char* const StreamOptionKeys[20] = {
    "stream",  "audio",     "bc_audio",   "bc_mode", "bc_samplesize", "bc_samplerate", "metadata",
    "exclude", "track",     "trackID",    "transport", "timestamp",   "embed_port",    "http",
    "tunnel_alive", "rate_control", "start_time", "end_time", "speed", "scale"};

const std::map<int, std::string> RateControlNames = {{0, "VBR"}, {1, "CBR"}, {3, "VBR"}};

const char* const VendorRavik = "Ravik";
const char* const VendorPelloran = "Pelloran";
const char* const VendorOstrelBasics = "Ostrel Basics";
const char* const VendorKelda = "KELDA";
const char* const VendorSunderArc = "Sunder Arc";
const char* const VendorLumetra = "LumetraGmbH";
const char* const VendorJandorPrime = "Jandor Prime";
const char* const VendorBrennic = "Brennic Security Products";

const char* const OemBrandNames[5] = {VendorPelloran, VendorOstrelBasics, VendorKelda, VendorSunderArc,
                                      VendorJandorPrime};
const char* const OwnBrandNames[2] = {VendorOstrelBasics, VendorBrennic};
const std::vector<std::string> OwnBrandList = {OwnBrandNames[0], OwnBrandNames[1]};

const char* const LineBreak = "\r\n";

}  // namespace
