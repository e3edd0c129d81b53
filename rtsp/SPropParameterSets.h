// Parameter sets carried in SDP attributes ("sprop-parameter-sets" of RFC 6184 §8.1, "sprop-vps",
// "sprop-sps" and "sprop-pps" of RFC 7798 §7.1): comma-separated base64 NAL units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One record per comma-separated piece, decoded (RFC 4648 alphabet; characters outside it and
// "=" count as zero bits) with trailing zero bytes trimmed. A piece may decode to no bytes.
std::vector<std::vector<uint8_t>> ParseSPropParameterSets(const char* text, size_t length);
