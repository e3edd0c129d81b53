// The buffers the host lends the plug-in through Write and IOCTL. Each stays alive until a
// release message names it; what is left at the end is counted as unreleased.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

class BufferLedger {
public:
    struct Loan {
        uint64_t id;
        const void* data;
        uint32_t length;
    };

    // Copies `data` into a new buffer of exactly its size and records it as lent.
    Loan Lend(std::string_view data);
    // The plug-in released `data`: frees it and returns its id, or nothing for a pointer that
    // is not lent (never lent, or released already).
    std::optional<uint64_t> Release(const void* data);
    // The plug-in did not take the buffer: frees it without counting it as released.
    void Withdraw(const void* data);
    // Frees what is left (after Unload) and returns how many there were.
    size_t FreeOutstanding();
    size_t Outstanding() const;

private:
    struct Entry {
        uint64_t id;
        std::unique_ptr<char[]> bytes;
    };
    mutable std::mutex m_mutex;
    std::map<const void*, Entry> m_lent;
    uint64_t m_nextId = 1;
};
