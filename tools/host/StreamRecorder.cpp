/*
 * Sorts frame messages into streams by device, channel and stream number, counts them and, given a
 * directory, writes each stream to its own file. Video gets its file at the first frame; audio is
 * held until OnFrame has enough of it to tell the format, or until AddSummary settles it at the
 * end. Both work on the stream map under one mutex.
 */
#include "tools/host/StreamRecorder.h"

#include <sys/stat.h>

namespace {

// Half a second of audio tells its byte rate; a stream that stays shorter is named at the end.
constexpr int64_t kAudioProbeMs = 500;
// G.726 at 8000 samples a second is 2000 to 5000 bytes a second; mu-law is 8000 and more.
constexpr uint64_t kG726MaxBytesPerSecond = 6000;

}  // namespace

StreamRecorder::StreamRecorder(std::string directory) : m_directory(std::move(directory))
{
    // The result is not looked at, since the directory may exist already. If it cannot be made,
    // fopen fails later and the streams are counted without files.
    if (!m_directory.empty()) mkdir(m_directory.c_str(), 0755);
}

StreamRecorder::~StreamRecorder() = default;

const char* StreamRecorder::VideoExtension(uint32_t codec)
{
    switch (codec) {
        case 0x40: return ".h264";
        case 0: return ".h265";
        case 0x8: return ".mjpeg";
        case 0x20: return ".m4v";
        default: return ".bin";
    }
}

// The AAC test comes first because it needs no rate. A first frame of 324 bytes that starts 00 10
// 0A 00 gives 0x0A00 >> 3 = 320, which is 324 - 4, so it is AAC.
const char* StreamRecorder::AudioExtension(const uint8_t (&head)[4], uint32_t firstLength, uint64_t bytes,
                                           int64_t spanMs)
{
    // 00 10: one 16-bit AU header; AU-size in its top 13 bits.
    if (firstLength > 4 && head[0] == 0 && head[1] == 0x10 && ((uint32_t(head[2]) << 8 | head[3]) >> 3) == firstLength - 4)
        return ".aac";
    // 2000 bytes over 500 ms make 4000 a second, so G.726; 4000 bytes make 8000, so mu-law. A span
    // of 0 skips the division and ends as mu-law.
    if (spanMs > 0 && bytes * 1000 / uint64_t(spanMs) <= kG726MaxBytesPerSecond) return ".g726";
    return ".ulaw";
}

std::string StreamRecorder::FileName(uint32_t source, const char* extension)
{
    return "d" + std::to_string(host::AddressDevice(source)) + "-c" + std::to_string(host::AddressChannel(source)) +
           "-s" + std::to_string(host::AddressStream(source)) + extension;
}

void StreamRecorder::Open(Stream& stream, const char* extension)
{
    // Set even when nothing is recorded or fopen fails, so a stream is named once and its audio
    // stops piling up in memory.
    stream.named = true;
    if (!m_directory.empty()) {
        stream.file = m_directory + "/" + FileName(stream.source, extension);
        stream.out.reset(std::fopen(stream.file.c_str(), "wb"));
        if (stream.out && !stream.held.empty()) std::fwrite(stream.held.data(), 1, stream.held.size(), stream.out.get());
    }
    stream.held.clear();
    stream.held.shrink_to_fit();
}

void StreamRecorder::OnFrame(const host::HostMessage& m)
{
    const uint32_t codec = m.code & ~host::kCodeFrameBit;
    const StreamKey key{host::AddressDevice(m.source), host::AddressChannel(m.source), host::AddressStream(m.source)};
    const int64_t ms = static_cast<int64_t>(m.seconds) * 1000 + m.milliseconds;
    const auto* data = static_cast<const uint8_t*>(m.payload);
    // A null payload counts as empty here, so data is not read through below.
    const uint32_t length = data != nullptr ? m.length : 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    Stream& stream = m_streams[key];
    if (stream.frames == 0) {
        stream.messageClass = m.messageClass;
        stream.codec = codec;
        stream.source = m.source;
        stream.firstMs = ms;
        stream.firstLength = length;
        for (uint32_t i = 0; i < length && i < sizeof stream.head; ++i) stream.head[i] = data[i];
        if (m.messageClass != host::kClassAudioFrame) Open(stream, VideoExtension(codec));
    }
    // The byte rate of the audio before this frame, over the time up to it.
    if (!stream.named && ms - stream.firstMs >= kAudioProbeMs)
        Open(stream, AudioExtension(stream.head, stream.firstLength, stream.bytes, ms - stream.firstMs));
    // Counted after the probe above, which needs the bytes without this frame's own.
    ++stream.frames;
    if (m.messageClass == host::kClassVideoFrame && m.frameType == 1) ++stream.keyFrames;
    stream.bytes += m.length;
    stream.lastLength = m.length;
    stream.lastMs = ms;
    if (length == 0) return;
    if (!stream.named && !m_directory.empty())
        stream.held.append(reinterpret_cast<const char*>(data), length);
    else if (stream.out)
        std::fwrite(data, 1, length, stream.out.get());
}

void StreamRecorder::AddSummary(hostjson::JsonObject& summary)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Named "DEVICE/CHANNEL/STREAM", in the order of the names.
    std::map<std::string, Stream*> named;
    // The names sort as text, not as numbers: "10/0/0" comes before "2/0/0".
    for (auto& [key, s] : m_streams)
        named[std::to_string(std::get<0>(key)) + "/" + std::to_string(std::get<1>(key)) + "/" +
              std::to_string(std::get<2>(key))] = &s;
    hostjson::JsonObject streams;
    for (auto& [key, stream] : named) {
        Stream& s = *stream;
        // Shorter than the probe: the bytes before the last frame over the time up to it.
        if (!s.named) Open(s, AudioExtension(s.head, s.firstLength, s.bytes - s.lastLength, s.lastMs - s.firstMs));
        // The files stay open after the summary, and main may leave through _Exit, which does not
        // write out stdio buffers.
        if (s.out) std::fflush(s.out.get());
        hostjson::JsonObject entry;
        // The rate is the steps between frames over this span: 51 frames across 2 seconds are 50
        // steps, so 25. A single frame or an empty span gives 0.
        const double span = static_cast<double>(s.lastMs - s.firstMs) / 1000.0;
        entry.String("kind", s.messageClass == host::kClassAudioFrame ? "audio" : "video")
            .UInt("codec", s.codec)
            .UInt("frames", s.frames)
            .UInt("keyFrames", s.keyFrames)
            .UInt("bytes", s.bytes)
            .Number("fps", s.frames > 1 && span > 0 ? static_cast<double>(s.frames - 1) / span : 0.0);
        if (!s.file.empty()) entry.String("file", s.file);
        streams.Object(key, entry);
    }
    summary.Object("streams", streams);
}
