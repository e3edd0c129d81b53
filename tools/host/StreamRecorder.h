// Counts the frames of every stream the plug-in sends and, with --record, writes each stream to
// a file of its own that ffmpeg reads: Annex B ".h264" and ".h265", ".mjpeg", ".m4v", and for the
// audio raw mu-law ".ulaw", G.726 code words in RFC 3551 order ".g726" (ffmpeg's "g726le"), or
// AAC access units each behind its RFC 3640 AU-header section ".aac".
//
// Every audio frame message carries the same codec value, so the audio format is read from the
// frames: AAC frames begin with an AU-header section for exactly their own length; G.726 comes at
// 2000 to 5000 bytes a second, mu-law at one byte a sample (8000 a second and more). An audio
// stream is held in memory until half a second of it has come, then written under its name.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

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
    // frames per second over its presentation times and file. Audio still held is written first.
    void AddSummary(hostjson::JsonObject& summary);

    // The file name of a stream: "dDEVICE-cCHANNEL-sSTREAM" and the extension.
    static std::string FileName(uint32_t source, const char* extension);
    // The extension of a video codec, or of audio from its first frame and its byte rate.
    static const char* VideoExtension(uint32_t codec);
    // head: the first frame's first 4 bytes; bytes: those that came over spanMs.
    static const char* AudioExtension(const uint8_t (&head)[4], uint32_t firstLength, uint64_t bytes, int64_t spanMs);

private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    struct Stream {
        uint32_t messageClass = 0;
        uint32_t codec = 0;
        uint32_t source = 0;
        uint64_t frames = 0;
        uint64_t keyFrames = 0;
        uint64_t bytes = 0;
        int64_t firstMs = 0;
        int64_t lastMs = 0;
        bool named = false;
        std::string held;  // audio before its format is known
        uint8_t head[4] = {};  // the first frame's first bytes
        uint32_t firstLength = 0;
        uint32_t lastLength = 0;
        std::string file;
        std::unique_ptr<std::FILE, FileCloser> out;
    };

    void Open(Stream& stream, const char* extension);

    std::string m_directory;
    mutable std::mutex m_mutex;
    // Device, channel, stream.
    using StreamKey = std::tuple<uint32_t, uint32_t, uint32_t>;
    std::map<StreamKey, Stream> m_streams;
};
