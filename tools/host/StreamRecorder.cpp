#include "tools/host/StreamRecorder.h"

#include <sys/stat.h>

namespace {

const char* Extension(uint32_t messageClass, uint32_t codec)
{
    if (messageClass == host::kClassAudioFrame) return ".ulaw";
    switch (codec) {
        case 0x40: return ".h264";
        case 0: return ".h265";
        case 0x8: return ".mjpeg";
        case 0x20: return ".m4v";
        default: return ".bin";
    }
}

}  // namespace

StreamRecorder::StreamRecorder(std::string directory) : m_directory(std::move(directory))
{
    if (!m_directory.empty()) mkdir(m_directory.c_str(), 0755);
}

StreamRecorder::~StreamRecorder() = default;

std::string StreamRecorder::FileName(uint32_t messageClass, uint32_t source, uint32_t codec)
{
    return "d" + std::to_string(host::AddressDevice(source)) + "-c" + std::to_string(host::AddressChannel(source)) +
           "-s" + std::to_string(host::AddressStream(source)) + Extension(messageClass, codec);
}

void StreamRecorder::OnFrame(const host::HostMessage& m)
{
    const uint32_t codec = m.code & ~host::kCodeFrameBit;
    const std::string key = std::to_string(host::AddressDevice(m.source)) + "/" +
                            std::to_string(host::AddressChannel(m.source)) + "/" +
                            std::to_string(host::AddressStream(m.source));
    const int64_t ms = static_cast<int64_t>(m.seconds) * 1000 + m.milliseconds;
    std::lock_guard<std::mutex> lock(m_mutex);
    Stream& stream = m_streams[key];
    if (stream.frames == 0) {
        stream.messageClass = m.messageClass;
        stream.codec = codec;
        stream.firstMs = ms;
        if (!m_directory.empty()) {
            stream.file = m_directory + "/" + FileName(m.messageClass, m.source, codec);
            stream.out.reset(std::fopen(stream.file.c_str(), "wb"));
        }
    }
    ++stream.frames;
    if (m.messageClass == host::kClassVideoFrame && m.frameType == 1) ++stream.keyFrames;
    stream.bytes += m.length;
    stream.lastMs = ms;
    if (stream.out && m.payload != nullptr && m.length > 0)
        std::fwrite(m.payload, 1, m.length, stream.out.get());
}

void StreamRecorder::AddSummary(hostjson::JsonObject& summary) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    hostjson::JsonObject streams;
    for (const auto& [key, s] : m_streams) {
        hostjson::JsonObject entry;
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
