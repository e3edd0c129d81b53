// The plug-in library, opened with dlopen, and its seven exports.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/host/HostInterface.h"

class PluginLibrary {
public:
    // Opens `path`; on failure returns null and sets `error`.
    static std::unique_ptr<PluginLibrary> Open(const std::string& path, std::string& error);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // Export names found and missing, in the order of host::kExportNames.
    const std::vector<std::string>& Found() const { return m_found; }
    const std::vector<std::string>& Missing() const { return m_missing; }
    bool Complete() const { return m_missing.empty(); }

    // dlclose; returns false (with `error`) when it fails. Called at most once.
    bool Close(std::string& error);

    host::LoadFn load = nullptr;
    host::UnloadFn unload = nullptr;
    host::OpenFn open = nullptr;
    host::CloseFn close = nullptr;
    host::ReadFn read = nullptr;
    host::WriteFn write = nullptr;
    host::IoctlFn ioctl = nullptr;

private:
    explicit PluginLibrary(void* handle);
    void Resolve();

    void* m_handle;
    std::vector<std::string> m_found;
    std::vector<std::string> m_missing;
};
