/*
 * Receives each host message the plug-in sends through one static callback, turns it into a JSON
 * line, feeds it to the attached helpers and adds it to the counts. The callback finds its session
 * through a process-wide pointer, so a session answers only while it is installed. OnMessage works
 * on a copy of the record and writes to the plug-in's own record just to return a cipher result's
 * length. Device descriptions are finished later on the printer's thread, where a follow-up
 * document may go into the DocumentQueue for the feeder thread. One mutex guards the counts and
 * the follow-up call.
 */
#include "tools/host/HostSession.h"

#include "tools/host/CameraDocuments.h"
#include "tools/host/CameraWatch.h"
#include "tools/host/Redactor.h"
#include "tools/host/StreamRecorder.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

using namespace host;

namespace {

// The callback's signature has no context argument, so this pointer is how it reaches a session.
std::atomic<HostSession*> g_session{nullptr};

// 184 on the server's platform; 64-bit builds send their own, larger record.
constexpr uint32_t kRecordSize = 184;
constexpr uint32_t kRecordVersion = 1;

std::string_view Payload(const HostMessage& m)
{
    // An empty view stands for both a null pointer and a zero length, so callers need no check of
    // their own.
    if (m.payload == nullptr || m.length == 0) return {};
    return {static_cast<const char*>(m.payload), m.length};
}

// A log line's text: its length counts the NUL, and leveled lines may come without one.
std::string_view LogText(const HostMessage& m)
{
    std::string_view bytes = Payload(m);
    // Cuts at the first NUL if there is one and otherwise keeps the full length: "abc" sent with
    // length 4 and a NUL, or with length 3 and none, gives "abc" both times.
    return bytes.substr(0, strnlen(bytes.data(), bytes.size()));
}

hostjson::JsonObject MapJson(const std::map<uint32_t, uint64_t>& counts)
{
    hostjson::JsonObject object;
    // JSON member names are strings, so the numeric keys are converted; the map's order makes them
    // come out in rising numeric order.
    for (const auto& [key, count] : counts) object.UInt(std::to_string(key), count);
    return object;
}

}  // namespace

HostSession::HostSession(LinePrinter& printer, BufferLedger& ledger, HostCipher& cipher, int32_t logThreshold)
    : m_printer(printer), m_ledger(ledger), m_cipher(cipher), m_logThreshold(logThreshold)
{
}

void HostSession::Install(HostSession* session) { g_session.store(session); }

void HostSession::SetRecorder(StreamRecorder* recorder, bool frameLines)
{
    // These are plain members that OnMessage reads without a lock, so they have to be set before
    // messages can arrive; the same holds for the other setters.
    m_recorder = recorder;
    m_frameLines = frameLines;
}

void HostSession::SetFollowUp(ContextFollowUp* followUp, DocumentQueue* queue)
{
    m_followUp = followUp;
    m_queue = queue;
}

void DocumentQueue::Push(std::string document)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_documents.push_back(std::move(document));
    m_cv.notify_all();
}

bool DocumentQueue::Pop(std::string& document)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is tested before sleeping and after each wake-up, so a document pushed, or a
    // Close made, before the wait began is not missed.
    m_cv.wait(lock, [this] { return m_closed || !m_documents.empty(); });
    // Documents are looked at before giving up, so those still queued at Close are handed out
    // first: with two left, two calls return true and the third returns false.
    if (m_documents.empty()) return false;
    document = std::move(m_documents.front());
    m_documents.pop_front();
    return true;
}

void DocumentQueue::Close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    m_cv.notify_all();
}

int32_t HostSession::Callback(HostMessage* message, uint32_t /*zero*/)
{
    HostSession* session = g_session.load();
    if (session == nullptr) return -1;
    try {
        // An exception must not travel into the plug-in's code, so it is turned into the result -1
        // and counted.
        return session->OnMessage(message);
    } catch (...) {
        try {
            // Counting takes a mutex, which may itself throw; the inner handler keeps that from
            // escaping as well.
            session->CountError();
        } catch (...) {
        }
        return -1;
    }
}

std::string HostSession::Printable(std::string_view text) const
{
    return m_redactor != nullptr ? m_redactor->Apply(text) : std::string(text);
}

void HostSession::CountError()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_callbackErrors;
}

int32_t HostSession::OnMessage(HostMessage* message)
{
    if (message == nullptr) {
        // A null record counts as a callback error but not as a message, since it has no class to
        // count it under.
        CountError();
        return -1;
    }
    HostMessage m;
    std::memcpy(&m, message, sizeof m);
    // A malformed record is still handled by its class; the flag adds its size and version to the
    // line and raises a count.
    const bool malformed = (m.size != kRecordSize && m.size != sizeof(HostMessage)) || m.version != kRecordVersion;
    const bool frame = m.messageClass == kClassVideoFrame || m.messageClass == kClassAudioFrame;
    // Comes before the test of m_frameLines, so the recorder and the watch get the frame whether
    // or not it is printed.
    if (frame) TakeFrame(m);
    if (frame && !m_frameLines) {
        // A frame that is not printed has no line made for it.
        Count(m.messageClass, false, 0, malformed);
        return 0;
    }

    auto line = m_printer.Line();
    line.UInt("class", m.messageClass)
        .UInt("code", m.code)
        .UInt("source", m.source)
        .UInt("plugin", AddressPlugin(m.source) >> 16)
        .UInt("device", AddressDevice(m.source))
        .UInt("channel", AddressChannel(m.source))
        .UInt("stream", AddressStream(m.source));
    if (malformed) line.UInt("size", m.size).UInt("version", m.version);

    int32_t result = 0;
    LinePrinter::Completion complete;
    bool counted = false;
    uint32_t level = 0;
    switch (m.messageClass) {
        case kClassLog:
            // The threshold query shares the log class but has no level: it counts as a message of
            // that class and stays out of the per-level counts.
            if (m.code == kCodeLogThreshold) {
                result = m_logThreshold;
                line.String("query", "threshold").Int("result", result);
            } else {
                counted = true;
                level = m.levelOrLength;
                // The watch gets the text as it came, while the printed line gets the redacted
                // form.
                const std::string text(LogText(m));
                line.UInt("level", level).String("text", Printable(text));
                if (m_watch != nullptr) {
                    const int recordDevice = static_cast<int>(AddressDevice(m.source));
                    m_watch->OnLog(recordDevice, level, text, m_printer.ElapsedMs());
                    if (int device = m_watch->DeviceOfLine(recordDevice, text)) line.Int("camera", device);
                }
            }
            break;
        case kClassConfigXml: {
            // A full recorder's description is over a megabyte: it is copied once here, inside the
            // plug-in's pass, and read, masked and printed on the printer's thread.
            auto document = std::make_shared<const std::string>(Payload(m));
            // The completion runs after this callback has returned, so it owns the document
            // through the shared pointer. It also captures this: the session and the helpers
            // attached to it must live until the printer has written the line.
            complete = [this, document](hostjson::JsonObject& printed) {
                OnDescription(*document);
                printed.Value("document", Printable(*document));
            };
            break;
        }
        case kClassStatusXml:
            if (m_watch != nullptr) m_watch->OnStatus(std::string(Payload(m)), m_printer.ElapsedMs());
            line.String("document", Printable(Payload(m)));
            break;
        case kClassVideoFrame:
        case kClassAudioFrame:
            line.UInt("codec", m.code & ~kCodeFrameBit)
                .UInt("frameType", m.frameType)
                .UInt("flags", m.frameFlags)
                .UInt("seconds", m.seconds)
                .UInt("milliseconds", m.milliseconds)
                .UInt("bytes", m.length)
                .UInt("codecDataLength", m.codecDataLength);
            break;
        case kClassReleaseBuffer:
            DescribeRelease(m, line);
            break;
        case kClassCipher:
            result = ServeCipher(message, m, line);
            break;
        default:
            line.UInt("length", m.length);
            break;
    }
    Count(m.messageClass, counted, level, malformed);
    m_printer.Print(std::move(line), std::move(complete));
    return result;
}

void HostSession::OnDescription(const std::string& document)
{
    if (m_followUp != nullptr && m_queue != nullptr) {
        std::string followUp;
        {
            // The lock covers only the follow-up call and is released before Push, so the
            // session's and the queue's mutexes are not held together.
            std::lock_guard<std::mutex> lock(m_mutex);
            followUp = m_followUp->OnDescription(document);
        }
        if (!followUp.empty()) m_queue->Push(std::move(followUp));
    }
    if (m_watch != nullptr) m_watch->OnDescription(document);
}

void HostSession::TakeFrame(const HostMessage& m)
{
    if (m_recorder != nullptr) m_recorder->OnFrame(m);
    if (m_watch != nullptr)
        m_watch->OnFrame(AddressDevice(m.source), AddressStream(m.source), m.messageClass == kClassVideoFrame,
                         m.frameType == 1, m_printer.ElapsedMs());
}

void HostSession::Count(uint32_t messageClass, bool leveled, uint32_t level, bool malformed)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_messages;
    ++m_perClass[messageClass];
    if (leveled) ++m_perLevel[level];
    if (malformed) ++m_malformed;
}

void HostSession::DescribeRelease(const HostMessage& m, hostjson::JsonObject& line)
{
    auto id = m_ledger.Release(m.payload);
    // A pointer the ledger does not know is printed as a null buffer and counted apart from the
    // real releases.
    if (id)
        line.UInt("buffer", *id);
    else
        line.Null("buffer").Bool("unknown", true);
    std::lock_guard<std::mutex> lock(m_mutex);
    ++(id ? m_released : m_unknownReleases);
}

// The buffer is the plug-in's: it is read and rewritten in place, and the result length goes
// back into its record. Only lengths are printed, never the content.
int32_t HostSession::ServeCipher(HostMessage* message, const HostMessage& m, hostjson::JsonObject& line)
{
    const char* op = m.code == kCodeEncipher ? "encipher" : m.code == kCodeDecipher ? "decipher" : "unknown";
    // Serve changes this local copy; the plug-in's record keeps its old length unless the request
    // succeeds.
    uint32_t dataLength = m.levelOrLength;
    auto* buffer = static_cast<uint8_t*>(const_cast<void*>(m.payload));
    int32_t result = m_cipher.Serve(m.code, buffer, m.length, dataLength);
    line.String("op", op)
        .UInt("capacity", m.length)
        .UInt("dataLength", m.levelOrLength)
        .Int("result", result);
    if (result == 0) {
        // Written through the original pointer, because the plug-in reads its own record and not
        // the copy m.
        message->levelOrLength = dataLength;
        line.UInt("resultLength", dataLength);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // A positive result is the capacity needed and counts as a resize, not a failure: enciphering
    // 100 bytes takes 128 with the 28 of overhead, so a buffer of 120 is too small.
    ++(result == 0 ? m_cipherDone : result > 0 ? m_cipherResize : m_cipherFailed);
    return result;
}

void HostSession::AddCounts(hostjson::JsonObject& summary) const
{
    // Held over the whole summary, so the totals and the per-class counts belong to the same
    // moment.
    std::lock_guard<std::mutex> lock(m_mutex);
    hostjson::JsonObject cipher;
    cipher.UInt("done", m_cipherDone).UInt("resize", m_cipherResize).UInt("failed", m_cipherFailed);
    summary.UInt("messages", m_messages)
        .Object("classes", MapJson(m_perClass))
        .Object("logLevels", MapJson(m_perLevel))
        .UInt("released", m_released)
        .UInt("unknownReleases", m_unknownReleases)
        .Object("cipher", cipher)
        .UInt("malformed", m_malformed)
        .UInt("callbackErrors", m_callbackErrors);
}
