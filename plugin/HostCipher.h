// The server's credential cipher, reached through class 0x8000 host messages: the buffer goes
// to the server, which replaces its content in place and writes the result's length at offset
// 40. A callback result above 0 asks for a larger buffer (one retry), below 0 is a failure.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/host/HostInterface.h"

namespace ipPlugin {

// Put before every password that is enciphered and required at the start of every deciphered
// text. Saved files depend on it: never change it.
constexpr const char kPlaintextMarker[] = "RvkPw";
constexpr size_t kPlaintextMarkerLength = sizeof kPlaintextMarker - 1;
static_assert(kPlaintextMarkerLength == 5, "the marker has 5 characters");

// Takes log texts as data.
using CipherLog = std::function<void(const std::string&)>;

// Through the host callback, with the plug-in identifier as source, logging at level 75.
std::optional<std::string> Encrypt(const std::string& text);
std::optional<std::string> Decrypt(const std::string& text);

std::optional<std::string> HostEncrypt(const std::string& text, uint32_t source, host::HostCallback callback,
                                       const CipherLog& log);
std::optional<std::string> HostDecrypt(const std::string& text, uint32_t source, host::HostCallback callback,
                                       const CipherLog& log);

}  // namespace ipPlugin
