// Stand-ins for the loop's collaborators: an identity, devices and a scheduler that record
// what the manager asks of them, and a manager with a manual clock.
#pragma once

#include <tinyxml.h>

#include <errno.h>

#include <functional>
#include <string>
#include <vector>

#include "ipcam/DelayedExecution.h"
#include "plugin/IpDevice.h"
#include "plugin/Manager.h"
#include "plugin/PluginInstance.h"
#include "TempDir.h"

// Each call is counted or stored, and the answers come from public fields a test may set
// beforehand. The defaults describe an idle device: no descriptor (-1), no work done by Perform,
// and a configuration that is accepted.
class FakeDevice : public ipDevice {
public:
    explicit FakeDevice(int number) : number(number) {}
    int FdSet(DescriptorSet*, DescriptorSet*, DescriptorSet*) override
    {
        // The sets are left untouched and only the number is handed back. With fd set to 7 the
        // caller gets 7 as this device's highest descriptor, yet no bit is set in its sets.
        ++fdSets;
        return fd;
    }
    bool Perform(DescriptorSet*, DescriptorSet*, DescriptorSet*) override
    {
        ++performs;
        return performResult;
    }
    void Tick(int64_t s, uint16_t) override
    {
        ++ticks;
        lastTickSeconds = s;
        // The hook runs last, so it already sees its own tick in ticks and lastTickSeconds. It may
        // be empty, and calling an empty std::function would throw.
        if (onTick) onTick();
    }
    ipcam::XmlNode* Describe(ipcam::XmlNode* devices) override
    {
        ipcam::XmlNode* element = devices->LinkEndChild(devices->Make("Device"));
        element->SetAttribute("Number", number);
        return element;
    }
    bool Configure(TiXmlElement* element, int flag) override
    {
        configureFlags.push_back(flag);
        // TinyXML gives null for a missing attribute, and then the address from an earlier call
        // stays. The flag and the address are kept even when configureResult makes the call fail.
        const char* address = element->Attribute("ipAddress");
        if (address) this->address = address;
        return configureResult;
    }
    void Command(TiXmlElement*) override { ++commands; }
    void WebServices(TiXmlElement*) override { ++webServices; }
    void OnBinaryMessage(const void* data, uint32_t length, uint8_t channel) override
    {
        // The explicit length copies the bytes, embedded zeros included, so the record outlives
        // the caller's buffer.
        binary.emplace_back(static_cast<const char*>(data), length);
        binaryChannel = channel;
    }
    void SetNTPAddress() override { ++ntpChanges; }
    void WriteCredentials(ipcam::XmlNode* element) override { element->SetAttribute("Credentials", "stored"); }

    int number;
    int fd = -1;
    bool performResult = false;
    bool configureResult = true;
    int fdSets = 0, performs = 0, ticks = 0, commands = 0, webServices = 0, ntpChanges = 0;
    int64_t lastTickSeconds = 0;
    std::vector<int> configureFlags;
    std::string address;
    std::vector<std::string> binary;
    int binaryChannel = -1;
    std::function<void()> onTick;
};

class TestIdentity : public ipPluginInstance {
public:
    uint32_t GetId() override { return 0x490000; }
    std::string GetModuleName() override { return "RavikPI"; }
    std::string GetDescription() override { return "Ravik"; }
    std::string GetConfigFileName() override { return configFile; }
    uint32_t GetLoadInfo1() override { return 0x01000068; }
    uint32_t GetLoadInfo2() override { return 0x01000080; }
    uint32_t GetLoadInfo3() override { return 0x02000010; }
    ipDevice* CreateDevice(int number) override
    {
        auto* device = new FakeDevice(number);
        // This list only observes: nothing here deletes the devices or erases an entry when its
        // device is destroyed, so a pointer must not be followed after that.
        created.push_back(device);
        return device;
    }
    int32_t GetDefaultPort() override { return 80; }
    std::string GetDefaultUsername() override { return "admin"; }
    std::string GetDefaultPassword() override { return "secret"; }
    int32_t GetHttpConfigOption() override { return httpOption; }
    int32_t Select(int, DescriptorSet*, DescriptorSet*, DescriptorSet*) override
    {
        ++selects;
        // The hook runs before selectResult and selectErrno are read, so it can change the outcome
        // of the very call it is in. errno is written after the hook, which keeps the hook's own
        // library calls from overwriting it.
        if (onSelect) onSelect();
        if (selectResult < 0) errno = selectErrno;
        return selectResult;
    }
    void OnDeviceRemoved(int number) override { removed.push_back(number); }

    // The saved configuration lives in a directory of the identity's own.
    TempDir directory{"ravik-loop"};
    // Members are initialised in declaration order, so this must stay below directory, whose path
    // it uses.
    std::string configFile = directory.File("ravikIpPI.xml");
    int httpOption = 2;
    int selectResult = 0;
    int selectErrno = 0;
    int selects = 0;
    std::function<void()> onSelect;
    std::vector<FakeDevice*> created;
    std::vector<int> removed;
};

// Tasks are dropped, neither stored nor run, and the scheduling calls that return a number answer
// -1. What remains is the order of the running and clearing calls, kept as words in calls, so a
// test can compare a whole pass with a list such as "posted", "all".
class FakeScheduler : public ipcam::IDelayedExecution {
public:
    // The limit goes into the same stats that GetStats returns, so setting it is visible through
    // the interface too.
    void SetLimit(unsigned, unsigned limit) override { stats.limit = limit; }
    int ScheduleIn(uint32_t, ipcam::Task) override { return -1; }
    int ScheduleNow(ipcam::Task) override { return -1; }
    int ScheduleAfter(ipcam::SteadyDuration, ipcam::Task) override { return -1; }
    int ScheduleAt(ipcam::SteadyTime, ipcam::Task) override { return -1; }
    void RunFirstDue() override { calls.push_back("first"); }
    void RunAllDue() override { calls.push_back("all"); }
    void Cancel(int) override {}
    ipcam::SteadyTime Now() override { return ipcam::SteadyTime{}; }
    ipcam::SchedulerStats GetStats() override { return stats; }
    bool HasWaiting() override { return waiting; }
    void Post(ipcam::PostedTask) override {}
    bool RunPosted() override
    {
        calls.push_back("posted");
        return postedResult;
    }
    ipcam::SteadyDuration TimeUntilFirstDue() override { return untilDue; }
    void Clear() override { calls.push_back("clear"); }

    std::vector<std::string> calls;
    bool waiting = false;
    bool postedResult = false;
    ipcam::SteadyDuration untilDue{-1};
    ipcam::SchedulerStats stats;
};

// Reports no descriptors and no work, and keeps each pair given to SetLimits in call order.
class FakeExecutor : public ipcam::IHttpRequestExecutor {
public:
    bool Perform(DescriptorSet*, DescriptorSet*, DescriptorSet*) override { return false; }
    int FdSet(DescriptorSet*, DescriptorSet*, DescriptorSet*) override { return -1; }
    bool PerformReady(DescriptorSet*, DescriptorSet*, DescriptorSet*) override { return false; }
    void SetLimits(int initialSlots, unsigned limit) override
    {
        limits.emplace_back(initialSlots, limit);
    }
    void GetStats(ipcam::HttpExecutorStats& stats) override { stats = this->stats; }
    void SetLogger(std::function<void(const std::string&)> logger) override { this->logger = std::move(logger); }

    std::vector<std::pair<int, unsigned>> limits;
    ipcam::HttpExecutorStats stats;
    std::function<void(const std::string&)> logger;
};

class TestManager : public ipManager {
public:
    TestManager(ipPluginInstance& identity, ipcam::IDelayedExecution& scheduler,
                std::unique_ptr<ipcam::IHttpRequestExecutor> executor = nullptr)
        : ipManager(identity, scheduler, std::move(executor))
    {
    }
    FakeDevice& AddDevice(int number)
    {
        auto* device = new FakeDevice(number);
        // Device numbers start at 1 and slots at 0, so device 3 sits in slot 2; the number is not
        // checked. The slot owns the device and destroys the one it held before, so the returned
        // reference lasts as long as the slot keeps it. The identity's CreateDevice is bypassed,
        // so its created list does not grow.
        m_devices[number - 1].reset(device);
        return *device;
    }
    using ipManager::processmsgs;

    int64_t clockNs = 1'000'000'000;
    int64_t stepNs = 0;  // added on every clock read
    std::vector<unsigned> sleeps;

protected:
    // The step is added before the value is returned: with stepNs at 5 the first read gives
    // 1,000,000,005. With the default of 0, time stands still between sleeps.
    int64_t SteadyNowNs() override { return clockNs += stepNs; }
    void SleepMs(unsigned ms) override
    {
        sleeps.push_back(ms);
        // Nothing waits; the clock jumps ahead instead. The cast comes before the multiplication
        // because 5000 ms is already 5,000,000,000 ns, more than 32 bits hold.
        clockNs += int64_t(ms) * 1000000;
    }
};
