// What the server does with the plug-in's host messages: each is copied while the callback
// runs (the record lives on the plug-in's stack), printed as one JSON line and counted;
// cipher requests and the log-threshold query are answered, release messages free the lent
// buffer they name.
#pragma once

#include <map>
#include <mutex>

#include "platform/host/HostInterface.h"
#include "tools/host/BufferLedger.h"
#include "tools/host/Cipher.h"
#include "tools/host/LinePrinter.h"

class HostSession {
public:
    HostSession(LinePrinter& printer, BufferLedger& ledger, HostCipher& cipher, int32_t logThreshold);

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
    void CountError();

    LinePrinter& m_printer;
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
