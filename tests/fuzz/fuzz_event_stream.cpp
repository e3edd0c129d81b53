// libFuzzer target: the camera's event stream (multipart parts and their "Code=...;action=..."
// bodies) fed to a device's event subscription in chunks of any size, then drained as the
// device does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <string>

#include "FuzzInput.h"
#include "device/Event.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // No channel observer: the subscription opens no stream, its parser is fed here.
    CEvent events(ipcam::SUrlBase("127.0.0.1", 1, 1, 80), ipcam::SHttpCredentials(), nullptr);
    size_t chunks = 0;
    std::list<bool> motion;
    std::list<std::string> alarms;
    FeedInChunks(data, size, [&](const char* chunk, size_t length) {
        events.Parser().Feed(chunk, length);
        // The parser never holds more than its limit beyond the chunk just given.
        if (events.Parser().Buffered() > (size_t(1) << 20) + length) std::abort();
        if (++chunks % 3 == 0) {
            events.DrainMotionFlags(motion);
            events.DrainAlarmTexts(alarms);
        }
    });
    events.Parser().Feed(nullptr, 0);
    events.DrainMotionFlags(motion);
    events.DrainAlarmTexts(alarms);
    for (const std::string& text : alarms)
        if (text.find('-') == std::string::npos) std::abort();
    return 0;
}
