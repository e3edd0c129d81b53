// Reads the camera's event stream (a multipart response) and reports motion and alarm-input
// events to its observer.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "device/EventObserver.h"

namespace RavikIpPi {

class CEventParser {
public:
    explicit CEventParser(IEventObserver& observer, size_t reserve = 256);

    // Appends the bytes and handles every complete part; true when a part with a
    // Content-Length was handled. Incomplete parts wait for the next chunk.
    bool Feed(const char* data, size_t length);

    // Parses one part's body ("Code=...;action=...;index=...") and reports it.
    void ParseBody(const char* body, size_t length);

    size_t Buffered() const { return m_buffer.size(); }

private:
    IEventObserver& m_observer;
    std::vector<char> m_buffer;
};

}  // namespace RavikIpPi
