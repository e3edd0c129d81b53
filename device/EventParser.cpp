/*
 * Cuts a multipart HTTP stream into parts and turns each body into a motion or alarm-input
 * callback. Chunks may split the stream anywhere, so Feed collects bytes, handles as many complete
 * parts as it holds and keeps the unfinished rest for the next call. Callbacks run inside Feed,
 * before it trims its buffer.
 */
#include "device/EventParser.h"

#include <algorithm>
#include <cstring>

#include "device/CgiValues.h"

namespace RavikIpPi {
namespace {

const char kBoundary[] = "myboundary";
const char kHeaderEnd[] = "\r\n\r\n";
const char kContentLength[] = "Content-Length:";
const char kLineEnd[] = "\r\n";
// 1,048,576 bytes, checked only after parsing, so a larger chunk still has its complete parts
// handled.
constexpr size_t kMaxBuffered = 1 << 20;

// Position of the first occurrence of text in [from, end), or end.
const char* Find(const char* from, const char* end, const char* text)
{
    const size_t n = std::strlen(text);
    return std::search(from, end, text, text + n);
}

// Always returns at least one piece, even for empty text, so callers may use front and back
// unchecked.
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        pieces.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return pieces;
        start = at + 1;
    }
}

}  // namespace

CEventParser::CEventParser(IEventObserver& observer, size_t reserve) : m_observer(observer)
{
    m_buffer.reserve(reserve);
}

bool CEventParser::Feed(const char* data, size_t length)
{
    if (length > 0) m_buffer.insert(m_buffer.end(), data, data + length);
    if (m_buffer.empty()) return false;

    const char* begin = m_buffer.data();
    const char* end = begin + m_buffer.size();
    const char* scan = begin;
    const char* keep = scan;
    bool handled = false;
    while (true) {
        const char* boundary = Find(scan, end, kBoundary);
        if (boundary == end) {
            // Only the tail that may hold the start of a boundary is worth keeping.
            const size_t tail = sizeof kBoundary - 2;
            // The boundary has 10 characters, so at most 9 of them can be waiting for their end;
            // tail is 11 - 2 = 9.
            keep = static_cast<size_t>(end - scan) > tail ? end - tail : scan;
            break;
        }
        const char* headerEnd = Find(boundary, end, kHeaderEnd);
        // keep still equals scan, so the partial header is searched again with the next chunk.
        if (headerEnd == end) break;  // the header block is not complete yet
        const char* next = headerEnd + 4;
        const char* lengthAt = Find(boundary, headerEnd, kContentLength);
        // Searched up to end, not headerEnd: when Content-Length is the last header, its line end
        // is the first half of the header terminator.
        const char* lineEnd = lengthAt == headerEnd ? end : Find(lengthAt, end, kLineEnd);
        if (lengthAt == headerEnd || lineEnd == end) {
            keep = next;  // no usable Content-Length: the part is skipped
        } else {
            const char* digits = lengthAt + sizeof kContentLength - 1;
            // A negative length would become huge as size_t, so it counts as 0; such a part
            // reports nothing.
            const long bodyLength = std::max(0, CgiInt(std::string(digits, lineEnd)));
            // The body starts right after the Content-Length line.
            const char* body = lineEnd + 2;
            if (static_cast<size_t>(end - body) < static_cast<size_t>(bodyLength)) {
                keep = scan;  // the body has not all arrived
                break;
            }
            ParseBody(body, static_cast<size_t>(bodyLength));
            handled = true;
            // Only the header is skipped here; the next boundary search passes over the body.
            keep = next;
        }
        if (next >= end) break;
        scan = next;
    }
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + (keep - begin));
    // A camera that never completes a part cannot make the buffer grow without end.
    if (m_buffer.size() > kMaxBuffered) m_buffer.clear();
    return handled;
}

void CEventParser::ParseBody(const char* body, size_t length)
{
    std::string text(body, strnlen(body, length));
    std::string code, action;
    int index = 0;
    for (std::string piece : Split(text, ';')) {
        piece.erase(std::remove(piece.begin(), piece.end(), '\r'), piece.end());
        if (piece.empty()) continue;
        const std::vector<std::string> tokens = Split(piece, '=');
        const std::string& key = tokens.front();
        // The last token is the value, so "index=2" gives 2 and a piece without "=" is its own
        // value.
        const std::string& value = tokens.back();
        if (key.empty()) continue;
        // Keys are searched, not compared, because the first piece can still begin with the
        // newline of the blank line.
        if (key.find("Code") != std::string::npos)
            code = value;
        else if (key.find("action") != std::string::npos)
            action = value;
        else if (key.find("index") != std::string::npos)
            index = CgiInt(value);
    }
    // Any motion action other than Start counts as a stop, and other codes are dropped. AlarmLocal
    // with index 1 and action Start reports "1-Start".
    if (code.find("VideoMotion") != std::string::npos) {
        if (action.find("Start") != std::string::npos)
            m_observer.OnMotionStart();
        else
            m_observer.OnMotionStop();
    } else if (code.find("AlarmLocal") != std::string::npos) {
        m_observer.OnAlarmInput(std::to_string(index) + "-" + action);
    }
}

}  // namespace RavikIpPi
