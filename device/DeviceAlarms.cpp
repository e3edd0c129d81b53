// Alarm-input and relay-output records, their connect-time requests, and the camera's NTP source.
#include <list>

#include "device/CgiValues.h"
#include "device/Device.h"
#include "device/Event.h"
#include "platform/ptypes/ptypes.h"
#include "plugin/HostMessages.h"
#include "plugin/PluginInstance.h"
#include "plugin/StatusDocuments.h"

// Keeps a record per alarm input and relay output, updates them from camera replies and event
// texts, and reports alarm changes to the host. The slot-count replies size the records first and
// then queue the state requests that fill in current levels. GetInputRecord and GetOutputRecord do
// the range check the other methods rely on. A relay command drives the relay away from its
// resting level and places a hold, and ExpireOutputHolds brings it back when no hold is left. The
// NTP methods compare the wanted address with the last one known for the camera and send a setting
// where they differ.
void CDevice::SetInputCount(int n)
{
    if (n < 1) return;
    m_alarmInputs = std::min(n, kMaxAlarmInputs);
    for (int i = 0; i < kMaxAlarmInputs; ++i) {
        if (i < m_alarmInputs && !m_inputRecords[i]) m_inputRecords[i] = std::make_unique<SAlarmInputRecord>(i);
        if (i >= m_alarmInputs) m_inputRecords[i].reset();
    }
}

void CDevice::SetOutputCount(int n)
{
    if (n < 1) return;
    // Records above a lowered count stay allocated, unlike those of inputs. GetOutputRecord hides
    // them, and a later larger count brings them back with their name and holds.
    m_relayOutputs = std::min(n, kMaxRelayOutputs);
    for (int i = 0; i < m_relayOutputs; ++i)
        if (!m_outputRecords[i]) m_outputRecords[i] = std::make_unique<SRelayOutputRecord>(i);
}

SAlarmInputRecord* CDevice::GetInputRecord(int n)
{
    // The bound is the current count, not the array size, so callers may pass a number straight
    // from a document or an event and need only test for null.
    return n >= 0 && n < m_alarmInputs ? m_inputRecords[n].get() : nullptr;
}

SRelayOutputRecord* CDevice::GetOutputRecord(int n)
{
    return n >= 0 && n < m_relayOutputs ? m_outputRecords[n].get() : nullptr;
}

void CDevice::ReportInputState(int n)
{
    SAlarmInputRecord* record = GetInputRecord(n);
    if (record == nullptr) return;
    bool alarm = record->InAlarm();
    // The stored state is what DrainAlarmInputs compares with, so it has to follow every report.
    // This method reports even when the state is unchanged.
    m_inputStates[n] = alarm;
    ipPlugin::ReportInputAlarm(m_number, n, alarm ? 1 : 0, Now(), 0);
}

void CDevice::GetInputTriggerState()
{
    QueueDiscovery("InputTriggerState");
    QueueDiscovery("GetInputTriggerConfig");
}

void CDevice::GetOutputAlarmConfig() { QueueDiscovery("GetOutputAlarmConfig"); }

void CDevice::UpdateOutputAlarm(int output, int value)
{
    // The level is inverted on the wire: value 0 goes out as Mode=1 and any other value as Mode=0.
    SendSetConfigRequest("configManager.cgi?action=setConfig&AlarmOut[" + std::to_string(output) +
                             "].Mode=" + (value == 0 ? "1" : "0"),
                         m_errorLogger, "UpdateOutputAlarm", {});
}

void CDevice::OnNumberOfInputTriggers(CgiReplyMap& reply)
{
    auto count = CgiIntValue(reply, "result");
    if (!count) return;
    SetInputCount(*count);
    // A count of zero leaves the earlier records in place, because SetInputCount ignores values
    // below 1, and asks for no states.
    if (*count != 0 && m_addStateRequests) GetInputTriggerState();
}

void CDevice::OnNumberOfOutputAlarms(CgiReplyMap& reply)
{
    auto count = CgiIntValue(reply, "result");
    if (!count) return;
    SetOutputCount(*count);
    if (*count != 0 && m_addStateRequests) GetOutputAlarmConfig();
}

void CDevice::OnInputTriggerState(CgiReplyMap& reply)
{
    auto value = CgiIntValue(reply, "result");
    if (!value) return;
    // A negative reply counts as no bits set. The position of a character in the text is the input
    // number.
    std::string digits = BitsToText(*value > 0 ? static_cast<uint32_t>(*value) : 0u);
    for (int i = static_cast<int>(digits.size()) - 1; i >= 0; --i) {
        SAlarmInputRecord* record = GetInputRecord(i);
        if (record == nullptr) continue;
        // The level must be stored before the report, since ReportInputState judges the record
        // again.
        record->current = digits[i] == '1' ? 1 : 0;
        ReportInputState(i);
    }
}

// Bit n of the result is the level of relay n.
void CDevice::OnOutputAlarmState(CgiReplyMap& reply)
{
    auto value = CgiIntValue(reply, "result");
    if (!value) return;
    const uint32_t bits = *value > 0 ? static_cast<uint32_t>(*value) : 0u;
    // With a reply of 5, binary 101, relays 0 and 2 get level 1 and relay 1 gets level 0.
    for (int n = 0; n < m_relayOutputs; ++n)
        if (SRelayOutputRecord* record = GetOutputRecord(n)) record->current = (bits >> n) & 1u;
}

void CDevice::ParseInputTriggerEnabledState(CgiReplyMap& reply)
{
    for (int i = 0; i < m_alarmInputs; ++i) {
        const std::string* enable = CgiValue(reply, "table.Alarm[" + std::to_string(i) + "].Enable");
        // A request goes out just for inputs the camera names as disabled; an absent key is left
        // alone.
        if (enable == nullptr || enable->find("false") == std::string::npos) continue;
        SendSetConfigRequest("configManager.cgi?action=setConfig&Alarm[" + std::to_string(i) + "].Enable=true",
                             m_errorLogger, "ParseInputTriggerEnabledState", {});
    }
}

// The server's NTP address; a device added after the server's global settings has not been
// told of it by SetNTPAddress, so the identity's value counts as wanted too.
std::string CDevice::WantedNtpAddress()
{
    if (!m_wantedNtpAddress.empty()) return m_wantedNtpAddress;
    if (!GetPluginInstance().m_ntpAddress.empty()) return GetPluginInstance().m_ntpAddress;
    return m_connection ? m_connection->LocalAddress() : std::string();
}

void CDevice::SetNTPAddress()
{
    m_wantedNtpAddress = GetPluginInstance().m_ntpAddress;
    if (m_wantedNtpAddress.empty() && m_connection) m_wantedNtpAddress = m_connection->LocalAddress();
    // A disabled device still remembers the wanted address, so ParseNTPConfiguration can compare
    // with it later.
    if (!m_enabled || m_wantedNtpAddress.empty() || m_wantedNtpAddress == m_cameraNtpAddress) return;
    // Taken as the camera's address before any answer, so that a repeated call sends nothing. The
    // next NTP reply replaces it with what the camera holds.
    m_cameraNtpAddress = m_wantedNtpAddress;
    SendSetConfigRequest("configManager.cgi?action=setConfig&NTP.Address=" + UrlEncode(m_wantedNtpAddress),
                         m_errorLogger, "SetNTPAddress", {});
}

void CDevice::ParseNTPConfiguration(CgiReplyMap& reply)
{
    // Must come before the address comparison below. The corrections are gathered into a single
    // setConfig request, sent if at least one applies.
    if (const std::string* address = CgiValue(reply, "table.NTP.Address")) m_cameraNtpAddress = *address;
    std::string query = "configManager.cgi?action=setConfig";
    bool send = false;
    const std::string* enable = CgiValue(reply, "table.NTP.Enable");
    if (enable != nullptr && enable->find("false") != std::string::npos) {
        query += "&NTP.Enable=true";
        send = true;
    }
    // Mode 0 moves the camera's zone to 0; the other mode, set in Configure for the "camera"
    // option, leaves it as it is.
    if (m_timeZoneMode == 0) {
        auto zone = CgiIntValue(reply, "table.NTP.TimeZone");
        if (zone && *zone != 0) {
            query += "&NTP.TimeZone=0";
            send = true;
        }
    }
    // An empty address is never sent: it would leave the camera without a clock source.
    std::string address = WantedNtpAddress();
    if (!address.empty() && address != m_cameraNtpAddress) {
        query += "&NTP.Address=" + UrlEncode(address);
        send = true;
    }
    if (send) SendSetConfigRequest(query, m_errorLogger, "ParseNTPConfiguration", {});
}

void CDevice::DrainAlarmInputs()
{
    if (!m_events) return;
    std::list<std::string> texts;
    m_events->DrainAlarmTexts(texts);
    int64_t now = Now();
    for (const std::string& text : texts) {
        std::vector<std::string> pieces;
        SplitLines(text, '-', pieces);
        // A text such as "3-Start" gives the pieces "3" and "Start"; any other number of pieces is
        // skipped.
        if (pieces.size() != 2) continue;
        int n = CgiInt(pieces[0]);
        SAlarmInputRecord* record = GetInputRecord(n);
        if (record == nullptr) continue;
        uint8_t start = pieces[1].find("Start") != std::string::npos ? 1 : 0;
        record->current = start;
        // Alarm means the level differs from rest. For normal 0, "3-Start" raises input 3; for
        // normal 1 the same text clears it. Repeats of a known state are not reported.
        if (start == record->normal) {
            if (m_inputStates[n]) {
                m_inputStates[n] = false;
                ipPlugin::ReportInputAlarm(m_number, n, 0, now, 0);
            }
        } else if (!m_inputStates[n]) {
            m_inputStates[n] = true;
            ipPlugin::ReportInputAlarm(m_number, n, 1, now, 0);
        }
    }
}

void CDevice::OutputCommand(int n, int64_t time, int32_t action, int32_t alarm)
{
    SRelayOutputRecord* record = GetOutputRecord(n);
    if (record == nullptr) return;
    if (alarm == 0) {
        // The end of an alarm does not switch the relay; it gives this action's hold an expiry
        // time for ExpireOutputHolds to act on.
        record->holds[action] = time;
        return;
    }
    record->current = record->normal ^ 1u;
    // -1 is not a valid ptypes time, so this hold cannot expire until a later command with alarm 0
    // replaces it with a real one.
    record->holds[action] = -1;
    UpdateOutputAlarm(n, record->current);
    ipPlugin::ReportOutputAlarm(m_number, n, 1, Now(), 0);
}

void CDevice::ExpireOutputHolds(int64_t now)
{
    for (int n = 0; n < m_relayOutputs; ++n) {
        SRelayOutputRecord* record = GetOutputRecord(n);
        if (record == nullptr || !record->Active()) continue;
        for (auto hold = record->holds.begin(); hold != record->holds.end(); ++hold) {
            if (pt::isvalid(hold->second) && hold->second <= now) {
                record->holds.erase(hold);
                // Erasing invalidates the iterator, so the loop has to stop here. One expired hold
                // per relay goes in each pass; a second waits for the next call.
                break;
            }
        }
        // Another action may still want the relay on. With holds {1: 500, 2: -1} and now 600,
        // action 1 is dropped and action 2 keeps the relay switched.
        if (!record->holds.empty()) continue;
        record->current = record->normal;
        UpdateOutputAlarm(n, record->normal);
        ipPlugin::ReportOutputAlarm(m_number, n, 0, now, 0);
    }
}
