// The seven entry points the server calls. Nothing escapes them: each catches, logs and
// returns 0.
#include <atomic>
#include <exception>
#include <memory>

#include "platform/host/HostInterface.h"
#include "plugin/HostMessages.h"
#include "plugin/Manager.h"
#include "plugin/Msg.h"
#include "plugin/PluginInstance.h"

#define RAVIK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Set by Load and emptied by Unload; the other entry points read it once per call and do nothing
// while it is null.
std::atomic<ipManager*> g_manager{nullptr};
// True until the first stall warning; nothing here sets it back, so the warning is logged at most
// once.
std::atomic<bool> g_stallWarningArmed{true};

// Call it only from inside a catch block: it rethrows the current exception to find its type, and
// a bare throw with no exception in flight ends the process.
void LogEscaped(uint32_t level, const char* where)
{
    try {
        throw;
    } catch (const std::exception& e) {
        ipPlugin::Log(level, "%s: %s", where, e.what());
    } catch (...) {
        ipPlugin::Log(level, "%s: unknown exception", where);
    }
}

// Posts a request; true when it was queued.
bool Queue(ipManager& manager, int id, const void* data, uint32_t length, uint32_t address)
{
    if (!manager.Post(new Msg(id, data, length, address))) return false;
    // The exchange comes last, so the one warning is used up only when the count is really over
    // the limit.
    if (manager.get_count() > ipManager::kStallCount && g_stallWarningArmed.exchange(false))
        ipPlugin::Log(LogFatal, "The plug-in appears to have stalled.");
    return true;
}

}  // namespace

namespace ipPlugin {

ipcam::IHttpRequestExecutor* GetRequestExecutor()
{
    // Loaded once, so that the test and the call use the same pointer.
    ipManager* manager = g_manager.load();
    return manager ? manager->GetExecutor() : nullptr;
}

}  // namespace ipPlugin

RAVIK_EXPORT int32_t Load(host::HostTable* table, host::PluginInfo* info)
{
    try {
        // Set before anything else, so that a failure further down can already be logged to the
        // server.
        if (table) ipPlugin::SetHostCallback(table->callback);
        ipPluginInstance& identity = GetPluginInstance();
        if (info) {
            info->id = identity.GetId();
            info->loadInfo1 = identity.GetLoadInfo1();
            info->loadInfo2 = identity.GetLoadInfo2();
            info->constant = 0x02000010;
            info->loadInfo3 = identity.GetLoadInfo3();
            info->version = 0x0101;
        }
        // A repeated Load keeps the manager that is already there.
        if (g_manager.load() == nullptr) g_manager = new ipManager();
    } catch (...) {
        LogEscaped(LogError, "Load");
    }
    return 0;
}

RAVIK_EXPORT int32_t Unload(void*, void*)
{
    try {
        // The pointer is taken out first, so calls that start from now on find no manager while
        // this one is being destroyed.
        std::unique_ptr<ipManager> manager(g_manager.exchange(nullptr));
        // Destroyed here rather than at the end of the block, so that the manager is gone before
        // OnUnload runs.
        manager.reset();
        GetPluginInstance().OnUnload();
    } catch (...) {
        LogEscaped(LogError, "Unload");
    }
    return 0;
}

RAVIK_EXPORT int32_t Open()
{
    try {
        if (ipManager* manager = g_manager.load()) manager->Open();
    } catch (...) {
        LogEscaped(LogError, "Open");
    }
    return 0;
}

RAVIK_EXPORT int32_t Close()
{
    try {
        if (ipManager* manager = g_manager.load()) manager->Close();
    } catch (...) {
        LogEscaped(LogError, "Close");
    }
    return 0;
}

// Runs the service loop on the calling thread and returns when the loop ends. It has its own
// handlers because an exception here ends the loop, which is logged as fatal.
RAVIK_EXPORT int32_t Read()
{
    ipManager* manager = g_manager.load();
    if (!manager) return 0;
    try {
        manager->RunServiceLoop();
        ipPlugin::Log(LogInfo, "Plug-in Read thread exiting.");
    } catch (const std::exception& e) {
        ipPlugin::Log(LogFatal, "Plug-in Read thread exiting due to %s", e.what());
    } catch (...) {
        ipPlugin::Log(LogFatal, "Plug-in Read thread exiting due to %s", "an unknown exception");
    }
    return 0;
}

RAVIK_EXPORT int32_t Write(host::WriteArgs* args, host::WriteResult* result)
{
    try {
        if (!args) return 0;
        const uint32_t id = GetPluginInstance().GetId();
        const uint32_t address = args->address;
        if (address == id) return 0;
        // An address with a device part must carry this plug-in's identifier; one whose device
        // part is 0 passes whatever its plug-in part is.
        if (host::AddressDevice(address) != 0 && host::AddressPlugin(address) != id) return 0;
        ipManager* manager = g_manager.load();
        if (args->length == 0 || !manager) return 0;
        // The result record is optional, and is marked only when the request was really queued.
        if (Queue(*manager, MsgWrite, args->data, args->length, address) && result) result->queued = 1;
    } catch (...) {
        LogEscaped(LogError, "Write");
    }
    return 0;
}

RAVIK_EXPORT int32_t IOCTL(host::IoctlArgs* args, host::IoctlResult* result)
{
    try {
        ipManager* manager = g_manager.load();
        // The null tests stand first because the later ones read through args.
        if (!args || !manager || args->length == 0 || args->controlCode != host::kIoctlConfiguration) return 0;
        if (Queue(*manager, MsgConfiguration, args->data, args->length, 0) && result) result->queued = 1;
    } catch (...) {
        LogEscaped(LogError, "IOCTL");
    }
    return 0;
}
