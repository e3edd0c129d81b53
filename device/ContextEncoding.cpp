// Encoder tables and the encoder and frame-rate clauses of the stream's set requests.
#include "device/ContextEncoding.h"

#include <cstring>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "device/Context.h"
#include "device/CgiValues.h"
#include "ipcam/NumberParsing.h"
#include "rtsp/Vocabulary.h"

namespace {

// Translates between the camera's texts and the numbers used for a stream, and picks a bitrate
// from fixed tables by size, rate and standard. The lookups are plain functions that answer -1 or
// false when nothing matches. The CContext methods read encoder values out of a camera reply and
// append clauses to a set request. BuildEncodeQuery compares with the stream's members and updates
// them as it writes, while BuildFramerateQuery only reads them.
struct ResolutionName {
    const char* name;
    int32_t width;
    int32_t height;      // PAL height for the names with two
    int32_t ntscHeight;  // 0: the same in both
};

// Found with a substring test; the longest name contained wins ("QCIF" over "CIF", "HD1" over "D1").
constexpr ResolutionName kResolutions[] = {
    {"1080", 1920, 1080, 0},      {"SXGA", 1280, 1024, 0},      {"1280x960", 1280, 960, 0},
    {"720", 1280, 720, 0},        {"D1", 704, 576, 480},        {"HD1", 352, 576, 480},
    {"BCIF", 704, 288, 240},      {"CIF", 352, 288, 240},       {"QCIF", 176, 144, 120},
    {"960H", 960, 576, 480},      {"VGA", 640, 480, 0},         {"QVGA", 320, 240, 0},
    {"SVCD", 480, 480, 0},        {"QQVGA", 160, 128, 0},       {"SVGA", 800, 592, 0},
    {"XVGA", 1024, 768, 0},       {"WXGA", 1280, 800, 0},       {"WSXGA", 1600, 1024, 0},
    {"UXGA", 1600, 1200, 0},      {"WUXGA", 1920, 1200, 0},     {"ND1", 240, 192, 0},
    {"1872x1408", 1872, 1408, 0}, {"3744x1408", 3744, 1408, 0}, {"2048x1536", 2048, 1536, 0},
    {"2432x2048", 2432, 2048, 0}, {"1216x1024", 1216, 1024, 0}, {"1408x1024", 1408, 1024, 0},
    {"3296x2472", 3296, 2472, 0}, {"2560x1920", 2560, 1920, 0}, {"DV720P", 960, 720, 0},
};

// The number of columns in the bitrate table, one for each whole frame rate from 1 to 30.
constexpr int kSafeRates = 30;
// The SafeRow tables below choose the row, and the column is the frame rate minus one. A row
// written with fewer than 30 numbers would still compile and be padded with zeros, so count the
// entries after an edit.
constexpr int32_t kSafeBitrates[16][kSafeRates] = {
    {32, 56, 64, 80, 112, 128, 128, 160, 160, 192, 224, 224, 256, 256, 256,
     320, 320, 320, 320, 384, 384, 384, 448, 448, 448, 448, 512, 512, 512, 512},
    {128, 192, 256, 320, 384, 448, 512, 512, 640, 640, 768, 768, 896, 896, 1024,
     1024, 1024, 1280, 1280, 1280, 1280, 1536, 1536, 1536, 1536, 1792, 1792, 1792, 1792, 2048},
    {128, 224, 256, 320, 448, 512, 512, 640, 640, 768, 896, 896, 1024, 1024, 1024,
     1280, 1280, 1280, 1280, 1536, 1536, 1536, 1792, 1792, 1792, 1792, 2048, 2048, 2048, 2048},
    {384, 512, 768, 896, 1024, 1280, 1536, 1792, 1792, 2048, 2048, 2560, 2560, 3072, 3072,
     3072, 3584, 3584, 3584, 4096, 4096, 4096, 4096, 5120, 5120, 5120, 5120, 5120, 6144, 6144},
    {512, 768, 1024, 1280, 1536, 1792, 2048, 2048, 2560, 2560, 3072, 3072, 3584, 3584, 4096,
     4096, 4096, 5120, 5120, 5120, 5120, 6144, 6144, 6144, 6144, 7168, 7168, 7168, 7168, 8192},
    {512, 768, 1024, 1280, 1536, 1792, 2048, 2560, 2560, 3072, 3072, 3584, 3584, 4096, 4096,
     5120, 5120, 5120, 5120, 6144, 6144, 6144, 6144, 7168, 7168, 7168, 7168, 8192, 8192, 8192},
    {896, 1280, 1792, 2048, 2560, 3072, 3584, 4096, 4096, 5120, 5120, 5120, 6144, 6144, 7168,
     7168, 8192, 8192, 8192, 8192, 10240, 10240, 10240, 10240, 10240, 12288, 12288, 12288, 12288, 14336},
    {3, 5, 7, 8, 10, 12, 14, 16, 16, 20, 20, 20, 24, 24, 28, 28, 32, 32, 32, 32, 40, 40, 40, 40, 40, 48, 48, 48, 48, 48},
    {14, 20, 28, 32, 40, 48, 56, 64, 64, 80, 80, 80, 96, 96, 112,
     112, 128, 128, 128, 128, 160, 160, 160, 160, 160, 192, 192, 192, 192, 192},
    {40, 56, 80, 96, 112, 128, 160, 160, 192, 192, 224, 224, 256, 256, 320,
     320, 320, 320, 384, 384, 384, 448, 448, 448, 448, 512, 512, 512, 512, 512},
    {12, 16, 24, 28, 32, 40, 48, 56, 56, 64, 64, 80, 80, 80, 96,
     96, 112, 112, 112, 128, 128, 128, 128, 160, 160, 160, 160, 160, 160, 192},
    {12, 20, 24, 32, 40, 40, 48, 56, 64, 64, 80, 80, 80, 96, 96,
     96, 112, 112, 128, 128, 128, 128, 160, 160, 160, 160, 160, 160, 192, 192},
    {48, 64, 96, 112, 128, 160, 192, 224, 224, 256, 256, 320, 320, 320, 384,
     384, 448, 448, 448, 512, 512, 512, 512, 640, 640, 640, 640, 640, 640, 768},
    {160, 256, 320, 448, 512, 640, 640, 768, 896, 896, 1024, 1024, 1280, 1280, 1280,
     1536, 1536, 1536, 1792, 1792, 1792, 2048, 2048, 2048, 2048, 2048, 2560, 2560, 2560, 2560},
    {192, 256, 384, 448, 512, 640, 768, 768, 896, 1024, 1024, 1280, 1280, 1280, 1536,
     1536, 1536, 1792, 1792, 1792, 2048, 2048, 2048, 2048, 2560, 2560, 2560, 2560, 2560, 2560},
    {256, 448, 512, 768, 896, 1024, 1024, 1280, 1536, 1536, 1792, 1792, 2048, 2048, 2048,
     2560, 2560, 2560, 3072, 3072, 3072, 3072, 3584, 3584, 3584, 4096, 4096, 4096, 4096, 4096},
};

// Ties one exact picture size to a row index in kSafeBitrates. The index is not checked against
// the table, so it must stay within 0 to 15.
struct SafeRow {
    int32_t width;
    int32_t height;
    int row;
};

constexpr SafeRow kMjpegRows[] = {{352, 240, 0},  {640, 480, 1},   {704, 480, 2},  {1280, 720, 3},
                                  {1280, 960, 4}, {1280, 1024, 5}, {1920, 1080, 6}};
// H.264 and H.265 on a camera whose largest size is 1280 x 720, and on any other.
constexpr SafeRow kHd720Rows[] = {{352, 240, 7}, {704, 480, 8}, {1280, 720, 9}};
// Row 1 also serves 640 x 480 in kMjpegRows, so changing its numbers alters the MJPEG bitrates
// too.
constexpr SafeRow kOtherRows[] = {{352, 240, 10},  {640, 480, 11},   {704, 480, 12},  {1280, 720, 1},
                                  {1280, 960, 13}, {1280, 1024, 14}, {1920, 1080, 15}};

// The array length is deduced, so tables of different lengths share this search. Only an exact
// size matches: 704 x 576 is in none of the tables and gives -1, although 704 x 480 is in all
// three.
template <size_t N>
int RowFor(const SafeRow (&rows)[N], int32_t width, int32_t height)
{
    for (const SafeRow& row : rows)
        if (row.width == width && row.height == height) return row.row;
    return -1;
}

}  // namespace

// Gives the same texts that StandardFromCompression searches for, so a standard with its own text
// survives the round trip. The results are literals and need no freeing.
const char* CompressionName(int32_t standard)
{
    switch (standard) {
    case kStandardH265: return "H.265";
    case kStandardH264: return "H.264";
    case kStandardMpeg4: return "MPEG4";
    default: return "MJPG";
    }
}

// A case-sensitive substring search: "H.264B" still gives kStandardH264, but "h264" gives -1.
int32_t StandardFromCompression(const std::string& text)
{
    if (text.find("H.265") != std::string::npos) return kStandardH265;
    if (text.find("H.264") != std::string::npos) return kStandardH264;
    if (text.find("MPEG4") != std::string::npos) return kStandardMpeg4;
    if (text.find("MJPG") != std::string::npos) return kStandardMjpeg;
    return -1;
}

// Tries the known names first and reads the text as width, "x" and height only when none of them
// occurs in it. "1920x1080" is therefore settled by the entry "1080", while "704x576" contains no
// known name and is parsed.
bool ResolutionFromName(const std::string& name, bool pal, int32_t& width, int32_t& height)
{
    const ResolutionName* found = nullptr;
    for (const ResolutionName& entry : kResolutions) {
        if (name.find(entry.name) == std::string::npos) continue;
        // Strictly longer, so between names of equal length the earlier entry stays. For "QCIF"
        // the loop first finds "CIF" and then replaces it with the longer "QCIF", giving 176 x 144
        // with pal set.
        if (found == nullptr || std::strlen(entry.name) > std::strlen(found->name)) found = &entry;
    }
    if (found != nullptr) {
        width = found->width;
        height = found->ntscHeight != 0 && !pal ? found->ntscHeight : found->height;
        return true;
    }
    std::string lower = name;
    // Lower case lets "704X576" split like "704x576". The lambda takes unsigned char because
    // tolower is undefined for negative values other than EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const size_t x = lower.find('x');
    if (x == std::string::npos) return false;
    // Parsed into locals so that a text such as "704xabc", whose first half is good, leaves the
    // caller's width and height untouched.
    int32_t w = 0, h = 0;
    if (!TryParseInt32InRange(w, lower.substr(0, x), 1, kMaxPictureSide) ||
        !TryParseInt32InRange(h, lower.substr(x + 1), 1, kMaxPictureSide))
        return false;
    width = w;
    height = h;
    return true;
}

// H.264 at 704 x 480 and 25 frames, on a camera whose largest size is not 1280 x 720, takes row 12
// of kOtherRows and column 24, which holds 640.
int32_t LookupSafeBitrate(int32_t width, int32_t height, int32_t frameRate, int32_t standard, int32_t maxWidth,
                          int32_t maxHeight)
{
    // From 31 to 60 frames the table has no columns, so the answer depends on the standard alone
    // and the picture size is not consulted.
    if (frameRate > kSafeRates && frameRate <= 2 * kSafeRates)
        return standard == kStandardMjpeg ? 12288 : 1024;
    // Keeps the index frameRate - 1 inside the table. What arrives here beyond 30 is above 60, and
    // like zero or a negative rate it has no entry.
    if (frameRate < 1 || frameRate > kSafeRates) return -1;
    // Stays -1 for MPEG-4, which has no rows. The camera's largest size matters for H.264 and
    // H.265: 1280 x 720 at 30 frames gives 512 from row 9 on a 1280 x 720 camera and 2048 from row
    // 1 on any other.
    int row = -1;
    if (standard == kStandardMjpeg)
        row = RowFor(kMjpegRows, width, height);
    else if (standard == kStandardH264 || standard == kStandardH265)
        row = maxWidth == 1280 && maxHeight == 720 ? RowFor(kHd720Rows, width, height)
                                                   : RowFor(kOtherRows, width, height);
    return row < 0 ? -1 : kSafeBitrates[row][frameRate - 1];
}

// The whole text must equal a list entry; a vendor name that merely contains one does not count.
bool IsOwnBrandVendor(const std::string& vendor)
{
    return std::find(OwnBrandList.begin(), OwnBrandList.end(), vendor) != OwnBrandList.end();
}

// False covers both a key absent from the reply and a text that is no number in range. Zero is
// accepted, so callers must expect it.
bool CContext::ReadEncodeVideoValue(const CgiReplyMap& reply, const std::string& key, int32_t& value) const
{
    const std::string* text = CgiValue(reply, VideoKey("table.Encode[", InputNumber(), StreamIndex(), key.c_str()));
    if (text == nullptr) return false;
    // Sides have the tighter limit because they get multiplied: 32767 * 32767 is 1073676289, which
    // still fits a signed 32-bit integer.
    const bool side = key == "Width" || key == "Height";
    return TryParseInt32InRange(value, *text, 0, side ? kMaxPictureSide : kMaxEncoderValue);
}

// Appends only what differs from the stream's members, and sets those members at once, before the
// request is sent. A second call with the same values therefore adds nothing.
void CContext::BuildEncodeQuery(std::string& query, int32_t standard, int32_t width, int32_t height)
{
    // Starts with "&", so it can be joined to the query and repeated before each parameter name.
    const std::string clause =
        "&Encode[" + std::to_string(InputNumber()) + "]." + EncodeFormatPart(StreamIndex()) + ".Video.";
    // Width and height are sent as a pair even when only one of them changed.
    if (width != m_width || height != m_height) {
        m_width = width;
        m_height = height;
        query += clause + "Width=" + std::to_string(width) + clause + "Height=" + std::to_string(height);
    }
    if (standard != m_standard) {
        m_standard = standard;
        query += clause + "Compression=" + CompressionName(standard);
    }
}

// Sends the key-frame distance along with the rate, since a GOP counted in frames would otherwise
// last a different time at the new rate. The stream's own m_frameRate and m_gop stay as they are.
void CContext::BuildFramerateQuery(std::string& query, int32_t frameRate) const
{
    // Keeps the key-frame interval in seconds to one decimal; before the camera reported a frame
    // rate the interval is the one the defaults give (60 frames at 30 per second).
    const int32_t tenthsPerFrame = m_frameRate > 0 ? (m_gop * 10) / m_frameRate : 20;
    // Adding 5 before dividing by 10 rounds to the nearest frame. A GOP of 50 at 25 frames is 20
    // tenths of a second, so 15 frames give (300 + 5) / 10 = 30. A GOP of 40 at 30 frames is cut
    // to 13 tenths, and 25 frames then give 330 / 10 = 33.
    const int32_t gop = (frameRate * tenthsPerFrame + 5) / 10;
    AppendVideoClause(query, InputNumber(), StreamIndex(), "FPS", frameRate);
    AppendVideoClause(query, InputNumber(), StreamIndex(), "GOP", gop);
}
