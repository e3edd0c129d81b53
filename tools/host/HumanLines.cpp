/*
 * Turns the host's JSON output objects into text for a person. HumanLine tells the kind of object
 * by the members it holds, tested in a fixed order, and only then by its message class; an empty
 * result means the object has no readable line, and LinePrinter writes nothing for it.
 * HumanSummary builds the closing report, first the cameras with their streams, then the recorded
 * files. The functions keep no state, so the output depends on the object alone.
 */
#include "tools/host/HumanLines.h"

#include <cstdio>

namespace {

using Json = nlohmann::ordered_json;

// "t" is in milliseconds and is shown as seconds in eight columns: 12345 becomes "  12.345 ". A
// line without "t" shows 0.000.
std::string Stamp(const Json& line)
{
    char text[32];
    std::snprintf(text, sizeof text, "%8.3f ", line.value("t", 0) / 1000.0);
    return text;
}

// Each name is five characters wide, so the texts after it line up. Values between the known
// levels get the neutral "log".
const char* LevelName(unsigned level)
{
    switch (level) {
        case 0: return "info ";
        case 25: return "warn ";
        case 50: return "note ";
        case 75: return "ERROR";
        default: return "log  ";
    }
}

// A status document in one line: each element with its attributes, nesting shown by ">".
std::string Condensed(std::string document)
{
    // Cuts everything up to the end of the opening tag. If that tag has no '>', find gives npos,
    // npos + 1 wraps to 0 and nothing is erased.
    const size_t devices = document.find("<Devices");
    if (devices != std::string::npos) document.erase(0, document.find('>', devices) + 1);
    const size_t end = document.find("</Devices>");
    if (end != std::string::npos) document.erase(end);
    std::string out;
    bool space = false;
    for (char c : document) {
        if (c == '\n' || c == '\r' || c == ' ' || c == '\t') {
            space = true;
            continue;
        }
        // A run of white space becomes one space, and none at all after '>' or before '<' or '/'.
        // So `<A x="1"  y="2" />`, a line break and `<B>` come out as `<A x="1" y="2"/><B>`.
        if (space && !out.empty() && out.back() != '>' && c != '<' && c != '/') out += ' ';
        space = false;
        out += c;
    }
    return out;
}

}  // namespace

std::string HumanLine(const Json& line)
{
    if (line.contains("call")) {
        std::string text = Stamp(line) + "call " + line["call"].get<std::string>();
        if (line.contains("file")) text += " " + line["file"].get<std::string>();
        if (line.contains("event")) text += " " + line["event"].get<std::string>();
        if (line.contains("result")) text += " -> " + std::to_string(line["result"].get<int64_t>());
        return text;
    }
    if (line.contains("error")) return Stamp(line) + "ERROR " + line["error"].get<std::string>();
    if (line.contains("diagnosis")) return "";  // told on stderr already
    // Kept as JSON even in readable output; bytes that are not UTF-8 are replaced, where the
    // default handler would throw.
    if (line.contains("info")) return line.dump(-1, ' ', false, Json::error_handler_t::replace);
    // A missing class becomes 0, which matches no case below, so such a line is left out.
    const unsigned cls = line.value("class", 0u);
    const std::string device = line.contains("camera") ? "[camera " + std::to_string(line["camera"].get<int>()) + "] " : "";
    // Level-0 lines (RTSP state steps, socket attempts) are left to the JSON output.
    if (cls == 64 && line.contains("text") && line.value("level", 0u) == 0) return "";
    // Level 25 at t 1500 from camera 1 gives "   1.500 warn  [camera 1] " and then the text.
    if (cls == 64 && line.contains("text"))
        return Stamp(line) + LevelName(line.value("level", 0u)) + " " + device + line["text"].get<std::string>();
    if (cls == 4 && line.contains("document")) return Stamp(line) + "state " + Condensed(line["document"].get<std::string>());
    if (cls == 256) return Stamp(line) + "description (" + std::to_string(line["document"].get<std::string>().size()) +
                           " bytes)";
    return "";
}

std::string HumanSummary(const Json& summary)
{
    std::string out = "summary: exit status " + std::to_string(summary.value("exitStatus", 0)) + ", " +
                      std::to_string(summary.value("messages", 0u)) + " messages\n";
    if (summary.contains("cameras")) {
        for (const auto& c : summary["cameras"]) {
            out += "  camera " + std::to_string(c.value("device", 0)) + " " + c.value("address", std::string()) + ": " +
                   (c.value("everConnected", false) ? "connected" : "never connected");
            // Null stands for a value that is not known, and its part of the line is left out.
            if (!c["httpStatus"].is_null()) out += ", HTTP " + std::to_string(c["httpStatus"].get<int>());
            if (!c["errorCode"].is_null()) out += ", last error " + std::to_string(c["errorCode"].get<int>());
            out += ", " + std::to_string(c.value("reconnects", 0)) + " reconnects\n";
            if (!c["fault"].is_null()) out += "    fault " + c["fault"].get<std::string>() + ": " +
                                              c["diagnosis"].get<std::string>() + "\n";
            if (!c["lastStreamError"].is_null())
                out += "    last stream error: " + c["lastStreamError"].get<std::string>() + "\n";
            for (const auto& [index, s] : c["streams"].items()) {
                char text[200];
                std::snprintf(text, sizeof text,
                              "    stream %s: %llu frames, %llu key frames, %.1f fps over %.1f s connected, %llu gaps "
                              "(longest %.1f s)\n",
                              index.c_str(), static_cast<unsigned long long>(s.value("frames", 0ull)),
                              static_cast<unsigned long long>(s.value("keyFrames", 0ull)), s.value("fps", 0.0),
                              s.value("connectedSeconds", 0.0), static_cast<unsigned long long>(s.value("gaps", 0ull)),
                              s.value("longestGap", 0.0));
                out += text;
            }
        }
    }
    if (summary.contains("streams")) {
        for (const auto& [key, s] : summary["streams"].items()) {
            // Streams without a file were not recorded and get no line here.
            if (!s.contains("file")) continue;
            out += "  stream " + key + " recorded to " + s["file"].get<std::string>() + "\n";
        }
    }
    return out;
}
