// The camera's resolution names ("1080", "D1", "QVGA", ...) and the picture sizes they stand for.
#pragma once

#include <cstdint>
#include <string>

// The size of a camera resolution name: the longest known name contained in the text decides,
// so "QVGA" is not taken for "VGA" nor "HD1" for "D1". PAL picks the 576/288/144-line sizes of
// the analogue formats. False (size 0 x 0) for a text with no known name.
bool ResolutionFromName(const std::string& name, bool pal, int32_t& width, int32_t& height);
