// Status and event documents: connection states, motion, alarms and the HTTP scheme, sent to
// the server as class 4 documents. Times are Unix seconds, written as signed 32-bit decimals.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class TiXmlElement;

// Where a connection status applies.
struct StatusTarget {
    enum Kind : int32_t { Device = 0, Channel = 1, ContextChannel = 2 };
    int32_t kind = Device;
    int32_t device = 0;
    int32_t channel = 0;
    int32_t context = 0;
};

namespace ipPlugin {

// Wraps a copy of the Device element in the status frame and sends it.
void SendDeviceStatus(const TiXmlElement& device);

void ReportContextMotion(int device, int input, int stream, int motion, int64_t time, uint16_t milliseconds);
void ReportMotion(int device, int input, int motion, int64_t time, uint16_t milliseconds);
void ReportVideoLoss(int device, int input, int loss, int64_t time, uint16_t milliseconds);
void ReportAudioChannelConnected(int device, int channel, int connected, int64_t time, uint16_t milliseconds);
void ReportChannelConnected(int device, int channel, int connected, int64_t time, uint16_t milliseconds);
void ReportContextChannelConnected(int device, int channel, int context, int connected, int64_t time,
                                   uint16_t milliseconds);
void ReportHttpStatus(int device, int scheme);
void ReportTransportStatus(int device, int value);

// Mode 0: Connected, Time, Milliseconds and Status; 1: Status only; 2: without Status.
void ReportStatus(int kind, int mode, int device, int channel, int context, int connected, int status,
                  int64_t time, uint16_t milliseconds);
// Mode 0 and mode 1 at the current time.
void ReportConnectionState(const StatusTarget& target, int status, int connected);
void ReportStatusCode(const StatusTarget& target, int status);

void ReportAlarmTrigger(int device, int number, bool isInput, int alarm, int64_t time, uint16_t milliseconds);
void ReportInputAlarm(int device, int number, int alarm, int64_t time, uint16_t milliseconds);
void ReportOutputAlarm(int device, int number, int alarm, int64_t time, uint16_t milliseconds);
void ReportAnalyticsAlarm(int device, int input, int rule, int alarm, int64_t time, uint16_t milliseconds);
void ReportAuxCommands(int device, int input, const std::vector<std::pair<std::string, std::string>>& commands);

}  // namespace ipPlugin
