// Senders: every message from the plug-in to the server goes through these.
#pragma once

#include <cstdint>
#include <string>

#include "platform/host/HostInterface.h"

class TiXmlNode;

namespace ipcam {
class IHttpRequestExecutor;
}

// Log severities; higher is more severe.
enum LogLevel : uint32_t {
    LogInfo = 0,
    LogWarn = 25,
    LogNotice = 50,
    LogError = 75,
    LogFatal = 100,
};

namespace ipPlugin {

constexpr size_t kLogLineMax = 512;
constexpr size_t kLeveledLogMax = 2048;

void SetHostCallback(host::HostCallback callback);
host::HostCallback GetHostCallback();

// Calls the host callback with the record and 0; 0 when there is no callback.
int32_t SendToHost(host::HostMessage* message);

// printf-style; the text is cut to 511 characters.
void Log(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The text is data, never a format.
void LogText(uint32_t level, const char* text);
// Logs the text at level 75; the logger handed to the HTTP request executor.
void LogWarning(const std::string& text);

int32_t SendMediaFrame(uint32_t messageClass, const void* data, uint32_t length, uint32_t address,
                       int64_t seconds, uint16_t milliseconds, uint32_t codec, uint8_t frameType,
                       uint8_t frameFlags, uint32_t codecDataLength, const void* codecData);
int32_t SendVideoFrame(const void* data, uint32_t length, uint32_t address, int64_t seconds,
                       uint16_t milliseconds, uint32_t codec, uint8_t frameType, uint8_t frameFlags,
                       uint32_t codecDataLength, const void* codecData);
int32_t SendAudioFrame(const void* data, uint32_t length, uint32_t address, int64_t seconds,
                       uint16_t milliseconds, uint32_t codec);

// Prints a document or element with four-space indentation and sends it as class 4 or 256.
void SendDocument(const TiXmlNode& document, uint32_t messageClass);
void SendDocumentText(const std::string& text, uint32_t messageClass);

// Gives a server buffer back.
void ReleaseHostBuffer(const void* buffer);

// The manager's HTTP request executor; null while there is no manager.
ipcam::IHttpRequestExecutor* GetRequestExecutor();

// A log sender that asks the given callback for the server's threshold first.
int32_t LogLeveled(uint32_t source, host::HostCallback callback, uint32_t level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace ipPlugin
