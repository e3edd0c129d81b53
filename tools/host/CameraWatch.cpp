/*
 * Follows each camera through a run and turns what the plug-in reports into one diagnosis per
 * camera and an exit status. Log lines leave notes behind (the last network error, stream errors,
 * RTSP addresses), and the next status document picks them up and gives them to a device. Some
 * connect failures also start a probe on its own thread, whose finding comes back through
 * OnFinding. All of this meets in the Camera records, guarded by m_mutex, and SetFault is where a
 * fault is stored and put into words. Finish must come after the last event: it joins the probes,
 * judges each stream and freezes the state that AddSummary then writes.
 */
#include "tools/host/CameraWatch.h"

#include <curl/curl.h>
#include <tinyxml.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

namespace {

// A null element, a missing attribute and a value that is not an integer all give the fallback, so
// callers pass one that real input does not use, such as -1 for "not stated".
int IntAttribute(const TiXmlElement* element, const char* name, int fallback)
{
    int value = fallback;
    return element != nullptr && element->QueryIntAttribute(name, &value) == TIXML_SUCCESS ? value : fallback;
}

// A document that did not parse to a root element gives null here, and OnStatus then leaves the
// state as it was.
const TiXmlElement* Devices(const TiXmlDocument& doc)
{
    const TiXmlElement* root = doc.RootElement();
    return root != nullptr ? root->FirstChildElement("Devices") : nullptr;
}

// The stream's Channel element of a device: Codec > Encoder > Channel, in Context Number=k for stream k.
const TiXmlElement* StreamChannel(const TiXmlElement* parent)
{
    // The parent must not be null. Only the first Codec, Encoder and Channel are followed, and a
    // missing link in the chain gives null.
    const TiXmlElement* codec = parent->FirstChildElement("Codec");
    const TiXmlElement* encoder = codec != nullptr ? codec->FirstChildElement("Encoder") : nullptr;
    return encoder != nullptr ? encoder->FirstChildElement("Channel") : nullptr;
}

// One decimal, without a unit: 12345 ms becomes "12.3".
std::string Seconds(int64_t ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(ms) / 1000.0);
    return text;
}

}  // namespace

CameraWatch::CameraWatch(std::vector<CameraAddress> cameras, WatchSettings settings, Say say)
    : m_settings(settings), m_say(std::move(say))
{
    // The order given here is the numbering used everywhere else: device n is m_cameras[n - 1].
    for (auto& address : cameras) {
        Camera camera;
        camera.address = std::move(address);
        m_cameras.push_back(std::move(camera));
    }
    // Before any thread: the probes' libcurl is set up here, not on their own threads.
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

// Joins the probes that Finish has not already taken, since destroying a joinable std::thread ends
// the process. m_mutex is not held here because OnFinding needs it to let a probe end, and libcurl
// is torn down only after the last of them.
CameraWatch::~CameraWatch()
{
    for (auto& probe : m_probes) probe.join();
    curl_global_cleanup();
}

// Called from OnStatus with m_mutex held. While probing is set, SetFault stores faults without
// saying them, so the message can wait for the finding; probedCode keeps a repeated status with
// the same code from starting another probe.
void CameraWatch::StartProbe(int device, Camera& camera, int code, const std::string& path)
{
    camera.probing = true;
    camera.probedCode = code;
    camera.finding = ProbeFinding();
    // The thread gets copies of the address and path: it runs without the lock, and the path
    // argument refers to m_pendingPath, which the next network error line overwrites.
    const CameraAddress address = camera.address;
    const double seconds = m_settings.connectTimeout;
    m_probes.emplace_back([this, device, code, address, path, seconds] {
        OnFinding(device, code, ProbeCamera(address, path, seconds));
    });
}

// Runs on the probe's thread. The slow ProbeCamera call is over before the lock is taken, so it
// does not hold up the plug-in's events.
void CameraWatch::OnFinding(int device, int code, const ProbeFinding& finding)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Camera* camera = Find(device);
    if (camera == nullptr) return;
    // Cleared before the early return below, or SetFault would stay silent for this camera for
    // good.
    camera->probing = false;
    // The camera answered meanwhile, or failed otherwise: that is told already.
    if (camera->everConnected || camera->faultCode != code) return;
    camera->finding = finding;
    // A finding that maps to no fault keeps the one the status code gave. Either way SetFault runs
    // again, now with probing off, and says what was held back.
    const FaultKind kind = FindingFault(finding);
    SetFault(device, *camera, kind != FaultKind::None ? kind : camera->fault, code, camera->faultDetail);
}

// Null for 0, negative numbers and numbers past the last camera, so callers can pass on a device
// number straight from a document or a log line. The pointer leads into m_cameras and is used
// under m_mutex.
CameraWatch::Camera* CameraWatch::Find(int device)
{
    return device >= 1 && static_cast<size_t>(device) <= m_cameras.size() ? &m_cameras[device - 1] : nullptr;
}

std::string CameraWatch::Label(int device, const Camera& camera) const
{
    // Host and port only: the address may also carry a user and password, which must not reach the
    // messages.
    const std::string host = camera.address.host;
    return "camera " + std::to_string(device) + " (" + host + ":" + std::to_string(camera.address.port) + ")";
}

// Stores the fault and says it if its words are new. The code decides whether a probe's finding
// still applies, so callers must pass the code that belongs to this fault, or 0 for one found by
// timing.
void CameraWatch::SetFault(int device, Camera& camera, FaultKind kind, int code, const std::string& detail,
                           const std::string& advice)
{
    // A finding explains only the code it was probed for; under another code it would give the
    // wrong reason.
    if (code != camera.probedCode) camera.finding = ProbeFinding();
    camera.fault = kind;
    camera.faultCode = code;
    camera.faultDetail = detail;
    camera.faultAdvice = advice;
    if (camera.probing) return;
    const std::string words = Words(camera);
    // The words are compared, not the kind: a camera that fails the same way at each retry is
    // reported once, while a new code or detail that changes the text is told.
    if (!words.empty() && words != camera.said) {
        camera.said = words;
        if (m_say) m_say(device, FaultName(kind), Label(device, camera) + ": " + words);
    }
}

// Picks the most specific explanation first: advice from a stream error, then the probe's finding,
// then the general text for the fault.
std::string CameraWatch::Words(const Camera& camera) const
{
    if (camera.fault == FaultKind::NoKeyFrame && !camera.faultAdvice.empty())
        return "stream " + camera.faultDetail + " never played: " + camera.faultAdvice + ".";
    // The detail may be the stream number followed by the silent seconds, as Finish builds it: "1
    // 12.3" is cut to "1" at the space, and a plain "1" is kept whole.
    if (camera.fault == FaultKind::StreamDown && !camera.faultAdvice.empty())
        return "stream " + camera.faultDetail.substr(0, camera.faultDetail.find(' ')) +
               " was not playing when the run ended: " + camera.faultAdvice + ".";
    // The finding must still map to the current fault, since a later fault such as a lost stream
    // has nothing to do with why a connection once failed.
    if (camera.finding.kind != ProbeFinding::Kind::Unknown && FindingFault(camera.finding) == camera.fault)
        return FindingWords(camera.finding, camera.faultCode, camera.address);
    return FaultWords(camera.fault, camera.faultCode, camera.address, camera.faultDetail);
}

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The first word of a log line (up to the first white space, which must be one space) and where
// the rest begins; nothing when the line does not start so.
std::optional<std::pair<std::string_view, size_t>> FirstWord(std::string_view text)
{
    size_t end = 0;
    while (end < text.size() && !IsSpace(text[end])) ++end;
    // The returned position is that of the space itself, not the one after it, which is why the
    // patterns callers match next begin with a space.
    if (end == 0 || end == text.size() || text[end] != ' ') return std::nullopt;
    return std::make_pair(text.substr(0, end), end);
}

// Digits at `at` (at most `most`, at least one): their value, and `at` moved past them.
std::optional<long> Digits(std::string_view text, size_t& at, size_t most)
{
    // Reads one digit more than allowed so that a number that is too long is refused, not cut
    // short: with most = 2, "123" gives nothing. On refusal `at` has not moved.
    size_t end = at;
    while (end < text.size() && end - at < most + 1 && text[end] >= '0' && text[end] <= '9') ++end;
    if (end == at || end - at > most) return std::nullopt;
    long value = 0;
    for (size_t i = at; i < end; ++i) value = value * 10 + (text[i] - '0');
    at = end;
    return value;
}

// Moves `at` past the text only on a match, so a failed attempt can be followed by another at the
// same place. `at` must not be beyond the end, or substr throws.
bool Follows(std::string_view text, size_t& at, std::string_view what)
{
    if (text.substr(at, what.size()) != what) return false;
    at += what.size();
    return true;
}

// "<address> - RTSP session <device>/<n>/<n> -> ": the address and the device.
std::optional<std::pair<std::string_view, int>> SessionLine(std::string_view line)
{
    // The returned address is a view into the line and must be copied before the line goes away,
    // as OnLog does.
    const auto word = FirstWord(line);
    if (!word) return std::nullopt;
    size_t at = word->second;
    if (!Follows(line, at, " - RTSP session ")) return std::nullopt;
    // Nine digits at most, so the value fits an int.
    const auto device = Digits(line, at, 9);
    bool matched = device && Follows(line, at, "/");
    // Digits is tested for having a value, not for the value itself, so a session number of 0
    // matches too.
    matched = matched && Digits(line, at, 18) && Follows(line, at, "/");
    matched = matched && Digits(line, at, 18) && Follows(line, at, " -> ");
    if (!matched) return std::nullopt;
    return std::make_pair(word->first, static_cast<int>(*device));
}

// The "host:port" of an RTSP address, without the user and password.
std::string RtspServer(std::string_view address)
{
    const size_t scheme = address.find("://");
    if (scheme != std::string_view::npos) address.remove_prefix(scheme + 3);
    address = address.substr(0, address.find('/'));
    const size_t login = address.rfind('@');
    if (login != std::string_view::npos) address.remove_prefix(login + 1);
    return std::string(address);
}

}  // namespace

// Lines are read by hand, not by regular expressions: this runs for every log line, inside the
// plug-in's pass.
void CameraWatch::OnLog(int recordDevice, uint32_t level, const std::string& text, int64_t /*nowMs*/)
{
    const std::string_view line(text);
    std::lock_guard<std::mutex> lock(m_mutex);
    // After Finish the verdict is fixed, and a late line must not change it.
    if (m_finished) return;
    if (const auto word = FirstWord(line)) {
        // "<host> Network error <code> from request "
        size_t at = word->second;
        if (Follows(line, at, " Network error ")) {
            const bool negative = at < line.size() && line[at] == '-';
            if (negative) ++at;
            const auto code = Digits(line, at, 18);
            if (code && Follows(line, at, " from request ")) {
                // The error is only noted here. The status document that follows says which device
                // failed, and OnStatus uses this code if the host is that device's.
                m_pendingHost = std::string(word->first);
                const long value = negative ? -*code : *code;
                // A code outside a million either way is kept as 0, the value OnStatus also uses
                // when it has no code.
                m_pendingCode = value >= -1000000 && value <= 1000000 ? static_cast<int>(value) : 0;
                // The last " using scheme " ends the path, so the same words inside the path do
                // not cut it. Without that ending the path is left blank, and OnStatus then starts
                // no probe.
                const size_t end = line.rfind(" using scheme ");
                m_pendingPath =
                    end != std::string_view::npos && end >= at ? std::string(line.substr(at, end - at)) : "";
                return;
            }
        }
    }
    if (const auto session = SessionLine(line)) {
        if (Find(session->second) == nullptr) return;
        // The first device to give an address owns it. When another device gives the same one, the
        // entry becomes 0, meaning ambiguous, and stays so because no device that gets this far is
        // numbered 0.
        const auto [known, fresh] = m_rtspAddresses.emplace(std::string(session->first), session->second);
        if (fresh && known->first.find("://") == std::string::npos) m_addressWithoutScheme = true;
        if (!fresh && known->second != session->second) known->second = 0;
        // The same bookkeeping for the server alone. CertainRtspDevice needs both maps to agree
        // before it trusts an address.
        const auto [server, first] = m_rtspServers.emplace(RtspServer(session->first), session->second);
        if (!first && server->second != session->second) server->second = 0;
        m_gaveRtsp.insert(session->second);
        return;
    }
    // "<address> - UDP media: RTP from <host:port> refused (...)": why a stream may never play.
    if (const size_t words = text.find(" - UDP media: RTP from "); words != std::string::npos &&
        text.find(" refused ", words) != std::string::npos) {
        // Only the first refusal is kept for a camera, and the + 3 drops the " - " in front.
        // Finish offers it as advice when a stream never had a key frame.
        if (Camera* camera = Find(DeviceOfLineLocked(recordDevice, text)); camera && camera->refusedMedia.empty())
            camera->refusedMedia = text.substr(words + 3);
        return;
    }
    if (level >= 75 || text.find("RTSP/1.0 4") != std::string::npos || text.find("RTSP/1.0 5") != std::string::npos)
        if (text.find("Streaming Error") != std::string::npos || text.find("timeout detected") != std::string::npos ||
            text.find("RTSP") != std::string::npos) {
            // Slot 0 collects errors that could not be tied to one camera. TakeStreamError falls
            // back to it.
            std::string& pending = m_pendingStreamError[DeviceOfLineLocked(recordDevice, text)];
            // A line that carries a status is not replaced by a later one without, such as a
            // timeout that follows a refusal; a newer line with a status does replace it.
            if (StreamErrorStatus(pending) == 0 || StreamErrorStatus(text) != 0) pending = text;
        }
}

// Hands the noted stream error to the camera whose channel has just reported a failure. The
// camera's own slot goes before the shared slot 0, and the entry is erased so that one log line
// explains one failure.
void CameraWatch::TakeStreamError(int device, Camera& camera)
{
    auto pending = m_pendingStreamError.find(device);
    if (pending == m_pendingStreamError.end()) pending = m_pendingStreamError.find(0);
    if (pending == m_pendingStreamError.end()) return;
    const std::string text = std::move(pending->second);
    m_pendingStreamError.erase(pending);
    const bool cause = StreamErrorStatus(text) != 0;
    // The retries of a refused stream log no cause again: the cause stays the camera's last error.
    if (!cause && camera.causeHeld) return;
    camera.lastStreamError = text;
    camera.causeHeld = cause;
    const std::string advice = StreamErrorAdvice(text);
    // Each retry brings the same advice again, so it is said once, until OnStatus clears
    // saidAdvice when a stream plays.
    if (advice.empty() || advice == camera.saidAdvice) return;
    camera.saidAdvice = advice;
    if (m_say) m_say(device, "", Label(device, camera) + ": " + advice + ".");
}

void CameraWatch::OnStatus(const std::string& document, int64_t nowMs)
{
    // Parsed before the lock is taken, so frames and log lines on other threads do not wait for
    // it.
    TiXmlDocument doc;
    doc.Parse(document.c_str());
    const TiXmlElement* devices = Devices(doc);
    if (devices == nullptr) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_finished) return;
    for (const TiXmlElement* d = devices->FirstChildElement("Device"); d; d = d->NextSiblingElement("Device")) {
        const int number = IntAttribute(d, "Number", 0);
        Camera* camera = Find(number);
        if (camera == nullptr) continue;
        // -1 stands for an attribute that is not there, to tell "not connected" (0) from "nothing
        // said about it".
        const int connected = IntAttribute(d, "Connected", -1);
        const int status = IntAttribute(d, "Status", -1);
        if (d->Attribute("HttpStatus") != nullptr || connected == 1) {
            // Only the change to connected counts. The document may repeat the state, and
            // AddSummary derives the reconnects from this count.
            if (!camera->connected) ++camera->connects;
            camera->connected = true;
            camera->httpStatus = 200;
            if (!camera->everConnected && !camera->said.empty() && m_say)
                m_say(number, "", Label(number, *camera) + ": connected after all.");
            camera->everConnected = true;
            camera->fault = FaultKind::None;
            camera->said.clear();
            // The main stream is expected of a camera once it has connected, so Finish reports it
            // even if no frame came. Streams 1 and 2 are marked by OnDescription.
            camera->streams[0].configured = true;
        } else if (connected == 0) {
            camera->connected = false;
        } else if (status > 2) {
            // An HTTP status: the camera answered, and refused.
            camera->httpStatus = status;
            camera->errorCode = status;
            if (!camera->everConnected) SetFault(number, *camera, ConnectFault(status, camera->address), status, "");
        } else if (status == 2) {
            // The noted network error counts only if it names this camera's host; otherwise the
            // code is 0 and the fault is told without a cause.
            const int code = m_pendingHost == camera->address.host ? m_pendingCode : 0;
            camera->errorCode = code;
            // The probe has to start before the SetFault below: with probing set, that call stores
            // the fault silently and OnFinding speaks later with the better answer. m_probesClosed
            // stops new threads once Finish has begun joining.
            if (!camera->everConnected && !camera->probing && (code == 1 || code == 56) &&
                code != camera->probedCode && !m_probesClosed && !m_pendingPath.empty())
                StartProbe(number, *camera, code, m_pendingPath);
            if (!camera->everConnected) SetFault(number, *camera, ConnectFault(code, camera->address), code, "");
        }
        // The streams' Channel elements: the main stream directly, stream k inside Context Number=k.
        std::vector<std::pair<uint32_t, const TiXmlElement*>> channels;
        if (const TiXmlElement* channel = StreamChannel(d)) channels.emplace_back(0, channel);
        for (const TiXmlElement* c = d->FirstChildElement("Context"); c; c = c->NextSiblingElement("Context"))
            if (const TiXmlElement* channel = StreamChannel(c))
                channels.emplace_back(static_cast<uint32_t>(IntAttribute(c, "Number", 0)), channel);
        for (const auto& [index, channel] : channels) {
            // Creates the stream's record on first sight, so a stream can be known here before its
            // first frame.
            Stream& stream = camera->streams[index];
            const int up = IntAttribute(channel, "Connected", -1);
            const int code = IntAttribute(channel, "Status", 0);
            // Counts the change to playing, not each document that says so.
            if (up == 1 && !stream.connected) {
                ++stream.connects;
                camera->causeHeld = false;  // a stream plays: the failures are over
                camera->saidAdvice.clear();
            }
            // A channel that says nothing about its connection keeps the state it had.
            if (up != -1) stream.connected = up == 1;
            if (code != 0) TakeStreamError(number, *camera);
        }
    }
    (void)nowMs;
}

void CameraWatch::OnDescription(const std::string& document)
{
    // A text scan: a full recorder's description is over a megabyte.
    const std::vector<DescribedDevice> devices = ScanDescription(document);
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const DescribedDevice& device : devices) {
        Camera* camera = Find(device.number);
        if (camera == nullptr) continue;
        // Extra streams, as the host configures them: Context 1 and 2 anywhere below the device.
        for (int stream : device.contexts)
            if (stream == 1 || stream == 2) camera->streams[stream].configured = true;
    }
}

void CameraWatch::OnFrame(uint32_t device, uint32_t index, bool video, bool key, int64_t nowMs)
{
    // Frames, gaps and rates are all about video; audio must not hide a picture that has stopped.
    if (!video) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_finished) return;
    Camera* camera = Find(static_cast<int>(device));
    if (camera == nullptr) return;
    Stream& stream = camera->streams[index];
    // A negative lastMs means no frame yet, so the wait for the first frame is not counted as a
    // gap.
    if (stream.lastMs >= 0) {
        const int64_t gap = nowMs - stream.lastMs;
        // With gapSeconds at 2, a pause of 2000 ms is normal and one of 2001 ms is a gap. The
        // whole pause goes into gapMs, which the rate calculations take out again.
        if (gap > static_cast<int64_t>(m_settings.gapSeconds * 1000)) {
            ++stream.gaps;
            stream.gapMs += gap;
            stream.longestGapMs = std::max(stream.longestGapMs, gap);
        }
    } else {
        stream.firstMs = nowMs;
    }
    stream.lastMs = nowMs;
    ++stream.frames;
    if (key) ++stream.keyFrames;
}

void CameraWatch::Tick(int64_t nowMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_finished) return;
    for (size_t i = 0; i < m_cameras.size(); ++i) {
        Camera& camera = m_cameras[i];
        // Only while there is no fault, so an outage is told once here; Finish later replaces the
        // words with its full length.
        if (camera.everConnected && m_settings.maxOutage && camera.fault == FaultKind::None) {
            // A stream silent past the limit is told while it lasts.
            const int64_t limit = static_cast<int64_t>(*m_settings.maxOutage * 1000);
            for (const auto& [index, s] : camera.streams) {
                // OpenGapMs gives 0 for a pause within gapSeconds, so a maxOutage shorter than
                // that takes effect only once gapSeconds has passed.
                if (OpenGapMs(s, nowMs) <= limit) continue;
                char detail[48];
                std::snprintf(detail, sizeof detail, "more than %g", *m_settings.maxOutage);
                SetFault(static_cast<int>(i + 1), camera, FaultKind::StreamLost, 0, detail);
                break;
            }
        }
        if (camera.everConnected || camera.fault != FaultKind::None) continue;
        // nowMs is compared with the timeout directly, so the caller's clock has to start at 0
        // with the run.
        if (nowMs >= static_cast<int64_t>(m_settings.connectTimeout * 1000)) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%g", m_settings.connectTimeout);
            SetFault(static_cast<int>(i + 1), camera, FaultKind::NoAnswer, 0, seconds);
        }
    }
}

// The silence since the last frame, which OnFrame has not yet counted because no frame has ended
// it. It is 0 for a stream that never played and for a pause within gapSeconds.
int64_t CameraWatch::OpenGapMs(const Stream& stream, int64_t nowMs) const
{
    if (stream.lastMs < 0) return 0;
    const int64_t gap = nowMs - stream.lastMs;
    return gap > static_cast<int64_t>(m_settings.gapSeconds * 1000) ? gap : 0;
}

std::string CameraWatch::Progress(int64_t nowMs) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string line;
    for (size_t i = 0; i < m_cameras.size(); ++i) {
        const Camera& camera = m_cameras[i];
        if (!line.empty()) line += " | ";
        line += "camera " + std::to_string(i + 1) + " ";
        line += camera.connected ? "connected" : camera.fault != FaultKind::None ? FaultName(camera.fault)
                                            : camera.everConnected ? "disconnected" : "connecting";
        for (const auto& [index, s] : camera.streams) {
            if (s.frames == 0 && !s.configured) continue;
            // The time the stream really played. With 101 frames from 1000 to 7000 ms and a gap of
            // 2000 ms, the span is 4000 ms and the rate 100 intervals / 4 s = 25.0; counting the
            // gap would give 16.7.
            const int64_t span = s.lastMs - s.firstMs - s.gapMs;
            char text[96];
            std::snprintf(text, sizeof text, ", stream %u %llu frames %.1f fps%s", index,
                          static_cast<unsigned long long>(s.frames),
                          s.frames > 1 && span > 0 ? (s.frames - 1) * 1000.0 / span : 0.0,
                          OpenGapMs(s, nowMs) > 0 ? " (stopped)" : "");
            line += text;
        }
    }
    return line;
}

int CameraWatch::Finish(int64_t nowMs)
{
    std::vector<std::thread> probes;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Closed and swapped out under the lock, so OnStatus can add no thread afterwards. The
        // joins then run without the lock, because each probe has to take it in OnFinding before
        // it can end.
        m_probesClosed = true;
        probes.swap(m_probes);
    }
    for (auto& probe : probes) probe.join();
    int exitStatus = 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set only after the probes have delivered, so their findings are part of the verdict. From
    // here on log lines, status documents, frames and ticks are ignored.
    m_finished = true;
    m_finishMs = nowMs;
    for (size_t i = 0; i < m_cameras.size(); ++i) {
        Camera& camera = m_cameras[i];
        const int device = static_cast<int>(i + 1);
        if (!camera.everConnected) {
            if (camera.fault == FaultKind::None) {
                char seconds[32];
                std::snprintf(seconds, sizeof seconds, "%.0f", static_cast<double>(nowMs) / 1000.0);
                SetFault(device, camera, FaultKind::NoAnswer, 0, seconds);
            }
        } else {
            for (const auto& [index, s] : camera.streams) {
                // A gap still open at the end counts like a finished one, or a stream that stopped
                // for good would show no outage.
                const int64_t longest = std::max(s.longestGapMs, OpenGapMs(s, nowMs));
                // The checks run from the worst case down, and the first one that fits ends the
                // loop: a camera gets one fault, from one stream.
                if (s.configured && s.keyFrames == 0) {
                    std::string advice = camera.causeHeld ? StreamErrorAdvice(camera.lastStreamError) : "";
                    // A cause still held from a stream error explains more than a refused packet,
                    // so the refusal is used only when there is no such advice.
                    if (advice.empty()) advice = camera.refusedMedia;
                    SetFault(device, camera, FaultKind::NoKeyFrame, 0, std::to_string(index), advice);
                    break;
                }
                if (m_settings.maxOutage && longest > static_cast<int64_t>(*m_settings.maxOutage * 1000)) {
                    camera.said.clear();  // the words now give the whole outage
                    SetFault(device, camera, FaultKind::StreamLost, 0, Seconds(longest));
                    break;
                }
                const int64_t silent = OpenGapMs(s, nowMs);
                // Either sign is enough: the channel reports itself down, or it claims to be up
                // while no frames arrive. A silence of 12.3 s on stream 1 gives the detail "1
                // 12.3", and without silence just "1".
                if (s.configured && (!s.connected || silent > 0)) {
                    const std::string advice = camera.causeHeld ? StreamErrorAdvice(camera.lastStreamError) : "";
                    SetFault(device, camera, FaultKind::StreamDown, 0,
                             std::to_string(index) + (silent > 0 ? " " + Seconds(silent) : ""), advice);
                    break;
                }
            }
        }
        if (camera.fault == FaultKind::None && m_say) m_say(device, "", Label(device, camera) + ": fine.");
        // The first camera with a non-zero status, in device order, decides the exit status of the
        // whole run.
        if (exitStatus == 0) exitStatus = FaultExitStatus(camera.fault);
    }
    return exitStatus;
}

void CameraWatch::AddSummary(hostjson::JsonObject& summary, int64_t nowMs) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Uses the time Finish was given, so a summary written later does not make the last gaps
    // longer.
    if (m_finished) nowMs = m_finishMs;
    auto cameras = nlohmann::ordered_json::array();
    for (size_t i = 0; i < m_cameras.size(); ++i) {
        const Camera& c = m_cameras[i];
        hostjson::JsonObject entry;
        // The first connect is not a reconnect, and a camera that never connected must not give
        // -1. The streams' own reconnects are added below.
        int reconnects = std::max(0, c.connects - 1);
        hostjson::JsonObject streams;
        for (const auto& [index, s] : c.streams) {
            reconnects += std::max(0, s.connects - 1);
            const int64_t open = OpenGapMs(s, nowMs);
            // Can come out negative for a stream without frames, so it is clamped to 0 before it
            // is written.
            const int64_t connectedMs = s.lastMs - s.firstMs - s.gapMs;
            hostjson::JsonObject stream;
            stream.Bool("configured", s.configured)
                .Bool("connected", s.connected)
                .UInt("frames", s.frames)
                .UInt("keyFrames", s.keyFrames)
                .UInt("gaps", s.gaps + (open > 0 ? 1 : 0))
                .Number("longestGap", static_cast<double>(std::max(s.longestGapMs, open)) / 1000.0)
                .Number("connectedSeconds", static_cast<double>(std::max<int64_t>(connectedMs, 0)) / 1000.0)
                .Number("fps", s.frames > 1 && connectedMs > 0 ? (s.frames - 1) * 1000.0 / connectedMs : 0.0);
            streams.Object(std::to_string(index), stream);
        }
        entry.UInt("device", i + 1)
            .String("address", std::string(c.address.https ? "https://" : "http://") + c.address.host + ":" +
                                   std::to_string(c.address.port))
            .Bool("connected", c.connected)
            .Bool("everConnected", c.everConnected);
        if (c.httpStatus != 0) entry.Int("httpStatus", c.httpStatus); else entry.Null("httpStatus");
        if (c.errorCode != 0) entry.Int("errorCode", c.errorCode); else entry.Null("errorCode");
        if (!c.lastStreamError.empty()) entry.String("lastStreamError", c.lastStreamError);
        else entry.Null("lastStreamError");
        entry.Int("reconnects", reconnects);
        if (c.fault != FaultKind::None)
            entry.String("fault", FaultName(c.fault))
                .String("diagnosis", Words(c));
        else
            entry.Null("fault").Null("diagnosis");
        entry.Int("exitStatus", FaultExitStatus(c.fault)).Object("streams", streams);
        cameras.push_back(entry.Json());
    }
    summary.Value("cameras", cameras);
}

// For callers that do not hold the lock. OnLog already has it and must call the Locked form, since
// a std::mutex cannot be taken twice by one thread.
int CameraWatch::DeviceOfLine(int recordDevice, const std::string& text) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return DeviceOfLineLocked(recordDevice, text);
}

// Tries the evidence from strongest to weakest: the device the record names, a session line, a
// known RTSP address, then a leading camera address. 0 means that no single camera is certain.
int CameraWatch::DeviceOfLineLocked(int recordDevice, const std::string& text) const
{
    if (recordDevice >= 1 && static_cast<size_t>(recordDevice) <= m_cameras.size()) return recordDevice;
    // A session line names its device.
    if (const auto session = SessionLine(text))
        return static_cast<size_t>(session->second) <= m_cameras.size() ? session->second : 0;
    // An address the plug-in gave for a device's sessions, anywhere in the text and followed by
    // its end, a space or a full stop, when it tells the device for certain. Addresses hold no
    // white space and, but for odd ones, a "://": only the words around each "://" are looked up.
    auto endsThere = [&](size_t end) { return end == text.size() || text[end] == ' ' || text[end] == '.'; };
    const std::string_view view(text);
    for (size_t mark = view.find("://"); mark != std::string_view::npos; mark = view.find("://", mark + 1)) {
        size_t first = mark;
        while (first > 0 && !IsSpace(view[first - 1])) --first;
        size_t last = mark + 3;
        while (last < view.size() && !IsSpace(view[last])) ++last;
        for (size_t begin = first; begin < mark; ++begin)
            for (size_t end = mark + 3; end <= last; ++end) {
                if (!endsThere(end)) continue;
                const auto known = m_rtspAddresses.find(view.substr(begin, end - begin));
                if (known == m_rtspAddresses.end()) continue;
                if (const int device = CertainRtspDevice(known->first, known->second)) return device;
            }
    }
    // Searching the text for every known address is slow, so it happens only once an address
    // without "://" has been seen, which the scan above cannot find.
    if (m_addressWithoutScheme)
        for (const auto& [address, device] : m_rtspAddresses)
            for (size_t at = text.find(address); at != std::string::npos; at = text.find(address, at + 1))
                if (endsThere(at + address.size()) && CertainRtspDevice(address, device) != 0) return device;
    // A leading address: "ADDRESS ...", "ADDRESS: ..." or "(ADDRESS) ...", the host alone or with
    // its port. It names a camera only when no other camera has that address: two cameras on one
    // host are told apart by their ports, and a host alone names neither.
    auto leads = [&](const std::string& address) {
        // A blank host would otherwise match the start of any line.
        if (address.empty()) return false;
        if (text.compare(0, address.size(), address) == 0)
            return text.compare(address.size(), 1, " ") == 0 || text.compare(address.size(), 2, ": ") == 0;
        return text.size() > address.size() + 1 && text[0] == '(' && text.compare(1, address.size(), address) == 0 &&
               text[address.size() + 1] == ')';
    };
    int byHost = 0, byPort = 0;
    size_t hosts = 0, ports = 0;
    for (size_t i = 0; i < m_cameras.size(); ++i) {
        const CameraAddress& address = m_cameras[i].address;
        if (leads(address.host)) {
            byHost = static_cast<int>(i + 1);
            ++hosts;
        } else if (!address.host.empty() && leads(address.host + ":" + std::to_string(address.port))) {
            byPort = static_cast<int>(i + 1);
            ++ports;
        }
    }
    // With cameras on cam:80 and cam:81, a line starting "cam:81 " counts one port match and names
    // the second, while "cam " counts two hosts and gives 0.
    if (ports > 0) return ports == 1 ? byPort : 0;
    return hosts == 1 ? byHost : 0;
}

// Confirms that an address belongs to one device only. Both the address and its server must have
// been given by that device alone; a 0 in either map fails the test.
int CameraWatch::CertainRtspDevice(std::string_view address, int device) const
{
    const auto server = m_rtspServers.find(RtspServer(address));
    if (device == 0 || server == m_rtspServers.end() || server->second != device) return 0;
    const std::string& host = m_cameras[device - 1].address.host;
    for (size_t i = 0; i < m_cameras.size(); ++i) {
        const int other = static_cast<int>(i + 1);
        // Another camera on the same host that has not yet given an RTSP address might still give
        // this one, so the answer stays 0 until it has.
        if (other != device && m_cameras[i].address.host == host && m_gaveRtsp.count(other) == 0) return 0;
    }
    return device;
}
