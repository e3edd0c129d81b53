/*
 * Logs one error when the highest descriptor in use reaches 90 percent of the soft open-file
 * limit, and stays quiet from then on.
 */
#include "plugin/DescriptorLimit.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>

#include "plugin/HostMessages.h"

void DescriptorLimitWatch::Check(int highest)
{
    if (m_logged || (m_threshold != 0 && highest < m_threshold)) return;
    // Read again whenever the threshold is reached: the limit may have been raised meanwhile.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        // No usable limit: no int reaches this threshold, so later calls return at the first test.
        m_threshold = INT64_MAX;
        return;
    }
    const int64_t soft = static_cast<int64_t>(limit.rlim_cur);
    // A limit of 1024 gives 921; the floor of 1 keeps 0 meaning "not read yet".
    m_threshold = std::max<int64_t>(1, soft * kNearPercent / 100);
    if (highest < m_threshold) return;
    m_logged = true;
    ipPlugin::Log(
        LogError,
        "Descriptors near the open-file limit: descriptor %d in use, the limit is %lld. Further streams "
        "may fail; raise the process's open-file limit (RLIMIT_NOFILE).",
        highest, static_cast<long long>(soft));
}
