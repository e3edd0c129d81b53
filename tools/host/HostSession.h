// What the server does with the plug-in's host messages: each is copied while the callback
// runs (the record lives on the plug-in's stack), printed as one JSON line and counted;
// cipher requests and the log-threshold query are answered, release messages free the lent
// buffer they name.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "platform/host/HostInterface.h"
#include "tools/host/BufferLedger.h"
#include "tools/host/Cipher.h"
#include "tools/host/LinePrinter.h"

class CameraWatch;
class ContextFollowUp;
class Redactor;
class StreamRecorder;

// Documents the host makes while it runs, handed to IOCTL by the feeder thread in order.
class DocumentQueue {
public:
    void Push(std::string document);
    // Waits for a document until Close; false once closed and empty.
    bool Pop(std::string& document);
    void Close();

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::string> m_documents;
    bool m_closed = false;
};

class HostSession {
public:
    HostSession(LinePrinter& printer, BufferLedger& ledger, HostCipher& cipher, int32_t logThreshold);

    // Frames are counted (and recorded) by the recorder; with frameLines false they are not
    // printed one by one.
    void SetRecorder(StreamRecorder* recorder, bool frameLines);
    // Descriptions are handed to the follow-up, and what it makes goes to the queue.
    void SetFollowUp(ContextFollowUp* followUp, DocumentQueue* queue);
    // The --camera devices' watch, fed with every status document, description, log line and frame.
    void SetWatch(CameraWatch* watch) { m_watch = watch; }
    // What every printed document and text goes through; without one they are printed as they came.
    void SetRedactor(const Redactor* redactor) { m_redactor = redactor; }

    int32_t OnMessage(host::HostMessage* message);

    // The summary's message counts: total, per class, per log level, releases, cipher.
    void AddCounts(hostjson::JsonObject& summary) const;

    // The function handed to Load; it forwards to the installed session and never throws.
    static int32_t Callback(host::HostMessage* message, uint32_t zero);
    static void Install(HostSession* session);

private:
    int32_t ServeCipher(host::HostMessage* message, const host::HostMessage& copy,
                        hostjson::JsonObject& line);
    void DescribeRelease(const host::HostMessage& copy, hostjson::JsonObject& line);
    // A frame message: to the recorder and the watch.
    void TakeFrame(const host::HostMessage& m);
    // A description to the follow-up and the watch (on the printer's thread).
    void OnDescription(const std::string& document);
    // One message in the counts; leveled: a log line of the level.
    void Count(uint32_t messageClass, bool leveled, uint32_t level, bool malformed);
    void CountError();
    std::string Printable(std::string_view text) const;

    LinePrinter& m_printer;
    StreamRecorder* m_recorder = nullptr;
    bool m_frameLines = true;
    ContextFollowUp* m_followUp = nullptr;
    DocumentQueue* m_queue = nullptr;
    CameraWatch* m_watch = nullptr;
    const Redactor* m_redactor = nullptr;
    BufferLedger& m_ledger;
    HostCipher& m_cipher;
    int32_t m_logThreshold;

    mutable std::mutex m_mutex;
    uint64_t m_messages = 0;
    std::map<uint32_t, uint64_t> m_perClass;
    std::map<uint32_t, uint64_t> m_perLevel;
    uint64_t m_released = 0;
    uint64_t m_unknownReleases = 0;
    uint64_t m_cipherDone = 0;
    uint64_t m_cipherResize = 0;
    uint64_t m_cipherFailed = 0;
    uint64_t m_malformed = 0;       // wrong size or version word
    uint64_t m_callbackErrors = 0;  // null record, or an exception inside the callback
};
