#include "tools/host/LinePrinter.h"

int64_t LinePrinter::ElapsedMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start)
        .count();
}

void LinePrinter::Print(const hostjson::JsonObject& line)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    hostjson::JsonObject stamped;
    stamped.Int("t", ElapsedMs()).Append(line);
    std::string text = stamped.Str();
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), m_out);
    std::fflush(m_out);
}

void LinePrinter::PrintBare(const hostjson::JsonObject& line)
{
    std::string text = line.Str();
    text += '\n';
    std::lock_guard<std::mutex> lock(m_mutex);
    std::fwrite(text.data(), 1, text.size(), m_out);
    std::fflush(m_out);
}
