// Readings of the camera's CGI values (integers read as the camera means them, present or
// absent keys), brand identification, the capability-key rewrite and the bounded counts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "device/CgiReply.h"

// A camera value read as atoi reads it (leading blanks, sign, digits), without its undefined
// overflow: 0 when no digit leads, values beyond 32 bits clamped.
int32_t CgiInt(const std::string& text);
// The value of key read with CgiInt; nullopt when the key is absent.
std::optional<int32_t> CgiIntValue(const CgiReplyMap& map, const std::string& key);
// The value of key; nullptr when absent.
const std::string* CgiValue(const CgiReplyMap& map, const std::string& key);

// The brand under which a camera of this vendor is described, or nullopt when the vendor is not
// one of ours: own brands become "Ostrel Basics", an accepted OEM vendor keeps its own text.
std::optional<std::string> IdentifyBrand(const std::string& vendor);

// When the first key begins with "caps[", every key gets "caps." in front; otherwise unchanged.
void PrefixCapsKeys(CgiReplyMap& map);

// The largest preset count taken from a camera; the tour list of each input is sized with it.
constexpr int32_t kMaxPresetCount = 1024;
// A camera's caps.PresetMax bounded to 0..kMaxPresetCount.
int32_t BoundPresetCount(int32_t value);
