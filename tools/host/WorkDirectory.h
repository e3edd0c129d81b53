// The plug-in's working directory: a fresh temporary one (removed at the end) unless --workdir
// names one, which keeps the devices the plug-in saved there from run to run.
#pragma once

#include <cstdio>
#include <string>

class WorkDirectory {
public:
    WorkDirectory() = default;
    ~WorkDirectory();
    WorkDirectory(const WorkDirectory&) = delete;
    WorkDirectory& operator=(const WorkDirectory&) = delete;

    // Makes (or takes) the directory and changes into it; false with `error` when it cannot.
    bool Enter(const std::string& given, std::string& error);
    // Says on `out` which devices the plug-in saved here, since it connects them again.
    void TellSavedDevices(std::FILE* out) const;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    bool m_owned = false;
};
