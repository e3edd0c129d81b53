#include "tools/host/Options.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>

namespace {

std::optional<double> ParseSeconds(const std::string& text)
{
    if (text.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(value) || value < 0 || value > 1e7) return std::nullopt;
    return value;
}

std::optional<int32_t> ParseInt32(const std::string& text)
{
    if (text.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(value);
}

struct OptionRule {
    const char* name;
    bool takesValue;
    // Returns an error text, empty when the value was taken.
    std::function<std::string(HostOptions&, const std::string&)> apply;
};

const std::vector<OptionRule>& Rules()
{
    static const std::vector<OptionRule> rules = {
        {"--plugin", true,
         [](HostOptions& o, const std::string& v) {
             o.plugin = v;
             return std::string();
         }},
        {"--workdir", true,
         [](HostOptions& o, const std::string& v) {
             o.workdir = v;
             return std::string();
         }},
        {"--info", false,
         [](HostOptions& o, const std::string&) {
             o.info = true;
             return std::string();
         }},
        {"--config", true,
         [](HostOptions& o, const std::string& v) {
             o.configs.push_back(v);
             return std::string();
         }},
        {"--write", true,
         [](HostOptions& o, const std::string& v) {
             auto colon = v.find(':');
             if (colon == std::string::npos || colon + 1 == v.size())
                 return std::string("--write takes ADDRESS:FILE");
             auto address = ParseUInt32(v.substr(0, colon));
             if (!address) return "--write: bad address '" + v.substr(0, colon) + "'";
             o.writes.push_back({*address, v.substr(colon + 1)});
             return std::string();
         }},
        {"--write-interval", true,
         [](HostOptions& o, const std::string& v) {
             auto value = ParseSeconds(v);
             if (!value || *value <= 0) return "--write-interval: bad duration '" + v + "'";
             o.writeInterval = *value;
             return std::string();
         }},
        {"--seconds", true,
         [](HostOptions& o, const std::string& v) {
             o.seconds = ParseSeconds(v);
             return o.seconds ? std::string() : "--seconds: bad duration '" + v + "'";
         }},
        {"--stop-timeout", true,
         [](HostOptions& o, const std::string& v) {
             auto value = ParseSeconds(v);
             if (!value) return "--stop-timeout: bad duration '" + v + "'";
             o.stopTimeout = *value;
             return std::string();
         }},
        {"--camera", true,
         [](HostOptions& o, const std::string& v) {
             o.cameras.push_back(v);
             return std::string();
         }},
        {"--record", true,
         [](HostOptions& o, const std::string& v) {
             o.recordDir = v;
             return std::string();
         }},
        {"--no-frame-lines", false,
         [](HostOptions& o, const std::string&) {
             o.frameLines = false;
             return std::string();
         }},
        {"--log-threshold", true,
         [](HostOptions& o, const std::string& v) {
             auto value = ParseInt32(v);
             if (!value) return "--log-threshold: bad number '" + v + "'";
             o.logThreshold = *value;
             return std::string();
         }},
    };
    return rules;
}

}  // namespace

std::optional<uint32_t> ParseUInt32(const std::string& text)
{
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return std::nullopt;
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    errno = 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || *end != '\0' || value > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(value);
}

ParseResult ParseOptions(int argc, char** argv, HostOptions& options, std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") return ParseResult::Help;
        std::string name = arg, value;
        bool inlineValue = false;
        if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inlineValue = true;
        }
        const OptionRule* rule = nullptr;
        for (const auto& r : Rules())
            if (name == r.name) rule = &r;
        if (!rule) {
            error = "unknown option '" + arg + "'";
            return ParseResult::Error;
        }
        if (rule->takesValue && !inlineValue) {
            if (i + 1 >= argc) {
                error = name + " needs a value";
                return ParseResult::Error;
            }
            value = argv[++i];
        } else if (!rule->takesValue && inlineValue) {
            error = name + " takes no value";
            return ParseResult::Error;
        }
        error = rule->apply(options, value);
        if (!error.empty()) return ParseResult::Error;
    }
    return ParseResult::Run;
}

const char* UsageText()
{
    return "usage: plugin-host [options]\n"
           "  --plugin FILE         the plug-in library (default: ../plugin/RavikPI.so from the host)\n"
           "  --workdir DIR         run the plug-in in DIR (created if missing)\n"
           "  --info                print PluginInfo and the exports found, then unload\n"
           "  --config FILE         hand FILE to IOCTL with control code 2 (repeatable, in order)\n"
           "  --write ADDRESS:FILE  hand FILE to Write for ADDRESS, hex 0x... or decimal (repeatable)\n"
           "  --write-interval S    hand the writes over one every S seconds, the first S seconds\n"
           "                        after the configurations (default: all at once, right after them)\n"
           "  --seconds N           run N seconds (fractions allowed), then Close and Unload;\n"
           "                        without it, run until SIGINT or SIGTERM\n"
           "  --camera URL          add the camera http[s]://user:password@host[:port][/#options] as the\n"
           "                        next device (repeatable); its extra streams are configured once\n"
           "                        the plug-in describes them\n"
           "  --record DIR          write each stream's frames to DIR, one file per stream\n"
           "  --no-frame-lines      count frames without printing a line for each\n"
           "  --log-threshold N     the answer to the plug-in's log-threshold query (default 0)\n"
           "  --stop-timeout N      seconds Read may take to return after Close (default 20);\n"
           "                        past it the host reports the plug-in stuck and exits 1\n"
           "Output: one JSON object per host message on stdout, then {\"summary\": ...} with the\n"
           "frames, key frames, bytes and frame rate of every stream.\n";
}
