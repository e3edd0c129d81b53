/*
 * Encodes bytes to Base64 text and back through one alphabet and a lookup table derived from it.
 * The string helpers size a buffer, call the raw functions and shrink the result to the count
 * returned. Base64Decode does not know the size of its output buffer, so the capacity check lies
 * in Base64DecodeSized, through which the string forms pass. The lenient form first rewrites its
 * input into padded standard text and then uses the same path.
 */
#include "platform/rtsp/Base64.h"

#include <cstdint>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kFill = '=';
constexpr int kInvalid = -1;
// One above the largest 6-bit value, so the fill character cannot be confused with data.
constexpr int kFillValue = 64;

struct DecodeTable {
    int8_t value[256];
    DecodeTable()
    {
        // Everything starts out invalid; the alphabet and the fill character then overwrite their
        // own entries.
        for (int8_t& v : value) v = kInvalid;
        for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
        value[static_cast<unsigned char>(kFill)] = kFillValue;
    }
};

const DecodeTable& Table()
{
    // Built on the first call and shared by later ones.
    static const DecodeTable table;
    return table;
}

size_t EncodedLength(size_t length, size_t lineLength)
{
    // Each started group of 3 bytes takes 4 characters, so 4 bytes take 8.
    size_t base = 4 * ((length + 2) / 3);
    // Subtracting 1 avoids a break after a full last line: with lines of 76, 76 characters need no
    // break and 80 need one, which adds 2.
    if (lineLength > 0 && base > 0) base += 2 * ((base - 1) / lineLength);
    return base;
}

}  // namespace

size_t Base64Encode(const void* in, size_t length, char* out, size_t capacity, size_t lineLength, int* error)
{
    if (error) *error = 0;
    const size_t needed = EncodedLength(length, lineLength);
    if (!out) return needed;
    if (capacity < needed) {
        if (error) *error = 1;
        return 0;
    }
    const auto* bytes = static_cast<const unsigned char*>(in);
    size_t o = 0;
    size_t onLine = 0;
    auto put = [&](char c) {
        // The break is written only when another character follows, which keeps the output equal
        // to EncodedLength.
        if (lineLength > 0 && onLine == lineLength) {
            out[o++] = '\r';
            out[o++] = '\n';
            onLine = 0;
        }
        out[o++] = c;
        ++onLine;
    };
    for (size_t i = 0; i < length; i += 3) {
        const size_t left = length - i;
        uint32_t group = static_cast<uint32_t>(bytes[i]) << 16;
        if (left > 1) group |= static_cast<uint32_t>(bytes[i + 1]) << 8;
        if (left > 2) group |= bytes[i + 2];
        put(kAlphabet[(group >> 18) & 63]);
        put(kAlphabet[(group >> 12) & 63]);
        put(left > 1 ? kAlphabet[(group >> 6) & 63] : kFill);
        put(left > 2 ? kAlphabet[group & 63] : kFill);
    }
    return o;
}

size_t Base64EncodeNoWrap(const void* in, size_t length, char* out, size_t capacity)
{
    return Base64Encode(in, length, out, capacity, 0, nullptr);
}

std::string Base64EncodeBytes(const void* in, size_t length)
{
    std::string text(EncodedLength(length, 0), '\0');
    text.resize(Base64EncodeNoWrap(in, length, &text[0], text.size()));
    return text;
}

std::string Base64EncodeString(const std::string& text) { return Base64EncodeBytes(text.data(), text.size()); }

size_t Base64Decode(const char* in, size_t length, void* out, unsigned flags, size_t* errorPosition, int* error)
{
    if (error) *error = 0;
    auto* bytes = static_cast<unsigned char*>(out);
    const DecodeTable& table = Table();
    size_t o = 0;
    uint32_t group = 0;
    int count = 0;
    int fills = 0;
    for (size_t i = 0; i < length; ++i) {
        int value = table.value[static_cast<unsigned char>(in[i])];
        if (value == kInvalid) {
            if (flags & kBase64StopAtInvalid) {
                if (errorPosition) *errorPosition = i;
                if (error) *error = 3;
                return o;
            }
            continue;
        }
        if (value == kFillValue) {
            ++fills;
            // A fill counts as six zero bits, so the group still reaches 24 bits and the shifts
            // below stay the same.
            value = 0;
        }
        group = (group << 6) | static_cast<uint32_t>(value);
        if (++count < 4) continue;
        // "TQ==" has two fills and gives one byte, 0x4D; three or more fills give none.
        const int produced = fills < 3 ? 3 - fills : 0;
        for (int k = 0; k < produced; ++k) bytes[o++] = static_cast<unsigned char>(group >> (16 - 8 * k));
        if (fills > 0) break;
        group = 0;
        count = 0;
    }
    return o;
}

size_t Base64DecodeSized(const char* in, size_t length, void* out, size_t capacity)
{
    // The bound counts skipped characters too, so it can refuse input that would have fitted, but
    // the decoder cannot write past capacity.
    if (capacity < 3 * ((length + 3) / 4)) return 0;
    return Base64Decode(in, length, out, 0, nullptr, nullptr);
}

std::string Base64DecodeBytes(const char* in, size_t length)
{
    std::string bytes(length, '\0');
    bytes.resize(Base64DecodeSized(in, length, &bytes[0], length));
    return bytes;
}

std::string Base64DecodeString(const std::string& text) { return Base64DecodeBytes(text.data(), text.size()); }

std::vector<uint8_t> Base64DecodeLenient(const std::string& text)
{
    std::string standard;
    standard.reserve(text.size() + 2);
    for (char c : text) {
        if (c == '=') break;
        if (c == '-') c = '+';
        if (c == '_') c = '/';
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (letter || c == '+' || c == '/') standard += c;
    }
    // A lone character holds 6 bits, less than a byte. Removing it leaves a remainder of 0, 2 or
    // 3, so at most two fills are added.
    if (standard.size() % 4 == 1) standard.pop_back();
    // "QUI" becomes "QUI=" and decodes to the two bytes of "AB". Without the fill the decoder
    // would discard the incomplete group.
    if (standard.size() % 4 != 0) standard.append(4 - standard.size() % 4, '=');
    const std::string bytes = Base64DecodeString(standard);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}
