#include "ipcam/XmlFileStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>

#include "plugin/HostMessages.h"

namespace {

constexpr int kStoreError = 2;
const char* const kPendingSuffix = ".pending";
const char* const kDamagedSuffix = ".damaged-";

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

// Opens path for writing; -1 with errno set. The file holds enciphered passwords and every
// camera's address: only its owner may read it. A fresh file is never opened over an existing
// one (EEXIST).
int OpenOwnerOnly(const std::string& path, bool fresh)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | (fresh ? O_EXCL : O_TRUNC) | O_CLOEXEC, 0600);
    if (fd >= 0 && ::fchmod(fd, 0600) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Writes the text to the open file (which it closes) and forces it to disk; empty on success,
// else the error text.
std::string WriteDurably(int fd, const std::string& text)
{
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

// The whole file; false when it cannot be read, with errno set.
bool ReadWhole(const std::string& path, std::string& bytes)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    bytes.clear();
    char buffer[8192];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    errno = error;
    return !failed;
}

// Keeps the bytes of a file that did not load beside it, as "<path>.damaged-<UTC time>" (with a
// counter when that name is taken: an earlier copy is never written over). Logs what was kept
// where, or that it could not be.
void KeepDamaged(const std::string& path, const std::string& bytes, const std::string& why)
{
    char stamp[32] = "unknown-time";
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    if (gmtime_r(&now, &utc) != nullptr) std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    const std::string base = path + kDamagedSuffix + stamp;
    std::string error;
    for (int copy = 1; copy <= 100 && error.empty(); ++copy) {
        const std::string kept = copy == 1 ? base : base + "-" + std::to_string(copy);
        const int fd = OpenOwnerOnly(kept, true);
        if (fd < 0) {
            if (errno != EEXIST) error = ErrnoText("create error ", errno);
            continue;
        }
        error = WriteDurably(fd, bytes);
        if (error.empty()) {
            ipPlugin::Log(LogError, "%s could not be loaded: %s. Its %zu bytes are kept in %s.", path.c_str(),
                          why.c_str(), bytes.size(), kept.c_str());
            return;
        }
        ::unlink(kept.c_str());
    }
    if (error.empty()) error = "every name for a copy is taken";
    ipPlugin::Log(LogError, "%s could not be loaded: %s. Its bytes could not be kept: %s.", path.c_str(),
                  why.c_str(), error.c_str());
}

// The parser's error with its line, without a closing full stop.
std::string LoadError(const ipcam::CXmlDocument& document)
{
    std::string text = document.ErrorDesc();
    if (!text.empty() && text.back() == '.') text.pop_back();
    if (document.ErrorRow() > 0 && text.find("(line ") == std::string::npos)
        text += " (line " + std::to_string(document.ErrorRow()) + ")";
    return text;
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

    const int fd = OpenOwnerOnly(pending, false);
    std::string error = fd < 0 ? ErrnoText("create error ", errno) : WriteDurably(fd, text);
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

bool SafeLoadXmlFile(ipcam::CXmlDocument& document, const std::string& fileName, XmlLoadDamage* damage)
{
    XmlFileGuard guard(fileName);
    const std::string pending = fileName + kPendingSuffix;

    // The file holds what the plug-in printed, bytes as they came from the server and the
    // cameras: it is read back as those bytes. A companion cut short by a crash may still parse
    // (a declaration alone does); only one that holds its root element complete is the document
    // a save wrote.
    if (document.LoadFile(pending, TIXML_ENCODING_LEGACY) && document.RootElement()) {
        std::rename(pending.c_str(), fileName.c_str());
        return true;
    }
    const std::string pendingError = LoadError(document);
    document.Clear();
    if (document.LoadFile(fileName, TIXML_ENCODING_LEGACY)) return true;
    const std::string fileError = LoadError(document);

    // Neither holds a document. A missing file is a first start; a file (or a companion without
    // one) that is there is damaged and is kept, before the next save replaces the file and
    // truncates the companion.
    std::string fileBytes, pendingBytes;
    const bool haveFile = ReadWhole(fileName, fileBytes);
    const int fileErrno = errno;
    const bool havePending = ReadWhole(pending, pendingBytes);
    if (!haveFile && fileErrno != ENOENT)
        ipPlugin::Log(LogError, "%s could not be read: %s.", fileName.c_str(), std::strerror(fileErrno));
    if (haveFile) KeepDamaged(fileName, fileBytes, fileError);
    if (havePending) KeepDamaged(pending, pendingBytes, pendingError);
    if (damage != nullptr && (haveFile || havePending)) {
        damage->damaged = true;
        damage->bytes = std::move(haveFile ? fileBytes : pendingBytes);
    }
    return false;
}
