// Watches how close the plug-in's descriptors come to the process's open-file limit, so that the
// one line that says so comes before sockets start to fail.
#pragma once

#include <cstdint>

class DescriptorLimitWatch {
public:
    // A highest descriptor at or above this share of the limit (in percent) is close to it.
    static constexpr unsigned kNearPercent = 90;

    // Called with a pass's highest watched descriptor; logs once when it nears the limit.
    void Check(int highest);

private:
    bool m_logged = false;
    // Highest descriptors below this are far from the limit (0: the limit not read yet).
    int64_t m_threshold = 0;
};
