// The server's plug-in interface: the records exchanged through the seven exports and the
// host callback. On 32-bit targets every offset is the server's; on 64-bit builds pointer
// fields are pointer-sized and the records grow accordingly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

struct HostMessage;

// Called with a message and a 32-bit 0; the result matters only for cipher requests and the
// log-threshold query.
using HostCallback = int32_t (*)(HostMessage* message, uint32_t zero);

enum HostMessageClass : uint32_t {
    kClassVideoFrame = 1,
    kClassAudioFrame = 2,
    kClassStatusXml = 4,
    kClassLog = 64,
    kClassConfigXml = 256,
    kClassReleaseBuffer = 512,
    kClassCipher = 0x8000,
};

constexpr uint32_t kCodeDocument = 0x01000010;
constexpr uint32_t kCodeLogLine = 0x01000002;
constexpr uint32_t kCodeLogThreshold = 0x01000001;
constexpr uint32_t kCodeEncipher = 0x01000002;
constexpr uint32_t kCodeDecipher = 0x01000400;
constexpr uint32_t kCodeFrameBit = 0x01000000;
constexpr uint32_t kBlockSize = 152;
constexpr size_t kCodecDataMax = 128;

struct HostMessage {
    uint32_t size;          // 184 on the server's platform
    uint32_t version;       // 1
    uint32_t length;        // payload length
    const void* payload;
    uint32_t source;        // PluginAddress of the sender
    uint32_t reserved;
    uint32_t messageClass;  // HostMessageClass
    uint32_t code;
    uint32_t blockSize;     // 152 on frames, cipher requests and leveled log lines
    uint32_t blockVersion;  // 1 where blockSize is 152
    uint32_t levelOrLength; // log level, or cipher data length
    uint32_t seconds;       // frame time, low 32 bits of Unix seconds
    uint16_t milliseconds;
    uint8_t frameType;
    uint8_t frameFlags;
    uint32_t codecDataLength;
    uint8_t codecData[kCodecDataMax];
};

// Given by the server to Load; only the callback is read.
struct HostTable {
    uint32_t reserved[3];
    HostCallback callback;
};

// Given by the server to Load and filled by the plug-in. Bytes not named here keep what the
// server put there.
struct PluginInfo {
    uint8_t reserved0[8];
    uint32_t id;
    uint32_t loadInfo1;
    uint32_t loadInfo2;
    uint32_t constant;
    uint32_t loadInfo3;
    uint8_t reserved1[26];
    uint16_t version;
    uint8_t reserved2[8];
};

struct WriteArgs {
    uint32_t reserved[4];
    uint32_t length;
    const void* data;
    uint32_t address;
};

struct WriteResult {
    uint32_t reserved[5];
    uint32_t queued;
};

struct IoctlArgs {
    uint32_t reserved0[2];
    uint32_t controlCode;
    uint32_t reserved1[2];
    uint32_t length;
    const void* data;
};

struct IoctlResult {
    uint32_t reserved[4];
    uint32_t queued;
};

constexpr uint32_t kIoctlConfiguration = 2;

// PluginAddress: plug-in byte in bits 16-23, device in 8-15, channel in 0-7, stream in 28-31.
constexpr uint32_t AddressDevice(uint32_t address) { return (address >> 8) & 0xFF; }
constexpr uint32_t AddressChannel(uint32_t address) { return address & 0xFF; }
constexpr uint32_t AddressPlugin(uint32_t address) { return address & 0xFF0000; }
constexpr uint32_t AddressStream(uint32_t address) { return address >> 28; }
constexpr uint32_t MakeAddress(uint32_t plugin, uint32_t device, uint32_t channel, uint32_t stream = 0)
{
    return (plugin & 0xFF0000) | ((device & 0xFF) << 8) | (channel & 0xFF) | ((stream & 0xF) << 28);
}

// The seven exports, as the server calls them.
extern "C" {
using LoadFn = int32_t (*)(HostTable*, PluginInfo*);
using UnloadFn = int32_t (*)(void*, void*);
using OpenFn = int32_t (*)();
using CloseFn = int32_t (*)();
using ReadFn = int32_t (*)();
using WriteFn = int32_t (*)(WriteArgs*, WriteResult*);
using IoctlFn = int32_t (*)(IoctlArgs*, IoctlResult*);
}

constexpr const char* kExportNames[7] = {"Load", "Unload", "Open", "Close", "Read", "Write", "IOCTL"};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(HostMessage) == 184, "HostMessage is 184 bytes");
static_assert(offsetof(HostMessage, payload) == 12, "payload offset");
static_assert(offsetof(HostMessage, source) == 16, "source offset");
static_assert(offsetof(HostMessage, messageClass) == 24, "class offset");
static_assert(offsetof(HostMessage, code) == 28, "code offset");
static_assert(offsetof(HostMessage, blockSize) == 32, "block size offset");
static_assert(offsetof(HostMessage, levelOrLength) == 40, "level offset");
static_assert(offsetof(HostMessage, seconds) == 44, "seconds offset");
static_assert(offsetof(HostMessage, milliseconds) == 48, "milliseconds offset");
static_assert(offsetof(HostMessage, frameType) == 50, "frame type offset");
static_assert(offsetof(HostMessage, frameFlags) == 51, "frame flags offset");
static_assert(offsetof(HostMessage, codecDataLength) == 52, "codec data length offset");
static_assert(offsetof(HostMessage, codecData) == 56, "codec data offset");
static_assert(offsetof(HostTable, callback) == 12, "host callback offset");
static_assert(offsetof(WriteArgs, length) == 16 && offsetof(WriteArgs, data) == 20 &&
                  offsetof(WriteArgs, address) == 24,
              "WriteArgs offsets");
static_assert(offsetof(WriteResult, queued) == 20, "WriteResult offset");
static_assert(offsetof(IoctlArgs, controlCode) == 8 && offsetof(IoctlArgs, length) == 20 &&
                  offsetof(IoctlArgs, data) == 24,
              "IoctlArgs offsets");
static_assert(offsetof(IoctlResult, queued) == 16, "IoctlResult offset");
#endif
static_assert(sizeof(HostMessage) - offsetof(HostMessage, blockSize) == kBlockSize, "block size");
static_assert(offsetof(PluginInfo, id) == 8 && offsetof(PluginInfo, loadInfo1) == 12 &&
                  offsetof(PluginInfo, loadInfo2) == 16 && offsetof(PluginInfo, constant) == 20 &&
                  offsetof(PluginInfo, loadInfo3) == 24 && offsetof(PluginInfo, version) == 54,
              "PluginInfo offsets");

}  // namespace host
