// Counts the frames of every stream the plug-in sends and, with --record, writes each stream to
// a file of its own that ffmpeg reads: Annex B ".h264" and ".h265", ".mjpeg", ".m4v", and the
// audio as raw mu-law ".ulaw".
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/host/HostInterface.h"
#include "tools/host/JsonWriter.h"

class StreamRecorder {
public:
    // directory: where the files go; empty records nothing.
    explicit StreamRecorder(std::string directory);
    ~StreamRecorder();
    StreamRecorder(const StreamRecorder&) = delete;
    StreamRecorder& operator=(const StreamRecorder&) = delete;

    // A video or audio frame message, while the callback runs.
    void OnFrame(const host::HostMessage& message);
    // "streams": per stream "DEVICE/CHANNEL/STREAM" its codec, frames, key frames, bytes,
    // frames per second over its presentation times and file.
    void AddSummary(hostjson::JsonObject& summary) const;

    // The file name of a stream: "dDEVICE-cCHANNEL-sSTREAM" and the codec's extension.
    static std::string FileName(uint32_t messageClass, uint32_t source, uint32_t codec);

private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    struct Stream {
        uint32_t messageClass = 0;
        uint32_t codec = 0;
        uint64_t frames = 0;
        uint64_t keyFrames = 0;
        uint64_t bytes = 0;
        int64_t firstMs = 0;
        int64_t lastMs = 0;
        std::string file;
        std::unique_ptr<std::FILE, FileCloser> out;
    };

    std::string m_directory;
    mutable std::mutex m_mutex;
    std::map<std::string, Stream> m_streams;
};
