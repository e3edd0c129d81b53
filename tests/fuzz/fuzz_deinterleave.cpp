// libFuzzer target: the interleaved-frame parser, fed the input in pieces as a transport would,
// with the unconsumed rest kept between calls.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/rtsp/RtpDeInterleave.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const size_t piece = 1 + data[0] % 64;
    std::vector<unsigned char> held;
    size_t seen = 0;
    auto text = [&seen](const char* d, unsigned n) { seen += n ? size_t(d[n - 1]) : 0; };
    auto packet = [&seen](unsigned ch, const unsigned char* d, unsigned n) { seen += ch + (n ? d[n - 1] : 0); };
    for (size_t pos = 1; pos < size; pos += piece) {
        size_t end = pos + piece < size ? pos + piece : size;
        held.insert(held.end(), data + pos, data + end);
        const unsigned char* rest = transport::RtpDeInterleave(held.data(), held.data() + held.size(), text, packet, packet);
        if (rest < held.data() || rest > held.data() + held.size()) std::abort();
        held.erase(held.begin(), held.begin() + (rest - held.data()));
    }
    return 0;
}
