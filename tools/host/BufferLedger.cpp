/*
 * Owns each lent buffer in a map keyed by its address, under one mutex, so that removing an entry
 * is what frees the bytes.
 */
#include "tools/host/BufferLedger.h"

#include <cstring>

BufferLedger::Loan BufferLedger::Lend(std::string_view data)
{
    // Exactly the document's size, no terminator: a plug-in that reads past the length is
    // caught by the sanitizers.
    auto bytes = std::make_unique<char[]>(data.size());
    if (!data.empty()) std::memcpy(bytes.get(), data.data(), data.size());
    // Taken before the move below empties `bytes`; the heap block keeps its address when ownership
    // passes to the entry.
    const void* key = bytes.get();
    std::lock_guard<std::mutex> lock(m_mutex);
    uint64_t id = m_nextId++;
    m_lent.emplace(key, Entry{id, std::move(bytes)});
    return {id, key, static_cast<uint32_t>(data.size())};
}

std::optional<uint64_t> BufferLedger::Release(const void* data)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_lent.find(data);
    if (it == m_lent.end()) return std::nullopt;
    // Copied first, since erasing the entry destroys the id together with the buffer.
    uint64_t id = it->second.id;
    m_lent.erase(it);
    return id;
}

void BufferLedger::Withdraw(const void* data)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lent.erase(data);
}

size_t BufferLedger::FreeOutstanding()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t n = m_lent.size();
    m_lent.clear();
    return n;
}

size_t BufferLedger::Outstanding() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lent.size();
}
