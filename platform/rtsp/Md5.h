// MD5 as lower-case hex, through OpenSSL's EVP interface.
#pragma once

#include <string>

namespace transport {

std::string Md5Hex(const std::string& text);

}  // namespace transport
