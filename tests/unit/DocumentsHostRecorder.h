// Test stand-in for the server's callback: copies every host message while the callback runs
// and lets a test answer credential cipher requests.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/HostInterface.h"
#include "plugin/HostMessages.h"

// Internal linkage: tests/support/HostRecorder.h defines classes of the same names.
namespace {

// A copy of one host message. The payload is an owned string, so tests can read it after the
// sender has reused its buffer.
struct RecordedMessage {
    uint32_t messageClass = 0;
    uint32_t code = 0;
    uint32_t source = 0;
    uint32_t length = 0;
    uint32_t blockSize = 0;
    uint32_t blockVersion = 0;
    // The level of a log message, or the data byte count of a cipher request, whose length field
    // is the buffer's capacity.
    uint32_t levelOrLength = 0;
    std::string payload;  // log text without its NUL, document text, or cipher data
};

// Only one recorder may exist at a time: the callback carries no context argument and finds its
// recorder through s_instance.
class HostRecorder {
public:
    // Answers a cipher request: may rewrite the buffer (capacity message.length) and the data
    // length at offset 40; its result is the callback's.
    using CipherHandler = std::function<int32_t(host::HostMessage& message, uint8_t* buffer)>;

    HostRecorder()
    {
        // Set before the callback is registered, so that the first message already finds its
        // recorder. The destructor undoes the two steps in reverse order.
        s_instance = this;
        ipPlugin::SetHostCallback(&HostRecorder::Callback);
    }
    ~HostRecorder()
    {
        ipPlugin::SetHostCallback(nullptr);
        s_instance = nullptr;
    }
    HostRecorder(const HostRecorder&) = delete;
    HostRecorder& operator=(const HostRecorder&) = delete;

    std::vector<RecordedMessage> Messages(uint32_t messageClass) const
    {
        // The lock covers the copying only; the caller gets its own vector and can walk it while
        // more messages arrive.
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<RecordedMessage> found;
        for (const RecordedMessage& m : m_messages)
            if (m.messageClass == messageClass) found.push_back(m);
        return found;
    }
    std::vector<std::string> Logs(uint32_t level) const
    {
        std::vector<std::string> texts;
        // Messages() takes the lock itself. Holding it here as well would deadlock, as std::mutex
        // is not recursive.
        for (const RecordedMessage& m : Messages(host::kClassLog))
            if (m.levelOrLength == level) texts.push_back(m.payload);
        return texts;
    }
    std::vector<std::string> Documents() const
    {
        std::vector<std::string> texts;
        for (const RecordedMessage& m : Messages(host::kClassStatusXml)) texts.push_back(m.payload);
        return texts;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.clear();
    }

    // Called without the lock held. While it is empty, cipher requests are recorded and answered
    // with 0, their buffer untouched.
    CipherHandler onCipher;

    static host::HostCallback CallbackPointer() { return &HostRecorder::Callback; }

private:
    static int32_t Callback(host::HostMessage* message, uint32_t /*zero*/)
    {
        HostRecorder* self = s_instance;
        if (!self) return 0;
        RecordedMessage copy;
        copy.messageClass = message->messageClass;
        copy.code = message->code;
        copy.source = message->source;
        copy.length = message->length;
        copy.blockSize = message->blockSize;
        copy.blockVersion = message->blockVersion;
        copy.levelOrLength = message->levelOrLength;
        const char* payload = static_cast<const char*>(message->payload);
        if (message->messageClass == host::kClassLog && message->length > 0) {
            // Log text ends at its NUL, whatever length says.
            copy.payload.assign(payload, std::strlen(payload));
        } else if (message->messageClass == host::kClassCipher) {
            copy.payload.assign(payload, message->levelOrLength);
        } else if (payload) {
            copy.payload.assign(payload, message->length);
        }
        {
            // This scope releases the lock before onCipher runs, so a handler may call Messages()
            // or Clear(). The recorded payload is the request's data before the handler rewrites
            // it.
            std::lock_guard<std::mutex> lock(self->m_mutex);
            self->m_messages.push_back(copy);
        }
        if (message->messageClass == host::kClassCipher && self->onCipher) {
            auto* buffer = static_cast<uint8_t*>(const_cast<void*>(message->payload));
            return self->onCipher(*message, buffer);
        }
        return 0;
    }

    static inline HostRecorder* s_instance = nullptr;
    mutable std::mutex m_mutex;
    std::vector<RecordedMessage> m_messages;
};

}  // namespace
