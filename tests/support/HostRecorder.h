// Records every host message the plug-in sends, copying what the record points at.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/HostInterface.h"
#include "plugin/HostMessages.h"

struct RecordedMessage {
    host::HostMessage record;
    std::string payload;  // log text or document text; frame bytes
};

class HostRecorder {
public:
    HostRecorder()
    {
        Current() = this;
        ipPlugin::SetHostCallback(&HostRecorder::Callback);
    }
    ~HostRecorder()
    {
        ipPlugin::SetHostCallback(nullptr);
        Current() = nullptr;
    }

    std::vector<RecordedMessage> Messages()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_messages;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_messages.clear();
    }
    std::vector<std::string> LogLines(int level = -1)
    {
        std::vector<std::string> lines;
        for (const auto& m : Messages())
            if (m.record.messageClass == host::kClassLog && (level < 0 || m.record.levelOrLength == uint32_t(level)))
                lines.push_back(m.payload.c_str());
        return lines;
    }
    size_t Count(uint32_t messageClass)
    {
        size_t n = 0;
        for (const auto& m : Messages()) n += m.record.messageClass == messageClass;
        return n;
    }
    std::vector<std::string> Documents(uint32_t messageClass)
    {
        std::vector<std::string> docs;
        for (const auto& m : Messages())
            if (m.record.messageClass == messageClass) docs.push_back(m.payload);
        return docs;
    }

    // Waits until the messages recorded so far satisfy the predicate; false on time-out.
    bool WaitFor(const std::function<bool(const std::vector<RecordedMessage>&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(60))
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, timeout, [&] { return done(m_messages); });
    }

    // What the callback answers (cipher requests, the log threshold).
    int32_t result = 0;
    // When set, answers in place of result; it may rewrite the message and the buffer it points
    // at, as the server's cipher does.
    std::function<int32_t(host::HostMessage&)> answer;

private:
    static HostRecorder*& Current()
    {
        static HostRecorder* current = nullptr;
        return current;
    }
    static int32_t Callback(host::HostMessage* message, uint32_t)
    {
        HostRecorder* self = Current();
        if (!self) return 0;
        RecordedMessage copy;
        std::memcpy(&copy.record, message, sizeof copy.record);
        if (message->payload && message->length && message->messageClass != host::kClassReleaseBuffer)
            copy.payload.assign(static_cast<const char*>(message->payload), message->length);
        {
            std::lock_guard<std::mutex> guard(self->m_lock);
            self->m_messages.push_back(std::move(copy));
            self->m_changed.notify_all();
        }
        return self->answer ? self->answer(*message) : self->result;
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<RecordedMessage> m_messages;
};
