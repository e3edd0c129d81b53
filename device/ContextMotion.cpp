// The main stream's motion detection and privacy cover: the camera's motion grid read into the
// mask and the server's mask written back, the camera-add defaults, and the privacy rectangle
// between picture pixels and the camera's scale, mirrored with the picture.
#include <algorithm>

#include "device/Context.h"
#include "device/Device.h"
#include "device/CgiValues.h"
#include "device/MotionMask.h"
#include "device/RavikIpStreamSettings.h"
#include "device/SixBitText.h"
#include "ipcam/NumberParsing.h"
#include "plugin/HostMessages.h"

namespace {

constexpr const char* kSetConfig = "configManager.cgi?action=setConfig";

// A camera number as the camera means it: unreadable text counts as 0.
int64_t CameraNumber(const std::string& text)
{
    int64_t value = 0;
    return TryParseInt64(value, text) ? value : 0;
}

enum { kLeft, kTop, kWidth, kHeight, kSavedLeft, kSavedTop, kSavedWidth, kSavedHeight };

}  // namespace

void CContext::SetMotionState(bool motion) { m_motionActive = motion; }

std::string CContext::MotionRegionKey() const { return MotionRegionKeyFor(m_vendor, m_device.Firmware()); }

int32_t CContext::DescribedSensitivity() const { return std::clamp(m_motionSensitivity, 1, 10); }

void CContext::SetMotionSensitivity(int32_t sensitivity) { m_motionSensitivity = std::clamp(sensitivity, 1, 10); }

std::string CContext::MotionRowClauses(const std::array<int64_t, kMotionRows>& rows) const
{
    const std::string prefix = "&MotionDetect[" + std::to_string(InputNumber()) + MotionRegionKey();
    std::string clauses;
    for (int row = 0; row < kMotionRows; ++row)
        clauses += prefix + std::to_string(row) + "]=" + std::to_string(rows[row]);
    return clauses;
}

bool CContext::ParseMotionDetectionConfiguration(CgiReplyMap& reply, bool /*motionEnabled*/)
{
    if (StreamIndex() != 0) return false;
    const std::string input = std::to_string(InputNumber());
    const std::string motion = "MotionDetect[" + input + "].";
    if (const std::string* enable = CgiValue(reply, "table." + motion + "Enable");
        enable != nullptr && enable->find("true") == std::string::npos)
        m_device.SendSetConfigRequest(std::string(kSetConfig) + "&" + motion + "Enable=true", m_device.ErrorLogger(),
                                      "EnableMotion", nullptr);

    bool changed = false;
    if (const std::string* level = CgiValue(reply, "table." + motion + "Level")) {
        // Of the server values the camera's level stands for, the one the server last asked for
        // wins over the first (a reply read before the server's level reached the camera changes
        // the stored one).
        const std::vector<int32_t> candidates = SensitivityCandidates(CameraNumber(*level));
        const auto among = [&candidates](int32_t value) {
            return std::find(candidates.begin(), candidates.end(), value) != candidates.end();
        };
        if (!candidates.empty() && !among(m_motionSensitivity)) {
            m_motionSensitivity = among(m_requestedSensitivity) ? m_requestedSensitivity : candidates.front();
            changed = true;
        }
    }

    // The camera detects around the clock; the server decides what to record.
    std::string schedule;
    for (int section = 0; section < 8; ++section) {
        const std::string key = motion + "EventHandler.TimeSection[" + std::to_string(section) + "][0]";
        const std::string* value = CgiValue(reply, "table." + key);
        if (value != nullptr && value->find("1 00:00:00-23:59:59") == std::string::npos)
            schedule += "&" + key + "=1%2000:00:00-23:59:59";
    }
    if (!schedule.empty())
        m_device.SendSetConfigRequest(kSetConfig + schedule, m_device.ErrorLogger(), "SetMotionSchedule", nullptr);

    // Each row keeps its place: a row the reply lacks is empty when others are present, and only a
    // row's 22 cells enter the mask.
    const std::string rowKey = "table.MotionDetect[" + input + MotionRegionKey();
    std::array<const std::string*, kMotionRows> rows{};
    bool anyRow = false;
    bool custom = false;
    for (int row = 0; row < kMotionRows; ++row) {
        rows[row] = CgiValue(reply, rowKey + std::to_string(row) + "]");
        if (rows[row] == nullptr) continue;
        anyRow = true;
        custom |= (CameraNumber(*rows[row]) & kMotionRowCells) >= 1;
    }
    m_motionMask.clear();
    std::string bits;
    for (int row = 0; anyRow && row < kMotionRows; ++row) {
        std::string text;
        if (rows[row] != nullptr) {
            const int64_t value = CameraNumber(*rows[row]);
            if (value >= 1) AppendBinaryLsbFirst(text, value & kMotionRowCells);
            text.resize(kMotionColumns, '0');
            text += "11";
        } else {
            text.assign(kMotionColumns + 2, '0');
        }
        bits += text;
    }
    SetMotionMaskBits(bits);
    if (!m_waitingMask.empty()) {
        m_motionMask.swap(m_waitingMask);
        m_waitingMask.clear();
        SendMotionMask();
        return true;
    }

    if (m_device.TakeCameraAdd()) {
        if (!custom) {
            ipPlugin::Log(LogWarn, "%s: (%s) Camera Add: Creating default motion mask over entire area. ",
                          m_cameraHost.c_str(), m_name.c_str());
            SetDefaultMotionMask();
            // Read again once the camera holds the default mask and level.
            IStreamDevice& device = m_device;
            m_device.SendSetConfigRequest(std::string(kSetConfig) + "&MotionDetect[" + input + "].Level=4",
                                          m_device.ErrorLogger(), "SetMotionSensitivity",
                                          [&device] { device.GetMotionDetectionConfiguration(); });
            return false;
        }
        ipPlugin::Log(LogWarn, "%s: (%s) Camera Add: Using pre-defined custom motion mask. ", m_cameraHost.c_str(),
                      m_name.c_str());
    }
    return changed || !m_motionMask.empty();
}

void CContext::SetMotionMaskBits(const std::string& bits)
{
    for (size_t at = 0; at + 8 <= bits.size(); at += 8) {
        uint8_t byte = 0;
        for (size_t j = 0; j < 8; ++j)
            if (bits[at + j] == '1') byte |= static_cast<uint8_t>(0x80 >> j);
        m_motionMask.push_back(byte);
    }
}

bool CContext::SetMotionMaskText(const std::string& text)
{
    m_motionMask.clear();
    if (text.empty() || !IsSixBitText(text)) {
        ipPlugin::Log(LogNotice, "%s - Motion mask value is invalid", m_name.c_str());
        return false;
    }
    // The server's own mask replaces the defaults of a newly added camera.
    m_device.TakeCameraAdd();
    m_motionMask.assign(kMotionMaskBytes, 0);
    SixBitDecode(text.data(), text.size(), m_motionMask.data(), m_motionMask.size());
    // The row keys depend on the camera's firmware: before it is known the mask waits for the
    // camera's motion reply.
    m_waitingMask.clear();
    if (m_device.Firmware().empty())
        m_waitingMask = m_motionMask;
    else
        SendMotionMask();
    return true;
}

void CContext::SendMotionMask()
{
    IStreamDevice& device = m_device;
    m_device.SendSetConfigRequest(kSetConfig + MotionRowClauses(MotionRowValues(m_motionMask)),
                                  m_device.ErrorLogger(), "SetMotionMask",
                                  [&device] { device.GetMotionDetectionConfiguration(); });
}

void CContext::SetDefaultMotionMask()
{
    std::array<int64_t, kMotionRows> rows;
    rows.fill(kMotionRowCells);
    m_device.SendSetConfigRequest(kSetConfig + MotionRowClauses(rows), m_device.ErrorLogger(),
                                  "SetDefaultMotionMask", nullptr);
}

void CContext::SetPrivacyRectangle(int32_t left, int32_t top, int32_t width, int32_t height)
{
    // The server's rectangle is in picture coordinates: nothing mirrored is held any more.
    const int32_t rectangle[8] = {left, top, width, height, 0, 0, 0, 0};
    std::copy(std::begin(rectangle), std::end(rectangle), m_privacy);
    ForgetSavedPrivacy();
}

void CContext::ForgetSavedPrivacy()
{
    std::fill(m_privacy + kSavedLeft, m_privacy + kSavedHeight + 1, 0);
    m_privacySaved.fill(false);
}

void CContext::SavePrivacy(int index, int32_t value)
{
    m_privacy[kSavedLeft + index] = value;
    m_privacySaved[static_cast<size_t>(index)] = true;
}

void CContext::SetPrivacyCoordinates(int32_t left, int32_t top, int32_t width, int32_t height)
{
    if (m_maxWidth <= 0 || m_maxHeight <= 0) {
        ipPlugin::Log(LogError, "%s - Max width and/or Max height are not valid", m_name.c_str());
        return;
    }
    const std::array<int64_t, 4> corners = PrivacyToCamera(left, top, width, height, m_maxWidth, m_maxHeight);
    const std::string cover = "&VideoWidget[" + std::to_string(InputNumber()) + "].Covers[0].Rect[";
    std::string query = kSetConfig;
    for (size_t i = 0; i < corners.size(); ++i) query += cover + std::to_string(i) + "]=" + std::to_string(corners[i]);
    IStreamDevice& device = m_device;
    m_device.SendSetConfigRequest(query, m_device.ErrorLogger(), "SetPrivacyCoordinates",
                                  [&device] { device.GetPrivacyMaskConfiguration(); });
}

void CContext::ApplyMirrorToPrivacy(int32_t code)
{
    // A saved 0 is the picture's edge, not nothing saved.
    for (int i = kLeft; i <= kHeight; ++i)
        if (m_privacySaved[static_cast<size_t>(i)]) m_privacy[i] = m_privacy[kSavedLeft + i];
    // A cover without area is no cover, wherever the picture puts it.
    if (m_privacy[kWidth] <= 0 || m_privacy[kHeight] <= 0) code = 0;
    const auto mirrorTop = [this] {
        SavePrivacy(kTop, m_privacy[kTop]);
        m_privacy[kTop] = m_maxHeight - (m_privacy[kTop] + m_privacy[kHeight]);
    };
    const auto mirrorLeft = [this] {
        SavePrivacy(kLeft, m_privacy[kLeft]);
        m_privacy[kLeft] = m_maxWidth - (m_privacy[kLeft] + m_privacy[kWidth]);
    };
    switch (code) {
    case 1: mirrorLeft(); break;
    case 2: mirrorTop(); break;
    case 3:
        mirrorTop();
        mirrorLeft();
        break;
    default: ForgetSavedPrivacy();
    }
    SetPrivacyCoordinates(m_privacy[kLeft], m_privacy[kTop], m_privacy[kWidth], m_privacy[kHeight]);
}

int32_t CContext::PrivacyPicture(int index) const
{
    // Where the picture is mirrored the camera holds the mirrored rectangle; the server sees the
    // one it drew.
    return m_privacySaved[static_cast<size_t>(index)] ? m_privacy[kSavedLeft + index] : m_privacy[index];
}

bool CContext::ParsePrivacyMaskConfiguration(CgiReplyMap& reply, bool initialPhase)
{
    if (StreamIndex() != 0) return false;
    const std::string widget = "VideoWidget[" + std::to_string(InputNumber()) + "].Covers[";
    if (!initialPhase) {
        if (const std::string* blend = CgiValue(reply, "table." + widget + "0].EncodeBlend");
            blend != nullptr && blend->find("false") != std::string::npos)
            m_device.SendSetConfigRequest(std::string(kSetConfig) + "&" + widget + "0].EncodeBlend=true",
                                          m_device.ErrorLogger(), "EnablePrivacy", nullptr);
    } else {
        // Covers the camera has switched off are cleared, so that none comes back on by surprise.
        bool clearedFirst = false;
        for (int n = 0; n < 4; ++n) {
            const std::string cover = widget + std::to_string(n) + "]";
            const std::string* blend = CgiValue(reply, "table." + cover + ".EncodeBlend");
            if (blend == nullptr || *blend != "false") continue;
            std::string query = kSetConfig;
            for (int i = 0; i < 4; ++i) query += "&" + cover + ".Rect[" + std::to_string(i) + "]=0";
            m_device.SendSetConfigRequest(query, m_device.ErrorLogger(), "SetPrivacyCoordinates", nullptr);
            clearedFirst |= n == 0;
        }
        if (clearedFirst) return false;
    }

    std::array<int64_t, 4> rect{};
    for (size_t i = 0; i < rect.size(); ++i) {
        const std::string* value = CgiValue(reply, "table." + widget + "0].Rect[" + std::to_string(i) + "]");
        if (value == nullptr) {
            ipPlugin::Log(LogError, "%s - Could not parse privacy mask coordinates", m_name.c_str());
            ForgetSavedPrivacy();
            return false;
        }
        rect[i] = CameraNumber(*value);
    }
    const int32_t left = PrivacyToPixels(rect[0], m_maxWidth);
    const int32_t top = PrivacyToPixels(rect[1], m_maxHeight);
    const int32_t right = std::max(left, PrivacyToPixels(rect[2], m_maxWidth));
    const int32_t bottom = std::max(top, PrivacyToPixels(rect[3], m_maxHeight));
    m_privacy[kLeft] = left;
    m_privacy[kTop] = top;
    m_privacy[kWidth] = right - left;
    m_privacy[kHeight] = bottom - top;
    SaveMirroredPrivacy();
    return true;
}

void CContext::SaveMirroredPrivacy()
{
    ForgetSavedPrivacy();
    const int32_t right = m_privacy[kLeft] + m_privacy[kWidth], bottom = m_privacy[kTop] + m_privacy[kHeight];
    if (m_privacy[kLeft] == 0 && m_privacy[kTop] == 0 && right == 0 && bottom == 0) return;
    if (m_rotation == 180 || m_mirror == 3) SavePrivacy(kTop, m_maxHeight - bottom);
    if (m_mirror == 1 || m_mirror == 3) SavePrivacy(kLeft, m_maxWidth - right);
}
