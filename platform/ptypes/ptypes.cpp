#include "platform/ptypes/ptypes.h"

#include <errno.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <memory>

namespace pt {

jobqueue::jobqueue(int limit) : limit(limit), wakefd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

jobqueue::~jobqueue()
{
    if (wakefd >= 0) close(wakefd);
    std::lock_guard<std::mutex> guard(lock);
    for (message* m : queue) delete m;
    queue.clear();
}

bool jobqueue::post(message* msg, int timeoutMs)
{
    std::unique_ptr<message> owned(msg);
    std::unique_lock<std::mutex> guard(lock);
    auto room = [this] { return closed || static_cast<int>(queue.size()) < limit; };
    if (timeoutMs < 0) {
        notFull.wait(guard, room);
    } else if (!notFull.wait_for(guard, std::chrono::milliseconds(timeoutMs), room)) {
        return false;
    }
    if (closed) return false;
    queue.push_back(owned.release());
    guard.unlock();
    wake();
    return true;
}

void jobqueue::wake()
{
    // A write that fails finds the counter full, which is readable already.
    const uint64_t one = 1;
    if (wakefd >= 0 && write(wakefd, &one, sizeof one) < 0) errno = 0;
    woken.store(true);
}

void jobqueue::clear_wake()
{
    // The flag is set after the write: a wake it misses now is read on the next call, and the
    // descriptor stays readable until then.
    if (!woken.exchange(false)) return;
    uint64_t count = 0;
    if (wakefd >= 0 && read(wakefd, &count, sizeof count) < 0) errno = 0;
}

int jobqueue::get_count() const
{
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<int>(queue.size());
}

void jobqueue::shutdown()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        closed = true;
    }
    notFull.notify_all();
}

bool jobqueue::is_shut_down() const
{
    std::lock_guard<std::mutex> guard(lock);
    return closed;
}

message* jobqueue::take()
{
    message* m = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (queue.empty()) return nullptr;
        m = queue.front();
        queue.pop_front();
    }
    notFull.notify_one();
    return m;
}

msgqueue::msgqueue(int limit) : jobqueue(limit) {}

msgqueue::~msgqueue() = default;

void msgqueue::processmsgs()
{
    // Cleared before the queue is read: a message posted from now on wakes the next wait.
    clear_wake();
    while (message* raw = take()) {
        std::unique_ptr<message> m(raw);
        msghandler(*m);
    }
}

void msgqueue::defhandler(message& /*msg*/) {}

namespace {

// Days from 0001-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // era*146097 + doe counts days from 0000-03-01; 0001-01-01 is day 306 of that count.
    return era * 146097 + static_cast<int64_t>(doe) - 306;
}

const datetime kMaxDate = (DaysFromCivil(9999, 12, 31) + 1) * 86400000LL;

}  // namespace

datetime now(bool utc)
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    int64_t ms = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    if (!utc) {
        time_t t = ts.tv_sec;
        struct tm local;
        localtime_r(&t, &local);
        ms += static_cast<int64_t>(local.tm_gmtoff) * 1000;
    }
    return ms + kUnixEpoch;
}

datetime utodatetime(int64_t unixSeconds) { return unixSeconds * 1000 + kUnixEpoch; }

datetime encodetime(int hour, int minute, int second, int millisecond)
{
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
        millisecond > 999)
        return -1;
    return ((static_cast<int64_t>(hour) * 60 + minute) * 60 + second) * 1000 + millisecond;
}

bool isvalid(datetime value) { return value >= 0 && value < kMaxDate; }

void psleep(unsigned milliseconds)
{
    timespec ts{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}

}  // namespace pt
