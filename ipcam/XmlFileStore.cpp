#include "ipcam/XmlFileStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "plugin/HostMessages.h"

namespace {

constexpr int kStoreError = 2;
const char* const kPendingSuffix = ".pending";

struct FileNameRegistry {
    std::mutex mutex;
    std::condition_variable released;
    std::set<std::string> names;
    size_t waiting = 0;
};

FileNameRegistry& Registry()
{
    static FileNameRegistry registry;
    return registry;
}

std::string ErrnoText(const char* what, int error)
{
    return std::string(what) + std::to_string(error) + " - " + std::strerror(error);
}

// Writes the text to path and forces it to disk; empty on success, else the error text. The file
// holds enciphered passwords and every camera's address: only its owner may read it.
std::string WriteDurably(const std::string& path, const std::string& text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return ErrnoText("create error ", errno);
    if (::fchmod(fd, 0600) != 0) {
        const int error = errno;
        ::close(fd);
        return ErrnoText("create error ", error);
    }
    FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        const int error = errno;
        ::close(fd);
        return ErrnoText("create error ", error);
    }
    std::string error;
    size_t written = std::fwrite(text.data(), 1, text.size(), file);
    if (std::ferror(file)) error = ErrnoText("write error ", errno);
    if (error.empty() && std::fflush(file) != 0) error = ErrnoText("write error ", errno);
    if (error.empty() && ::fsync(fileno(file)) != 0) error = ErrnoText("write error ", errno);
    if (std::fclose(file) != 0 && error.empty()) error = ErrnoText("close error ", errno);
    if (error.empty() && written < text.size())
        error = "only wrote " + std::to_string(written) + " of " + std::to_string(text.size()) + " bytes";
    return error;
}

bool Fail(const std::string& fileName, const std::string& error, std::string* errorOut)
{
    ipPlugin::Log(LogError, "Saving %s failed: %s", fileName.c_str(), error.c_str());
    if (errorOut != nullptr) *errorOut = error;
    return false;
}

}  // namespace

XmlFileGuard::XmlFileGuard(const std::string& fileName) : m_fileName(fileName)
{
    FileNameRegistry& registry = Registry();
    std::unique_lock<std::mutex> lock(registry.mutex);
    ++registry.waiting;
    registry.released.wait(lock, [&] { return registry.names.count(m_fileName) == 0; });
    --registry.waiting;
    registry.names.insert(m_fileName);
}

XmlFileGuard::~XmlFileGuard()
{
    FileNameRegistry& registry = Registry();
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        registry.names.erase(m_fileName);
    }
    registry.released.notify_all();
}

size_t XmlFileGuard::Waiting()
{
    FileNameRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    return registry.waiting;
}

bool SafeSaveXmlFile(ipcam::CXmlDocument& document, const std::string& fileName)
{
    std::string error;
    if (SafeSaveXmlText(ipcam::PrintXml(document), fileName, &error)) return true;
    document.SetErrorText(kStoreError, error);
    return false;
}

bool SafeSaveXmlText(const std::string& text, const std::string& fileName, std::string* errorOut)
{
    XmlFileGuard guard(fileName);
    const std::string pending = fileName + kPendingSuffix;

    std::string error = WriteDurably(pending, text);
    if (!error.empty()) {
        ::unlink(pending.c_str());
        return Fail(fileName, error, errorOut);
    }
    // The old file stays until this one step replaces it with the complete new one. A failed
    // rename keeps the companion: it is complete and newer, and the next load takes it.
    if (std::rename(pending.c_str(), fileName.c_str()) != 0)
        return Fail(fileName, ErrnoText("Failed to rename .xml.pending to .xml file ", errno), errorOut);
    return true;
}

bool SafeLoadXmlFile(ipcam::CXmlDocument& document, const std::string& fileName)
{
    XmlFileGuard guard(fileName);
    const std::string pending = fileName + kPendingSuffix;

    // A companion cut short by a crash can still parse (a declaration alone does); only one
    // that holds its root element complete is the document a save wrote.
    if (document.LoadFile(pending) && document.RootElement()) {
        std::rename(pending.c_str(), fileName.c_str());
        return true;
    }
    document.Clear();
    return document.LoadFile(fileName);
}
