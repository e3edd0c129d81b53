// Parameter sets carried in SDP attributes ("sprop-parameter-sets" of RFC 6184 section 8.1,
// "sprop-vps", "sprop-sps" and "sprop-pps" of RFC 7798 section 7.1): comma-separated base64
// NAL units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace transport {

// One record per comma-separated piece, decoded by Base64Decode with trailing zero bytes
// trimmed. A piece may decode to no bytes.
std::vector<std::vector<uint8_t>> parseSPropParameterSets(const char* text, size_t length);

}  // namespace transport
