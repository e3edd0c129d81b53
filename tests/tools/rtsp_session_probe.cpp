// Runs the RTSP session driver the way a stream context does, from a poll loop shaped like
// the plug-in's (descriptor sets, poll, Perform, then the last error):
//   rtsp_session_probe URL [--udp] [--audio] [--frames N] [--sessions K] [--seconds S] [--watchdog S]
// A session that has delivered N video frames is stopped and the stream opened again, K times;
// a failure stops the stream and opens it again half a second later, as the owner's retry does.
// Events are JSON lines on stdout as they happen ("playing", "failure"); the last line sums up.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/io/DescriptorSet.h"
#include "platform/rtsp/Clock.h"
#include "platform/rtsp/TransportRTSPClient.h"
#include "rtsp/HolticRtspCommandHandler.h"

namespace {

// Quotes and backslashes get a backslash, and control characters are dropped instead of escaped.
// The cast matters where char is signed: bytes from 0x80 up would be negative and be dropped too.
std::string Escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) >= 0x20) out += c;
    }
    return out;
}

struct SessionRecord {
    unsigned frames = 0;
    unsigned audioFrames = 0;
    unsigned audioFramesFillingTheBuffer = 0;  // a piece cut to the buffer's size looks like this
    unsigned keyFrames = 0;
    unsigned keyFramesWithParameterSets = 0;
    bool firstIsKey = false;
    bool timestampsIncrease = true;
    // Starts at the largest value so that the first step replaces it; the summary prints 0 when
    // there were fewer than two frames.
    int64_t minStepMs = INT64_MAX;
    int64_t maxStepMs = 0;
    uint64_t firstTimestampMs = 0;
    uint64_t lastTimestampMs = 0;
    int64_t maxGapUs = 0;
    int64_t lastFrameUs = 0;
    std::string codec;
    unsigned sessionTimeout = 0;
};

// NAL unit types of an Annex B access unit, in order.
std::vector<int> NalTypes(const uint8_t* data, uint32_t length)
{
    std::vector<int> types;
    // The bound leaves room for the start code, the header byte and one byte after it. A four-byte
    // start code needs no case of its own, as its last three bytes match one position later.
    for (uint32_t i = 0; i + 4 < length; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            // The low five bits of an H.264 header are the type: 0x67 gives 7, 0x68 gives 8 and
            // 0x65 gives 5.
            types.push_back(data[i + 3] & 0x1F);
            i += 3;
        }
    }
    return types;
}

// The frame callbacks write into the newest record, and Open adds one per attempt, so a failed
// attempt leaves its own record in the summary.
class ProbeOwner : public HolticRtspCommandHandler {
public:
    ProbeOwner() : HolticRtspCommandHandler(1, 0, 0, nullptr) {}

    int GetWidth() override { return 640; }
    int GetHeight() override { return 480; }

    void OnVideoFrame(uint32_t length, uint8_t frameType, uint32_t, uint8_t, const timeval& pt) override
    {
        if (sessions.empty()) return;
        SessionRecord& s = sessions.back();
        // The stream time is cut to whole milliseconds: 12 s and 345678 us become 12345.
        const uint64_t ms = uint64_t(pt.tv_sec) * 1000 + uint64_t(pt.tv_usec) / 1000;
        const int64_t now = rtspclock::MonotonicUs();
        // Codec and session timeout are read at the first frame, when the session has been set up.
        // The handler and the client may be null, and then the defaults stay.
        if (s.frames == 0) {
            s.firstIsKey = frameType == kFrameTypeI;
            s.firstTimestampMs = ms;
            s.codec = VideoHandler() ? VideoHandler()->CodecName() : "";
            if (Client()) s.sessionTimeout = Client()->sessionTimeoutParameter();
            std::printf("{\"event\": \"playing\", \"session\": %zu}\n", sessions.size());
            std::fflush(stdout);
        } else {
            if (ms <= s.lastTimestampMs) s.timestampsIncrease = false;
            // The step is signed so that a timestamp going back shows as negative: 1000 followed
            // by 960 gives -40. Two equal timestamps also count as not increasing.
            const int64_t step = int64_t(ms) - int64_t(s.lastTimestampMs);
            if (step < s.minStepMs) s.minStepMs = step;
            if (step > s.maxStepMs) s.maxStepMs = step;
            // Gaps are measured on the local clock at arrival, whereas the steps above compare the
            // stream's own timestamps.
            if (now - s.lastFrameUs > s.maxGapUs) s.maxGapUs = now - s.lastFrameUs;
        }
        s.lastTimestampMs = ms;
        s.lastFrameUs = now;
        lastDataUs = now;
        ++s.frames;
        if (frameType == kFrameTypeI) {
            ++s.keyFrames;
            std::vector<int> types = NalTypes(VideoBuffer().Data(), length);
            bool sps = false, pps = false, ok = false;
            for (int t : types) {
                if (t == 7) sps = true;
                if (t == 8) pps = true;
                // Only what precedes the first IDR slice counts: types 7, 8, 5 pass, while 7, 5, 8
                // do not. A key frame without a type 5 unit is not counted either.
                if (t == 5) {
                    ok = sps && pps;
                    break;
                }
            }
            if (ok) ++s.keyFramesWithParameterSets;
        }
    }

    void OnAudioFrame(uint32_t length, uint32_t, const timeval&) override
    {
        if (!sessions.empty()) {
            ++sessions.back().audioFrames;
            if (length >= AudioBuffer().Capacity()) ++sessions.back().audioFramesFillingTheBuffer;
        }
        // Audio alone is enough to hold off the watchdog.
        lastDataUs = rtspclock::MonotonicUs();
    }

    void OnFrameTimes(const timeval&, const timeval&, ext::FrameFlags) override {}

    void Open()
    {
        // The record and the time come before Start, so a callback made during the start finds its
        // record and the watchdog measures from this attempt, not from the last data of the
        // previous one.
        sessions.emplace_back();
        lastDataUs = rtspclock::MonotonicUs();
        Start();
    }

    std::vector<SessionRecord> sessions;
    int64_t lastDataUs = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s URL [--udp] [--audio] [--frames N] [--sessions K] [--seconds S]\n", argv[0]);
        return 2;
    }
    std::string url = argv[1];
    bool udp = false, audio = false;
    unsigned framesPerSession = 100, sessionCount = 1;
    double seconds = 30;
    double watchdogSeconds = 10;  // the owner's no-data watchdog
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--udp") udp = true;
        if (arg == "--audio") audio = true;
        // A value option that comes last on the line is ignored and its default stays. When an
        // option is repeated, the last one wins, and unknown words are skipped.
        if (i + 1 < argc && arg == "--frames") framesPerSession = unsigned(std::atoi(argv[i + 1]));
        if (i + 1 < argc && arg == "--sessions") sessionCount = unsigned(std::atoi(argv[i + 1]));
        if (i + 1 < argc && arg == "--seconds") seconds = std::atof(argv[i + 1]);
        if (i + 1 < argc && arg == "--watchdog") watchdogSeconds = std::atof(argv[i + 1]);
    }

    ProbeOwner owner;
    if (owner.StreamUri().Parse(url + (udp ? "#transport=udp" : "")) != 0) {
        std::fprintf(stderr, "bad URL\n");
        return 2;
    }
    owner.SetAudioEnabled(audio);
    std::vector<std::string> failures;
    std::vector<int> warnings;
    owner.Open();

    const int64_t deadline = rtspclock::MonotonicUs() + int64_t(seconds * 1e6);
    // Zero means that no reopening is due; otherwise this is the monotonic time in microseconds at
    // which to open again.
    int64_t reopenAt = 0;
    while (rtspclock::MonotonicUs() < deadline) {
        const int64_t now = rtspclock::MonotonicUs();
        if (reopenAt && now >= reopenAt) {
            reopenAt = 0;
            owner.Open();
        }
        DescriptorSet r, w, e;
        owner.FdSet(&r, &w, &e);
        // The wait is capped at 100 ms, so the deadline, the reopening and the watchdog are
        // checked about ten times a second even when nothing arrives.
        int n = PollDescriptorSets(&r, &w, &e, 100);
        if (n < 0 && errno == EINTR) continue;
        // After a timeout or an error the sets must not suggest that a descriptor is ready.
        // Perform still runs, for work that does not depend on one.
        if (n <= 0) {
            r.Zero();
            w.Zero();
            e.Zero();
        }
        owner.Perform(&r, &w, &e);

        RtspLastError& error = owner.LastError();
        const int32_t code = error.code;
        // error is a reference into the owner, so code and text are copied before Clear wipes
        // them; clearing keeps the same error from being counted again on the next pass.
        const std::string text = error.text;
        error.Clear();
        if (IsStreamWarningCode(code)) warnings.push_back(code);
        // An error that turns up while the stream is stopped and waiting to reopen is not counted
        // as another failure.
        if (IsStreamFailureCode(code) && owner.Started()) {
            failures.push_back(std::to_string(code) + " " + text);
            std::printf("{\"event\": \"failure\", \"code\": %d, \"text\": \"%s\"}\n", code, Escape(text).c_str());
            std::fflush(stdout);
            owner.Stop();
            reopenAt = rtspclock::MonotonicUs() + 500000;
            continue;
        }
        // The owner's no-data watchdog.
        if (owner.Started() && rtspclock::MonotonicUs() - owner.lastDataUs > int64_t(watchdogSeconds * 1e6)) {
            // The state is read before Stop, so the message names the one in which the data stayed
            // away.
            failures.push_back(std::string("watchdog in ") + RtspSessionStateName(owner.State()));
            owner.Stop();
            reopenAt = rtspclock::MonotonicUs() + 500000;
            continue;
        }
        if (owner.Started() && owner.sessions.back().frames >= framesPerSession) {
            owner.Stop();
            // The size counts every opening, failed ones included. With K at 3, a good session, a
            // failed one and another good one end the run.
            if (owner.sessions.size() >= sessionCount) break;
            owner.Open();
        }
    }
    // A session cut off by the deadline stays in the summary with the frames it had so far.
    if (owner.Started()) owner.Stop();

    std::string json = "{\"summary\": true, \"failures\": [";
    for (size_t i = 0; i < failures.size(); ++i) json += (i ? ", \"" : "\"") + Escape(failures[i]) + "\"";
    json += "], \"warnings\": [";
    for (size_t i = 0; i < warnings.size(); ++i) json += (i ? ", " : "") + std::to_string(warnings[i]);
    json += "], \"sessions\": [";
    for (size_t i = 0; i < owner.sessions.size(); ++i) {
        const SessionRecord& s = owner.sessions[i];
        // The first piece has to be a std::string, because two character pointers cannot be added.
        // Gaps are kept in microseconds and printed in milliseconds, so 1999 us shows as 1.
        json += std::string(i ? ", " : "") + "{\"frames\": " + std::to_string(s.frames) +
                ", \"audio_frames\": " + std::to_string(s.audioFrames) + ", \"audio_frames_filling_the_buffer\": " +
                std::to_string(s.audioFramesFillingTheBuffer) + ", \"key_frames\": " +
                std::to_string(s.keyFrames) + ", \"key_frames_with_parameter_sets\": " +
                std::to_string(s.keyFramesWithParameterSets) + ", \"first_is_key\": " +
                (s.firstIsKey ? "true" : "false") + ", \"timestamps_increase\": " +
                (s.timestampsIncrease ? "true" : "false") + ", \"first_ms\": " + std::to_string(s.firstTimestampMs) +
                ", \"last_ms\": " + std::to_string(s.lastTimestampMs) +
                ", \"min_step_ms\": " + std::to_string(s.frames > 1 ? s.minStepMs : 0) +
                ", \"max_step_ms\": " + std::to_string(s.maxStepMs) + ", \"max_gap_ms\": " +
                std::to_string(s.maxGapUs / 1000) + ", \"codec\": \"" + Escape(s.codec) +
                "\", \"session_timeout\": " + std::to_string(s.sessionTimeout) + "}";
    }
    json += "], \"setup_log\": [";
    for (size_t i = 0; i < owner.SetupLog().size(); ++i)
        json += (i ? ", \"" : "\"") + Escape(owner.SetupLog()[i]) + "\"";
    json += "]}";
    std::printf("%s\n", json.c_str());
    // The exit code is 0 even when sessions failed, so the outcome has to be read from the
    // summary; 2 means bad arguments or a bad URL.
    return 0;
}
