// The plug-in manager: the queue of server requests, the device table, the HTTP request
// executor, and the single I/O service loop run on the server's Read thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "ipcam/DelayedExecution.h"
#include "ipcam/HttpRequestExecutor.h"
#include "ipcam/XmlFileSaver.h"
#include "platform/io/DescriptorSet.h"
#include "platform/ptypes/ptypes.h"
#include "plugin/DescriptorLimit.h"
#include "plugin/IpDevice.h"
#include "plugin/PluginInstance.h"

namespace ipcam {
class CXmlDocument;
}

class ipManager : public pt::msgqueue {
public:
    static constexpr int kQueueLimit = 5000;
    static constexpr int kStallCount = 4000;
    static constexpr int kDeviceSlots = 256;

    // The plug-in's own: the process-wide identity and scheduler, the libcurl executor.
    ipManager();
    // For tests: any identity, scheduler and executor (the executor may be null).
    ipManager(ipPluginInstance& identity, ipcam::IDelayedExecution& scheduler,
              std::unique_ptr<ipcam::IHttpRequestExecutor> executor);
    ~ipManager() override;

    // Runs on the server's thread that calls Open.
    void Open();
    // Sets the stop flag; the loop ends after its current pass.
    void Close();
    // The loop; returns when a pass ends with the stop flag set.
    void RunServiceLoop();
    // One pass after the queue; returns the nanoseconds spent waiting: inside the poll, or
    // asleep when nothing is watched or after a poll error.
    int64_t SelectStep();

    void RouteToDevice(const void* data, uint32_t length, uint32_t address);

    // Posts a server request; false (the message deleted) once the loop has ended.
    bool Post(pt::message* message);
    bool HasLoopEnded() const { return m_loopEnded.load(); }
    bool IsRunning() const { return m_running.load(); }
    bool IsStopping() const { return m_stop.load(); }

    ipcam::IHttpRequestExecutor* GetExecutor() const { return m_executor.get(); }
    ipPluginInstance& Identity() const { return m_identity; }
    ipcam::IDelayedExecution& Scheduler() const { return m_scheduler; }

    ipDevice* GetDevice(int number) const;

    // Host documents.
    // fromFile: the saved file rather than a server document.
    void ParseConfiguration(ipcam::CXmlDocument& document, bool fromFile);
    void ParseWrite(ipcam::CXmlDocument& document);
    // Sends the description; its file is saved shortly after on the saver's thread.
    void SendDeviceDescription();
    // Returns once the descriptions sent so far are saved.
    void WaitForSavedDescription();

protected:
    void msghandler(pt::message& message) override;

    // Seams for tests: the steady clock in nanoseconds and the loop's sleep.
    virtual int64_t SteadyNowNs();
    virtual void SleepMs(unsigned milliseconds);

    std::array<std::unique_ptr<ipDevice>, kDeviceSlots> m_devices;

private:
    struct LoopFigures;

    bool PerformAll(DescriptorSet* read, DescriptorSet* write, DescriptorSet* except);
    // Sends the description after a change; else frees descriptions already saved.
    void SendOrTidyDescription(bool changed);
    void Tick();
    void WaitForFirstDue();
    void LogSelectError(int error);
    void ReportStatistics(int64_t passStart, LoopFigures& figures);
    void ReportTiming(int64_t passStart, int64_t selectNs, bool reportNow, LoopFigures& figures);

    ipPluginInstance& m_identity;
    ipcam::IDelayedExecution& m_scheduler;
    std::unique_ptr<ipcam::IHttpRequestExecutor> m_executor;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_loopEnded{false};
    bool m_hasDevices = false;
    int64_t m_lastFullRun = 0;
    std::map<int, int64_t> m_selectErrorLogged;  // error number -> time of its last line
    DescriptorLimitWatch m_descriptorLimit;
    XmlFileSaver m_savedDescription;  // the description's file, saved off the loop
    std::atomic<size_t> m_descriptionSize{0};  // of the last description sent (Open's thread too)
};
