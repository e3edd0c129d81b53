// Follows each --camera device through the plug-in's messages: its connection state and faults
// (from the status documents and the log lines that name a failed request), its reconnections,
// and per stream the frames, key frames and gaps. It tells the faults in plain words on stderr,
// a progress line now and then, the per-camera part of the summary and the exit status.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tools/host/CameraDocuments.h"
#include "tools/host/CameraFaults.h"
#include "tools/host/JsonWriter.h"

struct WatchSettings {
    double connectTimeout = 13;            // seconds without any answer before "no answer"
    double gapSeconds = 2;                 // a pause between frames longer than this is a gap
    std::optional<double> maxOutage;       // a gap longer than this fails the run
};

class CameraWatch {
public:
    // Tells the user about a camera: its number, the fault's name ("" for news that is no fault)
    // and the words.
    using Say = std::function<void(int device, const char* fault, const std::string& words)>;
    CameraWatch(std::vector<CameraAddress> cameras, WatchSettings settings, Say say);
    ~CameraWatch();
    CameraWatch(const CameraWatch&) = delete;
    CameraWatch& operator=(const CameraWatch&) = delete;

    // Times are the host's milliseconds since start. recordDevice: the device byte of a message's
    // source (0: the plug-in as a whole).
    void OnLog(int recordDevice, uint32_t level, const std::string& text, int64_t nowMs);
    void OnStatus(const std::string& document, int64_t nowMs);
    void OnDescription(const std::string& document);
    void OnFrame(uint32_t device, uint32_t stream, bool video, bool key, int64_t nowMs);
    // The time-outs that need no message: the silent port.
    void Tick(int64_t nowMs);

    // "camera 1 connected: s0 250 frames 25.0 fps, ..." for each camera, joined by " | ".
    std::string Progress(int64_t nowMs) const;
    // Ends the run (before Close): says each camera's verdict, returns the first failing camera's
    // exit status. What comes after it is not counted.
    int Finish(int64_t nowMs);
    // "cameras": one entry per camera.
    void AddSummary(hostjson::JsonObject& summary, int64_t nowMs) const;
    // The camera a log line is about, when that is certain: the device of its record when that is
    // a camera's, else the camera its text names alone (the RTSP address the plug-in gave for that
    // device's sessions, or a leading host no other camera has); 0 otherwise.
    int DeviceOfLine(int recordDevice, const std::string& text) const;

private:
    struct Stream {
        uint64_t frames = 0, keyFrames = 0, gaps = 0;
        int64_t firstMs = -1, lastMs = -1, gapMs = 0, longestGapMs = 0;
        bool connected = false;
        int connects = 0;
        bool configured = false;
    };
    struct Camera {
        CameraAddress address;
        bool everConnected = false;
        bool connected = false;
        int httpStatus = 0;      // the last HTTP status reported
        int errorCode = 0;       // the last libcurl code or HTTP status of a failed request
        int connects = 0;
        std::string lastStreamError;
        bool causeHeld = false;  // lastStreamError names the refusal behind the current failures
        std::string saidAdvice;  // the last stream advice told
        FaultKind fault = FaultKind::None;
        int faultCode = 0;
        std::string faultDetail;
        std::string faultAdvice;  // what the camera refused, for a stream that never played or stopped
        std::string refusedMedia;  // the plug-in's words on media it refused from the camera
        // A failure the plug-in's code leaves open (libcurl 1, 56) is told once the camera's own
        // answer to plugin-host explains it: probing until then, the finding for that code.
        bool probing = false;
        int probedCode = 0;
        ProbeFinding finding;
        std::string said;        // the last diagnosis told, so each is told once
        std::map<uint32_t, Stream> streams;
    };

    Camera* Find(int device);
    void SetFault(int device, Camera& camera, FaultKind kind, int code, const std::string& detail,
                  const std::string& advice = "");
    std::string Words(const Camera& camera) const;
    int DeviceOfLineLocked(int recordDevice, const std::string& text) const;
    void TakeStreamError(int device, Camera& camera);
    int64_t OpenGapMs(const Stream& stream, int64_t nowMs) const;
    void StartProbe(int device, Camera& camera, int code, const std::string& path);
    void OnFinding(int device, int code, const ProbeFinding& finding);
    std::string Label(int device, const Camera& camera) const;

    WatchSettings m_settings;
    Say m_say;
    mutable std::mutex m_mutex;
    std::vector<Camera> m_cameras;
    // The last "HOST Network error CODE" line, and per device (0: not known) the stream error line,
    // until a status document names the device they belong to. A stream error line naming an RTSP
    // status (the cause) is kept over a later bare "Streaming Error detected".
    std::string m_pendingHost;
    int m_pendingCode = 0;
    std::string m_pendingPath;  // the request that failed
    std::vector<std::thread> m_probes;
    bool m_probesClosed = false;  // Finish waits for the probes: no new one
    std::map<int, std::string> m_pendingStreamError;
    // The RTSP addresses the plug-in's "ADDRESS - RTSP session D/C/S -> STATE" lines gave, by device
    // (0 when two devices gave the same), and their servers ("host:port") likewise: cameras on one
    // host may share an RTSP server, whose address then tells neither.
    std::map<std::string, int, std::less<>> m_rtspAddresses;
    std::map<std::string, int, std::less<>> m_rtspServers;
    std::set<int> m_gaveRtsp;  // the devices that gave an address
    // The device whose address `address` is for certain: no other camera has given its server, nor
    // can still give it (every other camera on that device's host has given its own); 0 otherwise.
    int CertainRtspDevice(std::string_view address, int device) const;
    bool m_addressWithoutScheme = false;  // an address without "://": found by the slow search
    bool m_finished = false;
    int64_t m_finishMs = 0;
};
