/*
 * Fills in a camera's password from a file or, without one, from the environment, and leaves the
 * address alone when it needs none. TakeCameraPassword decides which source counts, and
 * ReadPasswordFile checks and reads the file. The password is stored only after every check has
 * passed.
 */
#include "tools/host/CameraPassword.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kLongest = 4096;

// The error must be empty on entry: it doubles as the failure flag after the file is closed, so an
// old text in it would make a good read fail.
bool ReadPasswordFile(const std::string& file, std::string& password, std::string& error)
{
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = "cannot read the password file " + file + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    std::string bytes;
    // Type and mode are taken from the open descriptor, not the path, so they describe the very
    // file that is read even if the path is replaced meanwhile.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "the password file " + file + " is not a regular file";
    } else if ((info.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        error = "the password file " + file + " is open to its group or others (mode " + mode +
                "): make it its owner's alone (chmod 600 " + file + ")";
    } else {
        char buffer[512];
        ssize_t got = 0;
        // Stops at the end, on an error or once past the limit, so a huge file costs at most 4096
        // + 512 bytes.
        while (bytes.size() <= kLongest && (got = read(fd, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, static_cast<size_t>(got));
        // Built before close, which may change errno.
        if (got < 0) error = "cannot read the password file " + file + ": " + std::strerror(errno);
    }
    close(fd);
    if (!error.empty()) return false;
    // The first line: an editor's or echo's line end is not part of the password.
    bytes = bytes.substr(0, bytes.find('\n'));
    if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
    if (bytes.empty() || bytes.size() > kLongest) {
        error = "the password file " + file + (bytes.empty() ? " holds no password" : " is too long for a password");
        return false;
    }
    password = bytes;
    return true;
}

}  // namespace

bool TakeCameraPassword(const std::string& file, size_t number, CameraAddress& camera, std::string& error)
{
    if (!file.empty()) {
        if (camera.user.empty()) {
            error = "--password-file needs the user in the address (http://USER@host/)";
            return false;
        }
        if (!camera.password.empty()) {
            error = "the address has a password and --password-file gives another: give one of them";
            return false;
        }
        return ReadPasswordFile(file, camera.password, error);
    }
    if (camera.user.empty() || !camera.password.empty()) return true;
    const std::string own = std::string(kPasswordVariable) + "_" + std::to_string(number);
    const char* value = std::getenv(own.c_str());
    // Only an unset variable falls back to the shared one. For camera 2, an empty
    // PLUGIN_HOST_PASSWORD_2 still wins and leaves the password empty.
    if (value == nullptr) value = std::getenv(kPasswordVariable);
    if (value != nullptr) camera.password = value;
    return true;
}
