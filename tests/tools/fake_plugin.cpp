// A stand-in plug-in for testing plugin-host itself: the seven exports, a queue for Write and
// IOCTL, and a Read loop that runs the commands found in each document, one per line:
//   log LEVEL TEXT          a log line
//   devlog DEVICE LEVEL TEXT  a log line whose source names the device
//   escape                  a log line and a document full of bytes that need JSON escaping
//   frame                   one video and one audio frame
//   threshold               asks the log threshold and logs "threshold N"
//   encipher TEXT FILE      enciphers TEXT through the host and stores the answer in FILE
//   decipher FILE EXPECTED  deciphers FILE, logs "deciphered match" or "deciphered mismatch"
//   tamper FILE             deciphers FILE with its last byte flipped, logs the result
//   resize                  enciphers with too small a buffer, then with the size asked for
//   keep                    does not release this document's buffer
//   release-twice           releases this document's buffer twice
//   hang                    never returns: Read stays inside the plug-in
// Built twice: as fake_plugin.so, and without IOCTL as fake_plugin_no_ioctl.so.
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/HostInterface.h"

// C linkage keeps the plain function name, so the host can look it up by that name; default
// visibility exports it even in a build that hides symbols.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr uint32_t kId = 0x7A0000;

// Holds the host's pointer, not a copy, so the buffer has to stay valid until Handle has released
// it.
struct Pending {
    uint32_t kind;  // 1 configuration, 2 write
    const void* data;
    uint32_t length;
    uint32_t address;
};

host::HostCallback g_callback = nullptr;
// Guards g_queue, g_loaded and g_stop, which the exports may touch from different threads.
std::mutex g_mutex;
std::condition_variable g_cv;
std::deque<Pending> g_queue;
bool g_loaded = false;
bool g_stop = false;

host::HostMessage NewMessage(uint32_t messageClass, uint32_t code)
{
    host::HostMessage m;
    // Fields that a message does not use reach the host as zero, so the senders below set only
    // what they need.
    std::memset(&m, 0, sizeof m);
    m.size = sizeof m;
    m.version = 1;
    m.source = kId;
    m.messageClass = messageClass;
    m.code = code;
    return m;
}

// Without a callback the answer is -1, so messages sent before Load are dropped.
int32_t Send(host::HostMessage& m) { return g_callback ? g_callback(&m, 0) : -1; }

void Log(uint32_t level, const std::string& text, uint32_t device = 0)
{
    auto m = NewMessage(host::kClassLog, host::kCodeLogLine);
    if (device != 0) m.source = host::MakeAddress(kId, device, 0, 0);
    m.payload = text.c_str();
    m.length = static_cast<uint32_t>(text.size() + 1);
    m.levelOrLength = level;
    Send(m);
}

void SendDocument(uint32_t messageClass, const std::string& text)
{
    auto m = NewMessage(messageClass, host::kCodeDocument);
    m.payload = text.data();
    m.length = static_cast<uint32_t>(text.size());
    Send(m);
}

void Release(const void* buffer)
{
    auto m = NewMessage(host::kClassReleaseBuffer, 0);
    m.payload = buffer;
    Send(m);
}

// One cipher request on `buffer` (its size is the capacity); `buffer` is cut to the answer.
int32_t Cipher(uint32_t code, std::vector<char>& buffer, uint32_t dataLength)
{
    auto m = NewMessage(host::kClassCipher, code);
    m.blockSize = host::kBlockSize;
    m.blockVersion = 1;
    m.payload = buffer.data();
    m.length = static_cast<uint32_t>(buffer.size());
    // This field works both ways: it carries the data length to the host and is read back after
    // Send as the answer's length. The length field holds the buffer's capacity instead.
    m.levelOrLength = dataLength;
    int32_t result = Send(m);
    // The minimum keeps the vector from growing past what the host could have written. On any
    // other result the buffer keeps its size.
    if (result == 0) buffer.resize(std::min<size_t>(m.levelOrLength, buffer.size()));
    return result;
}

std::vector<char> ReadBytes(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened gives an empty vector, not an error.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int32_t Decipher(std::vector<char> stored, std::vector<char>& answer)
{
    answer = stored;
    uint32_t length = static_cast<uint32_t>(stored.size());
    // The answer is written over the input, so the buffer gets at least 512 bytes while the data
    // length stays that of the input: 40 stored bytes go out as length 40 in a buffer of 512, and
    // 600 as 600 in 600.
    answer.resize(std::max<size_t>(512, stored.size()));
    return Cipher(host::kCodeDecipher, answer, length);
}

void RunCommand(const std::string& line, bool& keep, bool& releaseTwice)
{
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb == "log") {
        uint32_t level = 0;
        std::string text;
        words >> level;
        std::getline(words >> std::ws, text);
        Log(level, text);
    } else if (verb == "devlog") {
        uint32_t device = 0, level = 0;
        std::string text;
        words >> device >> level;
        std::getline(words >> std::ws, text);
        Log(level, text, device);
    } else if (verb == "escape") {
        Log(25,
            "quote\" backslash\\ tab\t nl\n cr\r bell\x07 del\x7f e\xc3\xa9 euro\xe2\x82\xac "
            "smile\xf0\x9f\x98\x80 bad\xff lone\xc3 cut\xe2\x82 overlong\xc0\xaf "
            "surrogate\xed\xa0\x80 big\xf4\x90\x80\x80 end");
        SendDocument(host::kClassStatusXml, std::string("<a>\0</a>", 8));
    } else if (verb == "frame") {
        std::vector<char> bytes(1000, 'v');
        auto video = NewMessage(host::kClassVideoFrame, 0x40 | host::kCodeFrameBit);
        video.source = host::MakeAddress(kId, 3, 1, 2);
        video.payload = bytes.data();
        video.length = 1000;
        video.blockSize = host::kBlockSize;
        video.blockVersion = 1;
        video.seconds = 5;
        video.milliseconds = 250;
        video.frameType = 1;
        video.frameFlags = 0xC0;
        video.codecDataLength = 20;
        Send(video);
        auto audio = NewMessage(host::kClassAudioFrame, 0x80 | host::kCodeFrameBit);
        audio.source = host::MakeAddress(kId, 3, 17);
        audio.payload = bytes.data();
        audio.length = 160;
        audio.blockSize = host::kBlockSize;
        audio.blockVersion = 1;
        audio.seconds = 6;
        Send(audio);
    } else if (verb == "threshold") {
        auto m = NewMessage(host::kClassLog, host::kCodeLogThreshold);
        Log(0, "threshold " + std::to_string(Send(m)));
    } else if (verb == "encipher") {
        std::string text, file;
        words >> text >> file;
        std::vector<char> buffer(text.begin(), text.end());
        buffer.resize(512);
        int32_t result = Cipher(host::kCodeEncipher, buffer, static_cast<uint32_t>(text.size()));
        if (result == 0) {
            std::ofstream(file, std::ios::binary)
                .write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            Log(0, "enciphered " + std::to_string(buffer.size()));
        } else {
            Log(75, "encipher result " + std::to_string(result));
        }
    } else if (verb == "decipher") {
        std::string file, expected;
        words >> file >> expected;
        std::vector<char> answer;
        int32_t result = Decipher(ReadBytes(file), answer);
        if (result == 0)
            Log(0, std::string(answer.begin(), answer.end()) == expected ? "deciphered match"
                                                                         : "deciphered mismatch");
        else
            Log(75, "decipher result " + std::to_string(result));
    } else if (verb == "tamper") {
        std::string file;
        words >> file;
        auto stored = ReadBytes(file);
        if (!stored.empty()) stored.back() ^= 1;
        std::vector<char> answer;
        Log(75, "tampered result " + std::to_string(Decipher(stored, answer)));
    } else if (verb == "resize") {
        std::vector<char> buffer{'x'};
        int32_t first = Cipher(host::kCodeEncipher, buffer, 1);
        int32_t second = -1;
        if (first > 0) {
            buffer.resize(static_cast<size_t>(first));
            second = Cipher(host::kCodeEncipher, buffer, 1);
        }
        Log(0, "resize " + std::to_string(first) + " then " + std::to_string(second) + " length " +
                   std::to_string(buffer.size()));
    } else if (verb == "keep") {
        keep = true;
    } else if (verb == "hang") {
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    } else if (verb == "release-twice") {
        releaseTwice = true;
    }
}

void Handle(const Pending& item)
{
    // The length bounds the copy, because the document need not end in a zero.
    std::string text(static_cast<const char*>(item.data), item.length);
    char head[96];
    std::snprintf(head, sizeof head, "handled kind=%u address=0x%x bytes=%u", item.kind, item.address,
                  item.length);
    Log(0, head);
    bool keep = false, releaseTwice = false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) RunCommand(line, keep, releaseTwice);
    // The buffer goes back only after the last command has run. A plain document is released once,
    // one with keep not at all, one with release-twice twice, and one with both once.
    if (!keep) Release(item.data);
    if (releaseTwice) Release(item.data);
}

bool Post(const Pending& item)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // A refused document is not queued, so Read never sees it and its buffer is not released from
    // here.
    if (!g_loaded || g_stop || item.length == 0) return false;
    g_queue.push_back(item);
    g_cv.notify_one();
    return true;
}

}  // namespace

FAKE_EXPORT int32_t Load(host::HostTable* table, host::PluginInfo* info)
{
    g_callback = table->callback;
    info->id = kId;
    info->loadInfo1 = 0x11;
    info->loadInfo2 = 0x22;
    info->constant = 0x33;
    info->loadInfo3 = 0x44;
    info->version = 0x0505;
    std::lock_guard<std::mutex> lock(g_mutex);
    // The callback is stored before this flag lets Post accept anything, so a queued document
    // finds it in place. Resetting g_stop allows a new start after Close.
    g_loaded = true;
    g_stop = false;
    return 0;
}

FAKE_EXPORT int32_t Unload(void*, void*)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_loaded = false;
    g_queue.clear();
    return 0;
}

FAKE_EXPORT int32_t Open()
{
    // The document is sent from inside the call, so the host's callback runs before Open returns.
    SendDocument(host::kClassConfigXml, "<Modules/>\n");
    return 0;
}

FAKE_EXPORT int32_t Close()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Only asks Read to end and does not wait for it. From here on Post refuses documents, but
    // those already queued are still handled.
    g_stop = true;
    g_cv.notify_all();
    return 0;
}

FAKE_EXPORT int32_t Read()
{
    for (;;) {
        Pending item{};
        {
            std::unique_lock<std::mutex> lock(g_mutex);
            // The condition is checked before sleeping, so a notification sent while Read was busy
            // is not lost. A timeout just leads to another round.
            g_cv.wait_for(lock, std::chrono::seconds(1), [] { return g_stop || !g_queue.empty(); });
            if (g_queue.empty()) {
                // The stop flag counts only once the queue is empty, which is how the remaining
                // documents get handled before the exit.
                if (g_stop) break;
                continue;
            }
            item = g_queue.front();
            g_queue.pop_front();
        }
        // The lock is released by now: the commands call the host, and a Write made from within
        // that call would otherwise block on the same mutex.
        Handle(item);
    }
    Log(0, "Plug-in Read thread exiting.");
    return 0;
}

FAKE_EXPORT int32_t Write(host::WriteArgs* args, host::WriteResult* result)
{
    // The field is written only on acceptance and the return value is 0 either way, so the caller
    // has to clear it beforehand to tell the two apart.
    if (Post({2, args->data, args->length, args->address})) result->queued = 1;
    return 0;
}

#ifndef FAKE_PLUGIN_WITHOUT_IOCTL
FAKE_EXPORT int32_t IOCTL(host::IoctlArgs* args, host::IoctlResult* result)
{
    // The code is tested first, so a request with another control code never reaches the queue.
    if (args->controlCode == host::kIoctlConfiguration && Post({1, args->data, args->length, 0}))
        result->queued = 1;
    return 0;
}
#endif
