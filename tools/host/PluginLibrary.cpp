/*
 * Loads the plug-in with dlopen and turns its exports into typed function pointers. Open succeeds
 * even when names are missing: their pointers stay null and Complete tells, so callers check it
 * before the first call. The pointers are good while the library stays loaded.
 */
#include "tools/host/PluginLibrary.h"

#include <dlfcn.h>

std::unique_ptr<PluginLibrary> PluginLibrary::Open(const std::string& path, std::string& error)
{
    dlerror();
    // RTLD_NOW binds the library's symbols here, so an unresolved one fails the load instead of a
    // later call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* text = dlerror();
        error = text ? text : "dlopen failed";
        return nullptr;
    }
    std::unique_ptr<PluginLibrary> library(new PluginLibrary(handle));  // private constructor
    library->Resolve();
    return library;
}

PluginLibrary::PluginLibrary(void* handle) : m_handle(handle) {}

PluginLibrary::~PluginLibrary()
{
    if (m_handle) dlclose(m_handle);
}

bool PluginLibrary::Close(std::string& error)
{
    if (!m_handle) return true;
    void* handle = m_handle;
    // Cleared before dlclose, so the destructor cannot close the same handle again, even after a
    // failure.
    m_handle = nullptr;
    if (dlclose(handle) == 0) return true;
    const char* text = dlerror();
    error = text ? text : "dlclose failed";
    return false;
}

void PluginLibrary::Resolve()
{
    void* symbols[7];
    for (int i = 0; i < 7; ++i) {
        dlerror();
        symbols[i] = dlsym(m_handle, host::kExportNames[i]);
        (symbols[i] ? m_found : m_missing).emplace_back(host::kExportNames[i]);
    }
    // The order of host::kExportNames: Load, Unload, Open, Close, Read, Write, IOCTL.
    load = reinterpret_cast<host::LoadFn>(symbols[0]);
    unload = reinterpret_cast<host::UnloadFn>(symbols[1]);
    open = reinterpret_cast<host::OpenFn>(symbols[2]);
    close = reinterpret_cast<host::CloseFn>(symbols[3]);
    read = reinterpret_cast<host::ReadFn>(symbols[4]);
    write = reinterpret_cast<host::WriteFn>(symbols[5]);
    ioctl = reinterpret_cast<host::IoctlFn>(symbols[6]);
}
