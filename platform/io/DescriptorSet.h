// A set of descriptors without a fixed capacity, used where select()'s fd_set was: the loop's
// parts add what they want watched, one poll() waits on the three sets, and each set then holds
// only its ready descriptors.
#pragma once

#include <cstdint>
#include <vector>

class DescriptorSet {
public:
    // Adds fd (negative ones are ignored); the set grows as needed.
    void Set(int fd);
    void Clear(int fd);
    bool IsSet(int fd) const
    {
        if (fd < 0 || fd > highest_) return false;
        return (words_[static_cast<unsigned>(fd) / kBits] >> (static_cast<unsigned>(fd) % kBits)) & 1u;
    }
    // Empties the set; its room is kept for the next pass.
    void Zero();
    // The highest descriptor in the set, or -1 when it is empty.
    int Highest() const;
    bool Empty() const { return Highest() < 0; }
    // Calls f(fd) for every member, in increasing order.
    template <typename F>
    void ForEach(F f) const
    {
        for (unsigned w = 0, words = WordCount(); w < words; ++w) {
            for (uint64_t bits = words_[w]; bits != 0; bits &= bits - 1)
                f(static_cast<int>(w * kBits + static_cast<unsigned>(__builtin_ctzll(bits))));
        }
    }

private:
    friend int PollDescriptorSets(DescriptorSet*, DescriptorSet*, DescriptorSet*, int);
    static constexpr unsigned kBits = 64;
    uint64_t Word(unsigned w) const { return w < words_.size() ? words_[w] : 0; }
    unsigned WordCount() const { return highest_ < 0 ? 0 : static_cast<unsigned>(highest_) / kBits + 1; }
    std::vector<uint64_t> words_;
    // A bound on the members: no bit above it is set (it may be above the highest member).
    int highest_ = -1;
};

// Waits like select() on the three sets (any may be null) for at most timeoutMs (negative: no
// limit), then leaves in each set only its ready descriptors. Returns the number of ready
// members counted over the three sets, 0 on the timeout, or -1 with errno set (EBADF when a
// member is not an open descriptor, which leaves the sets untouched).
int PollDescriptorSets(DescriptorSet* read, DescriptorSet* write, DescriptorSet* except, int timeoutMs);
