/*
 * Finds a picture size by searching the camera's text for the names in a fixed table; the width is
 * the same for PAL and NTSC, and only the height can differ.
 */
#include "device/ResolutionNames.h"

#include <cstring>

namespace {

struct SResolutionName {
    const char* name;
    int32_t width;
    int32_t palHeight;
    int32_t ntscHeight;
};

constexpr SResolutionName kResolutionNames[] = {
    {"1080", 1920, 1080, 1080}, {"SXGA", 1280, 1024, 1024}, {"1280x960", 1280, 960, 960},
    {"720", 1280, 720, 720},    {"D1", 704, 576, 480},      {"HD1", 352, 576, 480},
    {"BCIF", 704, 288, 240},    {"CIF", 352, 288, 240},     {"QCIF", 176, 144, 120},
    {"960H", 960, 576, 480},    {"VGA", 640, 480, 480},     {"QVGA", 320, 240, 240},
    {"SVCD", 480, 480, 480},    {"QQVGA", 160, 128, 128},   {"SVGA", 800, 592, 592},
};

}  // namespace

bool ResolutionFromName(const std::string& name, bool pal, int32_t& width, int32_t& height)
{
    const SResolutionName* found = nullptr;
    for (const SResolutionName& entry : kResolutionNames) {
        // The name may stand anywhere in the text, but upper and lower case must match.
        if (name.find(entry.name) == std::string::npos) continue;
        // Table order does not matter for nested names: "HD1" first matches "D1" (704 wide), then
        // the longer "HD1" (352 wide) replaces it.
        if (found == nullptr || std::strlen(entry.name) > std::strlen(found->name)) found = &entry;
    }
    width = found != nullptr ? found->width : 0;
    height = found != nullptr ? (pal ? found->palHeight : found->ntscHeight) : 0;
    return found != nullptr;
}
