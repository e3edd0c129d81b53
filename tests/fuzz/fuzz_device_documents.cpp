// libFuzzer target: server documents of any shape through the manager into real devices. The
// input is a configuration document and then a write document; every device it makes runs on a
// request runner that answers with a camera's replies (PTZ with presets, two alarm inputs, a
// relay), so that stream settings, PTZ, relay and record elements reach the code of a device
// that has connected.
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "DeviceRunner.h"
#include "DocumentRun.h"

namespace {

// The camera's replies by a piece of the request path (the first match wins); others get "OK".
const struct {
    const char* path;
    const char* body;
} kCamera[] = {
    {"action=getDeviceType", "type=RVK-SD-6C230\r\n"},
    {"action=getSoftwareVersion", "version=2.600.1 build:2024-01-20\r\n"},
    {"action=getVendor", "vendor=General\r\n"},
    {"name=RTSP", "table.RTSP.Port=8554\r\ntable.RTSP.Enable=true\r\n"},
    {"name=Network", "table.Network.eth0.PhysicalAddress=3c:ef:8c:70:00:01\r\n"},
    {"name=VideoStandard", "table.VideoStandard=PAL\r\n"},
    {"getCurrentProtocolCaps", "caps.PresetMax=64\r\ncaps.PanSpeedMax=8\r\ncaps.TiltSpeedMax=8\r\n"},
    {"name=NTP", "table.NTP.Address=127.0.0.1\r\ntable.NTP.Enable=true\r\ntable.NTP.TimeZone=0\r\n"},
    {"name=MaxExtraStream", "table.MaxExtraStream=1\r\n"},
    {"name=Encode",
     "table.Encode[0].MainFormat[0].VideoEnable=true\r\ntable.Encode[0].MainFormat[0].Video.Compression=H.265\r\n"
     "table.Encode[0].MainFormat[0].Video.Width=1280\r\ntable.Encode[0].MainFormat[0].Video.Height=720\r\n"
     "table.Encode[0].MainFormat[0].Video.FPS=25\r\ntable.Encode[0].MainFormat[0].Video.BitRate=1536\r\n"
     "table.Encode[0].MainFormat[0].AudioEnable=true\r\ntable.Encode[0].MainFormat[0].Audio.Compression=AAC\r\n"
     "table.Encode[0].ExtraFormat[0].VideoEnable=true\r\ntable.Encode[0].ExtraFormat[0].Video.Compression=H.264\r\n"
     "table.Encode[0].ExtraFormat[0].Video.Width=640\r\ntable.Encode[0].ExtraFormat[0].Video.Height=360\r\n"},
    {"alarm.cgi?action=getInSlots", "result=2\r\n"},
    {"alarm.cgi?action=getOutSlots", "result=1\r\n"},
    {"alarm.cgi?action=getInStates", "result=1\r\n"},
    {"alarm.cgi?action=getOutStates", "result=0\r\n"},
    {"name=MotionDetect", "table.MotionDetect[0].Enable=true\r\ntable.MotionDetect[0].Level=3\r\n"},
};

std::string CameraReply(const std::string& path)
{
    for (const auto& reply : kCamera)
        if (path.find(reply.path) != std::string::npos) return reply.body;
    return "OK\r\n";
}

// Answers what a device has asked for, lists it submits on the way included; bounded, since a
// document may keep a device asking.
void AnswerAll(fuzzdevice::Runner& runner)
{
    for (int guard = 0; runner.busy && guard < 200; ++guard) {
        const fuzzdevice::Runner::List& list = runner.lists.back();
        size_t at = 0;
        while (at < list.answered.size() && list.answered[at]) ++at;
        if (at == list.answered.size()) return;
        const std::string path = list.requests[at].path;
        runner.Answer(path, CameraReply(path));
    }
}

class DeviceIdentity : public TestIdentity {
public:
    ipDevice* CreateDevice(int number) override
    {
        runners.emplace_back();
        fuzzdevice::Runner& runner = runners.back();
        numbers.push_back(number);
        return fuzzdevice::MakeDevice(runner, number).release();
    }
    // Outlive the devices, which hold them; the devices are the manager's (a document may delete one).
    std::list<fuzzdevice::Runner> runners;
    std::list<int> numbers;
};

void PassAll(TestManager& manager, const std::list<int>& numbers)
{
    for (int number : numbers)
        if (auto* device = dynamic_cast<CDevice*>(manager.GetDevice(number))) fuzzdevice::Pass(*device);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static DeviceIdentity identity;
    static FakeScheduler scheduler;
    static const bool ready = (identity.configFile = FuzzConfigFile(), true);
    (void)ready;
    auto answer = [](TestManager&) {
        for (auto& runner : identity.runners) AnswerAll(runner);
    };
    RunDocuments(identity, scheduler, data, size, answer, [&answer](TestManager& manager) {
        PassAll(manager, identity.numbers);
        answer(manager);
        PassAll(manager, identity.numbers);
    });
    identity.numbers.clear();
    identity.runners.clear();
    return 0;
}
