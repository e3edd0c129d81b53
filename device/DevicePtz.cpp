// PTZ: the server's opcodes, the continuous-move command, presets, alarm presets and the tour.
#include <tinyxml.h>

#include <algorithm>
#include <optional>

#include "device/Device.h"
#include "device/Input.h"
#include "device/PtzCommand.h"
#include "ipcam/NumberParsing.h"
#include "plugin/HostMessages.h"

namespace {

// Matched against the Opcode attribute of the server's command elements, so the numbers belong to
// that protocol and cannot be renumbered here.
constexpr int32_t kOpZoomTele = 17;
constexpr int32_t kOpZoomWide = 18;
constexpr int32_t kOpZoomStop = 31;
constexpr int32_t kOpPanStop = 32;
constexpr int32_t kOpPanLeft = 33;
constexpr int32_t kOpPanRight = 34;
constexpr int32_t kOpTiltDown = 52;
constexpr int32_t kOpTiltUp = 53;
constexpr int32_t kOpTiltStop = 54;
constexpr int32_t kOpSetPreset = 58;
constexpr int32_t kOpClearPreset = 59;
constexpr int32_t kOpGotoPreset = 60;

// TinyXML reports a missing attribute and a non-numeric one with different codes. Both come out as
// false here, and value then keeps what the caller put in it.
bool IntAttribute(const TiXmlElement& element, const char* name, int& value)
{
    return element.QueryIntAttribute(name, &value) == TIXML_SUCCESS;
}

// Pan and tilt take the parameter itself, 0 meaning the slowest speed.
int32_t AtLeastOne(int32_t parameter) { return parameter == 0 ? 1 : parameter; }

// The preset number travels in arg2 and the other arguments stay 0. Preset 3 on channel 0 with
// code GotoPreset gives
// "ptz.cgi?action=start&channel=0&code=GotoPreset&arg1=0&arg2=3&arg3=0&arg4=0".
std::string PresetPath(const char* code, int32_t preset, uint32_t channel)
{
    return "ptz.cgi?action=start&channel=" + std::to_string(channel) + "&code=" + code + "&arg1=0&arg2=" +
           std::to_string(preset) + "&arg3=0&arg4=0";
}

}  // namespace

std::string CInput::BuildPtzMoveCommand(const int32_t speeds[kPtzAxes])
{
    // The leading :: is required: inside the class the plain name finds this member, not the free
    // function that builds the text.
    return ::BuildPtzMoveCommand(static_cast<uint32_t>(m_number), m_lastPtzCode, speeds);
}

void CDevice::ApplyPtzCommand(CInput* input, const TiXmlElement& element)
{
    if (input == nullptr || !m_ptzSupported || !m_ptzEnabled) {
        ipPlugin::Log(LogNotice, "%s - ptz not supported and/or enabled", m_endpoint.address.c_str());
        return;
    }
    int opcode = 0;
    std::optional<int32_t> parameter = PtzParameter(element.Attribute("Parm"));
    // Without a readable opcode and a usable parameter the command is dropped before any PTZ state
    // changes.
    if (!IntAttribute(element, "Opcode", opcode) || !parameter) return;

    int64_t time = 0;
    int action = 0;
    int alarm = 0;
    // A goto that also carries Time, Action and Alarm is an alarm preset: it is only stored here,
    // and CheckAlarmPreset moves the camera later. If one of the three is missing, the goto runs
    // at once like the other opcodes.
    if (opcode == kOpGotoPreset && TryParseInt64CStr(time, element.Attribute("Time")) &&
        IntAttribute(element, "Action", action) && IntAttribute(element, "Alarm", alarm)) {
        // Held while the alarm lasts; an ending command gives the time it ends.
        AlarmPresetEntry entry(alarm == 0 ? time : 0);
        entry.preset = *parameter;
        // Keyed by action, so the ending command replaces the entry its start made. Action 7 with
        // Alarm 1 stores end time 0; action 7 with Alarm 0 and Time 1060 then stores 1060, and
        // ExpireAlarmPresets removes it from 1060 on.
        input->alarmPresets.insert_or_assign(action, entry);
        return;
    }
    ApplyPtzOpcode(*input, opcode, *parameter);
    // Restarts the idle wait that StepTour and CheckAlarmPreset measure, so automatic moves hold
    // back after an operator's command.
    input->ptz.lastActivity = Now();
    input->ptz.moving = opcode != kOpZoomStop && opcode != kOpPanStop && opcode != kOpTiltStop && opcode != kOpGotoPreset;
    // Any command but a goto forgets the preset, so CheckAlarmPreset no longer believes the camera
    // is already there.
    input->ptz.currentPreset = opcode == kOpGotoPreset ? *parameter : 0;
}

// Move opcodes only record a wanted speed per axis, with the sign giving the direction; CheckPTZ
// sends them later, all axes in one request. Preset opcodes send their request at once.
void CDevice::ApplyPtzOpcode(CInput& input, int32_t opcode, int32_t parameter)
{
    int32_t* speeds = input.requestedSpeeds;
    const uint32_t channel = static_cast<uint32_t>(input.Number());
    switch (opcode) {
    // Zoom shifts the parameter by one, so 0 gives speed 1 and 4 gives 5, whereas pan and tilt
    // turn 0 into 1 and leave 4 as 4. Either way a move never yields 0, which stands for a stopped
    // axis.
    case kOpZoomTele: speeds[kPtzZoom] = parameter + 1; break;
    case kOpZoomWide: speeds[kPtzZoom] = -(parameter + 1); break;
    case kOpZoomStop: speeds[kPtzZoom] = 0; break;
    case kOpPanStop: speeds[kPtzPan] = 0; break;
    case kOpPanLeft: speeds[kPtzPan] = -AtLeastOne(parameter); break;
    case kOpPanRight: speeds[kPtzPan] = AtLeastOne(parameter); break;
    case kOpTiltDown: speeds[kPtzTilt] = -AtLeastOne(parameter); break;
    case kOpTiltUp: speeds[kPtzTilt] = AtLeastOne(parameter); break;
    case kOpTiltStop: speeds[kPtzTilt] = 0; break;
    case kOpSetPreset: SetPTZPreset(parameter, channel); break;
    case kOpClearPreset: ClearPTZPreset(parameter, channel); break;
    case kOpGotoPreset: GotoPTZPreset(parameter, channel); break;
    default: break;
    }
}

void CDevice::RunPtzWork(int64_t now, bool idle)
{
    for (int number = 0; number < m_videoInputs; ++number) {
        CInput* input = GetOrCreateInput(number);
        if (input == nullptr) continue;
        // The short circuit sets the priority: a changed operator speed first, then an alarm
        // preset, then the tour, with at most one of them sending for an input in a pass. Expiry
        // runs even when the device is not idle.
        if (idle && !CheckPTZ(*input) && !CheckAlarmPreset(*input, now)) StepTour(*input, now);
        ExpireAlarmPresets(*input, now);
    }
}

bool CDevice::CheckPTZ(CInput& input)
{
    int32_t* requested = input.requestedSpeeds;
    int32_t* sent = input.sentSpeeds;
    // Compares wanted with last sent speeds, so several commands between two passes collapse into
    // one request. A pan that starts and stops before the next pass sends nothing.
    if (std::equal(requested, requested + kPtzAxes, sent)) return false;
    // Recorded before the request goes out, so the next pass sees no difference and does not send
    // the same move again.
    std::copy(requested, requested + kPtzAxes, sent);
    std::string path = input.BuildPtzMoveCommand(sent);
    input.ptz.moving = sent[kPtzPan] != 0 || sent[kPtzTilt] != 0 || sent[kPtzZoom] != 0;
    SendSetConfigRequest(path, m_errorLogger, "CheckPTZ", {});
    return true;
}

bool CDevice::CheckAlarmPreset(CInput& input, int64_t now)
{
    if (input.alarmPresets.empty()) {
        // The last alarm preset has gone, which lets StepTour move the camera again.
        input.ptz.atAlarmPreset = false;
        return false;
    }
    if (input.ptz.moving) return false;
    // Once the camera has been sent to an alarm preset, an operator may steer away for a while.
    // With tourIdle 30 and a stop command at 100, the preset is not recalled before 130.
    if (input.ptz.atAlarmPreset && now - input.ptz.lastActivity < input.tourIdle) return false;
    // The map is ordered by action, so with several alarms active the lowest action number wins.
    const int32_t preset = input.alarmPresets.begin()->second.preset;
    if (input.ptz.currentPreset == preset) return false;
    input.ptz.currentPreset = preset;
    ipPlugin::Log(LogInfo, "%s alarm preset %d", m_endpoint.address.c_str(), preset);
    GotoPTZPreset(preset, static_cast<uint32_t>(input.Number()));
    input.ptz.atAlarmPreset = true;
    input.ptz.lastActivity = now;
    return true;
}

bool CDevice::StepTour(CInput& input, int64_t now)
{
    if (input.ptz.moving || input.ptz.atAlarmPreset) return false;
    if (input.tourEnabled == 0 || now - input.lastTourStep < input.tourDwell ||
        now - input.ptz.lastActivity < input.tourIdle)
        return false;
    if (m_presetMaximum == 0) return false;
    // Widened to 64 bits so that adding 1 cannot overflow. With a maximum of 8, position 6 leads
    // to 7 and position 7 wraps to 0.
    const int32_t next = static_cast<int32_t>((static_cast<int64_t>(input.tourPosition) + 1) % m_presetMaximum);
    input.tourPosition = next;
    if (next < 0 || static_cast<size_t>(next) >= input.tourList.size()) return false;
    const int32_t preset = input.tourList[static_cast<size_t>(next)];
    // The position has already advanced but lastTourStep has not, so an empty slot costs no dwell
    // time. With the list 5, 0, 9, the pass that meets the 0 sends nothing and the next idle pass
    // goes to 9.
    if (preset == 0) return false;
    input.ptz.currentPreset = preset;
    ipPlugin::Log(LogInfo, "%s tour position %d", m_endpoint.address.c_str(), next);
    GotoPTZPreset(preset, static_cast<uint32_t>(input.Number()));
    input.lastTourStep = now;
    return true;
}

void CDevice::ExpireAlarmPresets(CInput& input, int64_t now)
{
    for (auto entry = input.alarmPresets.begin(); entry != input.alarmPresets.end();) {
        if (entry->second.endTime == 0 || entry->second.endTime > now) {
            ++entry;
            continue;
        }
        // No longer counted as standing at this preset, so a later alarm with the same number
        // sends the camera there again.
        if (input.ptz.currentPreset == entry->second.preset) input.ptz.currentPreset = -1;
        // erase returns the following entry, which keeps the loop valid while it removes elements.
        entry = input.alarmPresets.erase(entry);
    }
}

// Storing and clearing presets are server commands: they never join the connect-time list.
void CDevice::SetPTZPreset(int32_t preset, uint32_t channel)
{
    SendCommandRequest(PresetPath("SetPreset", preset, channel), Handler(&CDevice::MarkChanged), "SetPTZPreset");
}

void CDevice::ClearPTZPreset(int32_t preset, uint32_t channel)
{
    SendCommandRequest(PresetPath("ClearPreset", preset, channel), Handler(&CDevice::MarkChanged),
                       "ClearPTZPreset");
}

void CDevice::GotoPTZPreset(int32_t preset, uint32_t channel)
{
    SendSetConfigRequest(PresetPath("GotoPreset", preset, channel), m_errorLogger, "GotoPTZPreset", {});
}
