#include "tools/host/LinePrinter.h"

#include "tools/host/HumanLines.h"

int64_t LinePrinter::ElapsedMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start)
        .count();
}

void LinePrinter::Write(std::string text)
{
    if (text.empty()) return;
    if (text.back() != '\n') text += '\n';
    std::fwrite(text.data(), 1, text.size(), m_out);
    std::fflush(m_out);
}

void LinePrinter::Print(const hostjson::JsonObject& line)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    hostjson::JsonObject stamped;
    stamped.Int("t", ElapsedMs()).Append(line);
    Write(m_text ? HumanLine(stamped.Json()) : stamped.Str());
}

void LinePrinter::PrintBare(const hostjson::JsonObject& line)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_text && line.Json().contains("summary"))
        Write(HumanSummary(line.Json()["summary"]));
    else
        Write(line.Str());
}
