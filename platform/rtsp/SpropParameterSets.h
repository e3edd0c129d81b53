// "sprop-parameter-sets" (RFC 6184 section 8.1) and the H.265 sprop-vps/sps/pps lists (RFC 7798
// section 7.1): comma-separated base64 NAL units.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace transport {

// One entry per record, in order, trailing zero bytes trimmed; empty records stay as empty
// entries (the caller skips them). Unpadded records decode as padded ones.
std::vector<std::vector<uint8_t>> ParseSpropParameterSets(const std::string& text);

}  // namespace transport
