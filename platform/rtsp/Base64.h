// Base64 (RFC 4648 alphabet) for Basic credentials and SDP parameter sets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace transport {

std::string Base64Encode(const std::string& bytes);
// Decodes standard or unpadded base64; characters outside the alphabet are skipped and "=" ends
// the text. A trailing group of 2 or 3 characters yields 1 or 2 bytes; a lone character none.
std::vector<uint8_t> Base64Decode(const std::string& text);

}  // namespace transport
