// libFuzzer target: a hostile camera's CGI replies through a real device. The device is enabled
// (its discovery list waits), then records follow as [selector][16-bit length][body]. A selector
// below 0xF0 picks a row of kReplyPaths: the body answers the first waiting request whose path
// holds that text (the next one when none does). From 0xF0 on it picks a server document of
// kDocuments (the body is ignored), so that set requests, PTZ moves, presets and relay pulses wait
// for replies too. Answered lists complete as the runner's do; the device's pass runs after each
// record and its description now and then.
#include <cstddef>
#include <cstdint>
#include <string>

#include "DeviceRunner.h"
#include "FuzzInput.h"

namespace {

// The requests a camera answers, by their path after "cgi-bin/" (or a piece of it), the getters
// in the order discovery sends them; a new handler is reached by adding its request here and
// running tests/fuzz/make_seeds.py, which asks camera-sim every getter of this table.
const char* const kReplyPaths[] = {
    "",  // whichever request waits first
    "magicBox.cgi?action=getDeviceType",
    "magicBox.cgi?action=getSoftwareVersion",
    "magicBox.cgi?action=getVendor",
    "configManager.cgi?action=getConfig&name=RTSP",
    "configManager.cgi?action=getConfig&name=Network",
    "configManager.cgi?action=getConfig&name=VideoStandard",
    "devVideoInput.cgi?action=getCaps&channel=0",
    "ptz.cgi?action=getCurrentProtocolCaps&channel=0",
    "configManager.cgi?action=getConfig&name=NTP",
    "magicBox.cgi?action=getProductDefinition&name=MaxExtraStream",
    "configManager.cgi?action=getConfig&name=Encode",
    "encode.cgi?action=getConfigCaps",
    "configManager.cgi?action=getConfig&name=VideoColor",
    "alarm.cgi?action=getInSlots",
    "alarm.cgi?action=getOutSlots",
    "configManager.cgi?action=getConfig&name=MotionDetect",
    "configManager.cgi?action=getConfig&name=VideoInOptions",
    "configManager.cgi?action=getConfig&name=VideoWidget",
    "configManager.cgi?action=getConfig&name=VideoInExposure",
    "alarm.cgi?action=getInStates",
    "configManager.cgi?action=getConfig&name=Alarm",
    "alarm.cgi?action=getOutStates",
    "configManager.cgi?action=getConfig&name=VideoInRotate",
    "action=setConfig",
    "ptz.cgi?action=",
};
constexpr size_t kPathCount = sizeof kReplyPaths / sizeof kReplyPaths[0];

// Configure (true) or Command documents, from the unit tests' shapes.
const struct {
    bool configure;
    const char* xml;
} kDocuments[] = {
    {true, "<Device Number=\"1\"><PTZ Supported=\"1\" Enabled=\"1\"/></Device>"},
    {true, "<Device Number=\"1\"><Codec><Encoder><Channel Number=\"0\" Standard=\"0\" Framerate=\"12\" "
           "Width=\"704\" Height=\"576\" Quality=\"8\" Sensitivity=\"9\"/></Encoder></Codec></Device>"},
    {true, "<Device Number=\"1\"><Context Number=\"1\"><Codec><Encoder><Channel Number=\"0\" Framerate=\"5\" "
           "Width=\"352\" Height=\"288\"/></Encoder></Codec></Context></Device>"},
    {true, "<Device Number=\"1\"><Video><Input Number=\"0\" Brightness=\"60\" Contrast=\"40\" Saturation=\"55\" "
           "Hue=\"50\" Sharpness=\"30\"><Mirror Value=\"1\"/><Rotation Value=\"180\"/><WDR Value=\"70\"/>"
           "</Input></Video></Device>"},
    {true, "<Device Number=\"1\"><Trigger><Input Number=\"0\" Name=\"door\" NormallyClosed=\"1\"/>"
           "<Output Number=\"0\" Name=\"bell\" NormallyLow=\"0\"/></Trigger></Device>"},
    // PTZ: pan left at speed 5 and zoom in, then stop both; set and go to a preset.
    {false, "<Device Number=\"1\"><Video><Input Number=\"0\" Opcode=\"33\" Parm=\"5\"/><Input Number=\"0\" "
            "Opcode=\"17\" Parm=\"2\"/></Video></Device>"},
    {false, "<Device Number=\"1\"><Video><Input Number=\"0\" Opcode=\"32\" Parm=\"0\"/><Input Number=\"0\" "
            "Opcode=\"31\" Parm=\"0\"/><Input Number=\"0\" Opcode=\"58\" Parm=\"3\"/><Input Number=\"0\" "
            "Opcode=\"60\" Parm=\"3\"/></Video></Device>"},
    {false, "<Device Number=\"1\"><Trigger><Output Number=\"0\" Time=\"1700000000\" Milliseconds=\"0\" "
            "Action=\"7\" Alarm=\"1\"/></Trigger></Device>"},
    {true, "<Device Number=\"1\"><Codec><Encoder><Channel Number=\"0\"><StreamSettings><RateControl>"
           "<CBR Selected=\"1\"><TargetBitrate Value=\"3000\"/></CBR></RateControl></StreamSettings></Channel>"
           "</Encoder></Codec></Device>"},
    {true, "<Device Number=\"1\"><Context Number=\"1\"><Codec><Encoder><Channel Number=\"0\"><StreamSettings>"
           "<RateControl><CVBR Selected=\"1\"><Quality Value=\"95\"/><MaximumBitrate Value=\"4096\"/></CVBR>"
           "</RateControl></StreamSettings></Channel></Encoder></Codec></Context></Device>"},
    {false, "<Device Number=\"1\"><Video><Input Number=\"0\" Action=\"1\" Record=\"1\"/></Video></Device>"},
};
constexpr size_t kDocumentCount = sizeof kDocuments / sizeof kDocuments[0];

const char kDevice[] =
    "<Device Number=\"1\" Enabled=\"1\" ipAddress=\"127.0.0.1\" Port=\"80\" HttpConfig=\"1\" username=\"admin\" "
    "password=\"pw\"/>";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzdevice::Runner runner;
    auto device = fuzzdevice::MakeDevice(runner);
    fuzzdevice::Configure(*device, kDevice);
    unsigned records = 0;
    ForEachRecord(data, size, 0, [&](uint8_t selector, const uint8_t* bytes, size_t n) {
        const std::string body(reinterpret_cast<const char*>(bytes), n);
        if (selector >= 0xF0) {
            const auto& document = kDocuments[(selector - 0xF0) % kDocumentCount];
            TiXmlDocument doc;
            doc.Parse(document.xml);
            if (document.configure)
                device->Configure(doc.RootElement(), 0);
            else
                device->Command(doc.RootElement());
        } else if (!runner.Answer(kReplyPaths[selector % kPathCount], body)) {
            runner.Answer("", body);
        }
        fuzzdevice::Pass(*device);
        if (++records % 8 == 0) fuzzdevice::Describe(*device);
    });
    fuzzdevice::Describe(*device);
    return 0;
}
