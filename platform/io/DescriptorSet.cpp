/*
 * Keeps descriptors as bits in 64-bit words and waits on up to three such sets with a single
 * poll(). The sets are both input and output: the wait gathers their members into one poll list,
 * then empties them and puts back only the ready ones, so a caller must add its descriptors again
 * before the next wait. The upper bound kept beside the words limits how much of them is scanned
 * or cleared.
 */
#include "platform/io/DescriptorSet.h"

#include <errno.h>
#include <poll.h>

#include <algorithm>

void DescriptorSet::Set(int fd)
{
    if (fd < 0) return;
    const unsigned word = static_cast<unsigned>(fd) / kBits;
    // At least doubles the room, so a run of rising descriptors does not resize at every new word.
    if (word >= words_.size()) words_.resize(std::max<size_t>(word + 1, words_.size() * 2), 0);
    words_[word] |= uint64_t(1) << (static_cast<unsigned>(fd) % kBits);
    highest_ = std::max(highest_, fd);
}

void DescriptorSet::Clear(int fd)
{
    // The bound also keeps the index inside the words. It is not lowered here, which is why
    // Highest has to search.
    if (fd < 0 || fd > highest_) return;
    words_[static_cast<unsigned>(fd) / kBits] &= ~(uint64_t(1) << (static_cast<unsigned>(fd) % kBits));
}

void DescriptorSet::Zero()
{
    if (highest_ < 0) return;
    std::fill(words_.begin(), words_.begin() + static_cast<unsigned>(highest_) / kBits + 1, 0);
    highest_ = -1;
}

int DescriptorSet::Highest() const
{
    for (int w = highest_ < 0 ? -1 : static_cast<int>(static_cast<unsigned>(highest_) / kBits); w >= 0; --w) {
        // Words emptied by Clear are passed over. With only bit 5 set in word 1 there are 58
        // leading zeros, giving 64 + 63 - 58 = 69.
        if (words_[w] != 0)
            return static_cast<int>(static_cast<unsigned>(w) * kBits + 63u -
                                    static_cast<unsigned>(__builtin_clzll(words_[w])));
    }
    return -1;
}

namespace {

// What select() reports as readable, writable and exceptional, in poll()'s terms.
constexpr short kReadable = POLLIN | POLLHUP | POLLERR;
constexpr short kWritable = POLLOUT | POLLERR;
constexpr short kExceptional = POLLPRI;

}  // namespace

int PollDescriptorSets(DescriptorSet* read, DescriptorSet* write, DescriptorSet* except, int timeoutMs)
{
    // One walk over the three bitmaps gives each descriptor once, in increasing order.
    const DescriptorSet none;
    const DescriptorSet& r = read ? *read : none;
    const DescriptorSet& w = write ? *write : none;
    const DescriptorSet& e = except ? *except : none;
    // A few descriptors are listed on the stack; more (counted first) in a vector.
    constexpr size_t kOnStack = 64;
    pollfd onStack[kOnStack];
    std::vector<pollfd> more;
    const unsigned words = std::max({r.WordCount(), w.WordCount(), e.WordCount()});
    size_t members = 0;
    // Counts the union, so a descriptor in several sets counts once; this must match the filling
    // loop below, which writes one entry per union bit.
    for (unsigned i = 0; i < words; ++i) members += size_t(__builtin_popcountll(r.Word(i) | w.Word(i) | e.Word(i)));
    if (members > kOnStack) more.resize(members);
    pollfd* const fds = members > kOnStack ? more.data() : onStack;
    size_t count = 0;
    for (unsigned i = 0; i < words; ++i) {
        const uint64_t rw = r.Word(i), ww = w.Word(i), ew = e.Word(i);
        for (uint64_t bits = rw | ww | ew; bits != 0; bits &= bits - 1) {
            const unsigned bit = static_cast<unsigned>(__builtin_ctzll(bits));
            const uint64_t mask = uint64_t(1) << bit;
            short events = 0;
            if (rw & mask) events |= POLLIN;
            if (ww & mask) events |= POLLOUT;
            if (ew & mask) events |= POLLPRI;
            fds[count++] = pollfd{static_cast<int>(i * DescriptorSet::kBits + bit), events, 0};
        }
    }
    const int result = ::poll(fds, count, timeoutMs);
    if (result < 0) return -1;
    // Checked before any set is emptied, so that a failure leaves all three as they were.
    for (size_t k = 0; k < count; ++k) {
        if (fds[k].revents & POLLNVAL) {
            errno = EBADF;
            return -1;
        }
    }
    if (read) read->Zero();
    if (write) write->Zero();
    if (except) except->Zero();
    int ready = 0;
    for (size_t k = 0; k < count; ++k) {
        const pollfd& p = fds[k];
        if (p.revents == 0) continue;
        // poll() reports errors and hang-ups unasked, so the requested event is tested too; it
        // also proves that the set's pointer is not null. A descriptor in both the read and write
        // sets that reports POLLERR counts twice.
        if ((p.events & POLLIN) && (p.revents & kReadable)) read->Set(p.fd), ++ready;
        if ((p.events & POLLOUT) && (p.revents & kWritable)) write->Set(p.fd), ++ready;
        if ((p.events & POLLPRI) && (p.revents & kExceptional)) except->Set(p.fd), ++ready;
    }
    return ready;
}
