/*
 * Fills host message records and passes them to the callback that SetHostCallback stored. Logs,
 * media frames, documents and buffer releases each build a record on the stack with InitRecord and
 * end in SendToHost. Until a callback is set, those messages are dropped and the result is 0.
 * LogLeveled stands apart: it uses the callback and source it is given and asks for the threshold
 * first.
 */
#include "plugin/HostMessages.h"

#include <tinyxml.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ipcam/XmlDocument.h"
#include "plugin/PluginInstance.h"

namespace ipPlugin {
namespace {

// Atomic, because it is stored and read without a lock.
std::atomic<host::HostCallback> g_callback{nullptr};

// Clears the whole record first, so each field that a sender does not set reaches the server as 0.
void InitRecord(host::HostMessage& m, uint32_t messageClass, uint32_t code, uint32_t source)
{
    std::memset(&m, 0, sizeof m);
    m.size = sizeof(host::HostMessage);
    m.version = 1;
    m.source = source;
    m.messageClass = messageClass;
    m.code = code;
}

void SendLine(uint32_t level, const char* text, size_t length)
{
    host::HostMessage m;
    InitRecord(m, host::kClassLog, host::kCodeLogLine, GetPluginInstance().GetId());
    // Counts the terminating zero, so text[length] must be readable and 0.
    m.length = static_cast<uint32_t>(length + 1);
    m.payload = text;
    m.levelOrLength = level;
    SendToHost(&m);
}

}  // namespace

void SetHostCallback(host::HostCallback callback) { g_callback.store(callback); }

host::HostCallback GetHostCallback() { return g_callback.load(); }

int32_t SendToHost(host::HostMessage* message)
{
    // Loaded once, so the callback that was tested is the one that is called.
    host::HostCallback callback = g_callback.load();
    return callback ? callback(message, 0) : 0;
}

void Log(uint32_t level, const char* format, ...)
{
    char text[kLogLineMax];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // A formatting failure still sends a line, with empty text.
    if (n < 0) {
        text[0] = '\0';
        n = 0;
    }
    // vsnprintf returns the length the full text would have had: 600 is cut to 511, which is what
    // the array holds before the zero.
    SendLine(level, text, std::min<size_t>(static_cast<size_t>(n), sizeof text - 1));
}

void LogText(uint32_t level, const char* text)
{
    // The fixed format keeps percent signs in the text from being read as conversions; null is
    // logged as an empty line.
    Log(level, "%s", text ? text : "");
}

void LogWarning(const std::string& text) { LogText(LogError, text.c_str()); }

int32_t SendMediaFrame(uint32_t messageClass, const void* data, uint32_t length, uint32_t address,
                       int64_t seconds, uint16_t milliseconds, uint32_t codec, uint8_t frameType,
                       uint8_t frameFlags, uint32_t codecDataLength, const void* codecData)
{
    host::HostMessage m;
    // Media records carry the caller's address as source, where logs and documents carry the
    // plug-in's identifier.
    InitRecord(m, messageClass, codec | host::kCodeFrameBit, address);
    m.length = length;
    m.payload = data;
    m.blockSize = host::kBlockSize;
    m.blockVersion = 1;
    // The record keeps the low 32 bits of the seconds.
    m.seconds = static_cast<uint32_t>(static_cast<uint64_t>(seconds));
    m.milliseconds = milliseconds;
    // For other classes the frame type, flags and codec data stay 0, even if the caller passed
    // them.
    if (messageClass == host::kClassVideoFrame) {
        m.frameType = frameType;
        m.frameFlags = frameFlags;
        if (codecDataLength != 0 && codecData != nullptr) {
            // Longer codec data is cut to what the record holds, and the cut length is the one
            // reported.
            uint32_t n = std::min<uint32_t>(codecDataLength, host::kCodecDataMax);
            m.codecDataLength = n;
            std::memcpy(m.codecData, codecData, n);
        }
    }
    return SendToHost(&m);
}

int32_t SendVideoFrame(const void* data, uint32_t length, uint32_t address, int64_t seconds,
                       uint16_t milliseconds, uint32_t codec, uint8_t frameType, uint8_t frameFlags,
                       uint32_t codecDataLength, const void* codecData)
{
    return SendMediaFrame(host::kClassVideoFrame, data, length, address, seconds, milliseconds, codec,
                          frameType, frameFlags, codecDataLength, codecData);
}

int32_t SendAudioFrame(const void* data, uint32_t length, uint32_t address, int64_t seconds,
                       uint16_t milliseconds, uint32_t codec)
{
    return SendMediaFrame(host::kClassAudioFrame, data, length, address, seconds, milliseconds, codec, 0, 0,
                          0, nullptr);
}

void SendDocumentText(const std::string& text, uint32_t messageClass)
{
    host::HostMessage m;
    InitRecord(m, messageClass, host::kCodeDocument, GetPluginInstance().GetId());
    // The terminating zero is not counted here, unlike in a log line.
    m.length = static_cast<uint32_t>(text.size());
    m.payload = text.c_str();
    SendToHost(&m);
}

void SendDocument(const TiXmlNode& document, uint32_t messageClass)
{
    // The printed text is a temporary that lives until the call returns.
    SendDocumentText(ipcam::PrintXml(document), messageClass);
}

void ReleaseHostBuffer(const void* buffer)
{
    host::HostMessage m;
    InitRecord(m, host::kClassReleaseBuffer, 0, GetPluginInstance().GetId());
    m.payload = buffer;
    SendToHost(&m);
}

int32_t LogLeveled(uint32_t source, host::HostCallback callback, uint32_t level, const char* format, ...)
{
    if (!callback) return 0;
    host::HostMessage query;
    InitRecord(query, host::kClassLog, host::kCodeLogThreshold, source);
    int32_t threshold = callback(&query, 0);
    // Compared as signed 64-bit values, so a negative threshold lets every level through; a
    // threshold of 50 drops level 25 and passes 50.
    if (static_cast<int64_t>(level) < threshold) return 0;

    char text[kLeveledLogMax];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Empty text is not sent, whereas Log sends an empty line.
    if (n <= 0) return 0;

    host::HostMessage m;
    InitRecord(m, host::kClassLog, host::kCodeLogLine, source);
    m.length = static_cast<uint32_t>(std::min<size_t>(static_cast<size_t>(n), sizeof text));
    m.payload = text;
    m.blockSize = host::kBlockSize;
    m.blockVersion = 1;
    m.levelOrLength = level;
    return callback(&m, 0);
}

}  // namespace ipPlugin
