/*
 * Puts the process into the directory the plug-in will work in and can list the devices saved
 * there. Enter must come first, since it sets the path that the listing reads and the destructor
 * cleans up. A directory named by the user is left in place.
 */
#include "tools/host/WorkDirectory.h"

#include <tinyxml.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr const char* kStoreFile = "ravikIpPI.xml";

}  // namespace

WorkDirectory::~WorkDirectory()
{
    if (!m_owned) return;
    std::error_code ec;
    // Step out first, so the process does not sit in the directory being removed. Errors are
    // dropped: a destructor has no way to return them.
    fs::current_path(fs::temp_directory_path(ec), ec);
    fs::remove_all(m_path, ec);
}

bool WorkDirectory::Enter(const std::string& given, std::string& error)
{
    std::error_code ec;
    if (given.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/plugin-host-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            error = "cannot make a temporary work directory under " + pattern.substr(0, pattern.rfind('/'));
            return false;
        }
        m_path = pattern;
        // Set as soon as the directory exists, so it is removed even if chdir fails below.
        m_owned = true;
    } else {
        fs::create_directories(given, ec);
        m_path = fs::absolute(given, ec).string();
    }
    // Here ec comes from fs::absolute, which ran last; a failed create_directories shows when
    // chdir fails.
    if (ec || ::chdir(m_path.c_str()) != 0) {
        error = "cannot use work directory " + m_path;
        return false;
    }
    return true;
}

void WorkDirectory::TellSavedDevices(std::FILE* out) const
{
    TiXmlDocument doc;
    if (!doc.LoadFile((fs::path(m_path) / kStoreFile).string().c_str())) return;
    std::string list;
    int count = 0;
    // Runs at most once: a document without a root element skips the body.
    for (const TiXmlNode* node = doc.RootElement(); node; node = nullptr) {
        const TiXmlElement* devices = node->FirstChildElement("Devices");
        for (const TiXmlElement* d = devices ? devices->FirstChildElement("Device") : nullptr; d;
             d = d->NextSiblingElement("Device")) {
            const char* number = d->Attribute("Number");
            const char* address = d->Attribute("ipAddress");
            const char* port = d->Attribute("Port");
            const char* user = d->Attribute("username");
            list += std::string("\n  device ") + (number ? number : "?") + ": " + (address ? address : "") +
                    (port ? std::string(":") + port : std::string()) + (user && *user ? std::string(", user ") + user : "");
            ++count;
        }
    }
    if (count == 0) return;
    std::fprintf(out, "plugin-host: %s/%s holds %d saved device(s); the plug-in connects them as well:%s\n",
                 m_path.c_str(), kStoreFile, count, list.c_str());
}
