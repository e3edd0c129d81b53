/*
 * Turns the command line into a HostOptions through a table of rules, one per option, each with
 * its name, whether it takes a value and a function that checks and stores it. ParseOptions splits
 * each argument into name and value, finds the rule and runs it, stopping at the first error or at
 * a request for help. Order matters where options belong together: a password file goes to the
 * camera given just before it. The number parsers accept a text only when it is used up to its
 * end, and report failure as an empty optional. The help text is kept by hand beside the table.
 */
#include "tools/host/Options.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>

namespace {

std::optional<double> ParseSeconds(const std::string& text)
{
    // Needed because strtod on an empty text returns 0 with the end pointer on the closing NUL,
    // which would pass the test below as a valid 0.
    if (text.empty()) return std::nullopt;
    // strtod sets errno on a range error but does not clear it on success, so a value left by an
    // earlier call would look like a failure.
    errno = 0;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // Each part stops something different: "5s" leaves the end pointer on the s, "inf" and "nan"
    // are read by strtod without an error and need isfinite, and 1e7 caps the duration at about
    // 115 days. Zero passes, so options that need a positive time test for it themselves.
    if (errno != 0 || *end != '\0' || !std::isfinite(value) || value < 0 || value > 1e7) return std::nullopt;
    return value;
}

std::optional<int32_t> ParseInt32(const std::string& text)
{
    if (text.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    // Base 0 lets the prefix choose the base: "0x10" is 16 and "010" is octal 8, unlike
    // ParseUInt32, where "010" is 10. A minus sign is accepted.
    long long value = std::strtoll(text.c_str(), &end, 0);
    // long long is wider than the result, so 2147483648 is read without a range error and is
    // refused only by the comparison with INT32_MAX.
    if (errno != 0 || *end != '\0' || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(value);
}

// ParseOptions uses takesValue to decide whether to consume the next argument; a rule without a
// value is called with an empty text, which it ignores.
struct OptionRule {
    const char* name;
    bool takesValue;
    // Returns an error text, empty when the value was taken.
    std::function<std::string(HostOptions&, const std::string&)> apply;
};

const std::vector<OptionRule>& Rules()
{
    // Built once, on the first call, and kept for the life of the process, so the pointer
    // ParseOptions keeps to a rule stays valid. A new option needs a row here and an entry in
    // UsageText.
    static const std::vector<OptionRule> rules = {
        {"--plugin", true,
         [](HostOptions& o, const std::string& v) {
             // Given twice, the later value replaces the earlier one; the repeatable options
             // append to a list instead and so keep their order.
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
             // The first colon divides address from file, so the file name may hold colons itself:
             // "0x10:a:b" writes the file "a:b" to address 16.
             auto colon = v.find(':');
             if (colon == std::string::npos || colon + 1 == v.size())
                 return std::string("--write takes ADDRESS:FILE");
             // An empty address, as in ":file", is refused by ParseUInt32 and reported as a bad
             // address.
             auto address = ParseUInt32(v.substr(0, colon));
             if (!address) return "--write: bad address '" + v.substr(0, colon) + "'";
             o.writes.push_back({*address, v.substr(colon + 1)});
             return std::string();
         }},
        {"--write-interval", true,
         [](HostOptions& o, const std::string& v) {
             auto value = ParseSeconds(v);
             // Zero is refused here because HostRunner spaces the writes only for an interval
             // above 0; leaving the option out is the way to hand them over all at once.
             if (!value || *value <= 0) return "--write-interval: bad duration '" + v + "'";
             o.writeInterval = *value;
             return std::string();
         }},
        {"--seconds", true,
         [](HostOptions& o, const std::string& v) {
             // The result is stored before it is checked; a bad text leaves the option empty, but
             // the error returned next ends the parsing anyway.
             o.seconds = ParseSeconds(v);
             return o.seconds ? std::string() : "--seconds: bad duration '" + v + "'";
         }},
        {"--stop-timeout", true,
         [](HostOptions& o, const std::string& v) {
             auto value = ParseSeconds(v);
             // Zero is a valid time-out here, unlike for the interval and gap options.
             if (!value) return "--stop-timeout: bad duration '" + v + "'";
             o.stopTimeout = *value;
             return std::string();
         }},
        {"--camera", true,
         [](HostOptions& o, const std::string& v) {
             o.cameras.push_back(v);
             // Keeps passwordFiles as long as cameras, so the same index names a camera and its
             // password file; an empty entry means that none was given.
             o.passwordFiles.emplace_back();
             return std::string();
         }},
        {"--password-file", true,
         [](HostOptions& o, const std::string& v) {
             // Also guards the calls of back() below, which are undefined on an empty vector.
             if (o.cameras.empty()) return std::string("--password-file must follow the --camera it is for");
             // The message counts cameras from 1, so the size of the list is the number of the
             // latest one.
             if (!o.passwordFiles.back().empty())
                 return "--camera " + std::to_string(o.cameras.size()) + " has a --password-file already";
             // An empty name would look just like "none given" in the list, and a second
             // --password-file for the same camera would then slip past the test above.
             if (v.empty()) return std::string("--password-file needs a file name");
             o.passwordFiles.back() = v;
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
        {"--text", false,
         [](HostOptions& o, const std::string&) {
             o.text = true;
             return std::string();
         }},
        {"--show-passwords", false,
         [](HostOptions& o, const std::string&) {
             o.showPasswords = true;
             return std::string();
         }},
        {"--progress", true,
         [](HostOptions& o, const std::string& v) {
             // Zero is accepted and stored as a value, which keeps "--progress 0" (no progress
             // lines) distinct from leaving the option out, where the default depends on the
             // output.
             o.progress = ParseSeconds(v);
             return o.progress ? std::string() : "--progress: bad duration '" + v + "'";
         }},
        {"--connect-timeout", true,
         [](HostOptions& o, const std::string& v) {
             auto value = ParseSeconds(v);
             if (!value || *value <= 0) return "--connect-timeout: bad duration '" + v + "'";
             o.connectTimeout = *value;
             return std::string();
         }},
        {"--gap", true,
         [](HostOptions& o, const std::string& v) {
             auto value = ParseSeconds(v);
             if (!value || *value <= 0) return "--gap: bad duration '" + v + "'";
             o.gapSeconds = *value;
             return std::string();
         }},
        {"--max-outage", true,
         [](HostOptions& o, const std::string& v) {
             // Zero is accepted and differs from leaving the option out: with it the limit is set,
             // to 0 seconds, and without it there is no limit.
             o.maxOutage = ParseSeconds(v);
             return o.maxOutage ? std::string() : "--max-outage: bad duration '" + v + "'";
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
    // strtoull would skip a leading space and accept a sign, and it negates a value after a minus
    // in unsigned arithmetic, so "-18446744073709551615" would come out as 1.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return std::nullopt;
    // Hex needs at least one character after the prefix. A bare "0x" is read as decimal, stops at
    // the x and is refused; "010" is decimal 10, not octal.
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    errno = 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || *end != '\0' || value > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(value);
}

// Options are stored as they are read, so after Help or Error the structure may be partly filled
// and is not meant for a run.
ParseResult ParseOptions(int argc, char** argv, HostOptions& options, std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Tested when the argument's turn comes: an error in an earlier argument is reported
        // first, and a "--help" standing where an option expects its value is taken as that value.
        if (arg == "--help" || arg == "-h") return ParseResult::Help;
        std::string name = arg, value;
        bool inlineValue = false;
        if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inlineValue = true;
        }
        const OptionRule* rule = nullptr;
        // Names must match in full; an abbreviation such as "--sec" is an unknown option.
        for (const auto& r : Rules())
            if (name == r.name) rule = &r;
        if (!rule) {
            // Never the value: a mistyped --camera=..., or an address without --camera, carries a password.
            const bool named = name.rfind("--", 0) == 0 && name.find_first_of(":/@") == std::string::npos;
            error = named ? "unknown option '" + name + "'"
                          : "argument " + std::to_string(i) + " is not an option (a camera is given as --camera URL)";
            return ParseResult::Error;
        }
        // inlineValue and not the text decides this: "--record=" gives an empty value and does not
        // consume the next argument.
        if (rule->takesValue && !inlineValue) {
            if (i + 1 >= argc) {
                error = name + " needs a value";
                return ParseResult::Error;
            }
            // Takes the next argument whatever it looks like, even one starting with dashes, and
            // moves the index on so that the loop does not read it as an option.
            value = argv[++i];
        } else if (!rule->takesValue && inlineValue) {
            error = name + " takes no value";
            return ParseResult::Error;
        }
        error = rule->apply(options, value);
        // The first rule that refuses its value ends the parsing, and its words are left in error
        // for the caller.
        if (!error.empty()) return ParseResult::Error;
    }
    return ParseResult::Run;
}

const char* UsageText()
{
    // One string literal, valid for the life of the process. The defaults and exit statuses in it
    // are plain text, so a change to them elsewhere has to be repeated here.
    return "usage: plugin-host [options]\n"
           "  --camera URL          add the camera http[s]://[user[:password]@]host[:port][/][#options] as\n"
           "                        the next device (repeatable); user and password may be %-encoded,\n"
           "                        an IPv6 host goes in brackets; its extra streams are configured once\n"
           "                        the plug-in describes them. The command line can be read by every\n"
           "                        user of the machine: give the user alone (http://admin@host/) and the\n"
           "                        password by --password-file or the environment\n"
           "  --password-file FILE  the password of the --camera before it: FILE's first line; FILE must\n"
           "                        be its owner's alone (chmod 600), else it is refused\n"
           "                        Environment: PLUGIN_HOST_PASSWORD_N the password of camera N, else\n"
           "                        PLUGIN_HOST_PASSWORD, for a camera given with a user and no password\n"
           "  --seconds N           run N seconds (fractions allowed), then Close and Unload;\n"
           "                        without it, run until SIGINT or SIGTERM\n"
           "  --text                readable lines on stdout in place of JSON (log lines, states, summary)\n"
           "  --progress N          a progress line on stderr every N seconds (default 5 with --text or\n"
           "                        a terminal on stderr, else none; 0: none)\n"
           "  --connect-timeout N   seconds a camera may give no answer before it is reported (default 13,\n"
           "                        the plug-in's own connect time-out)\n"
           "  --gap N               a pause between video frames longer than N seconds counts as a gap\n"
           "                        (default 2)\n"
           "  --max-outage N        fail the run (exit 11) when a stream is lost for more than N seconds\n"
           "  --show-passwords      print documents and log texts with the camera passwords in them\n"
           "                        (they are masked as ***** otherwise)\n"
           "  --record DIR          write each stream's frames to DIR, one file per stream\n"
           "  --no-frame-lines      count frames without printing a line for each\n"
           "  --workdir DIR         run the plug-in in DIR (created if missing; the devices it saves there\n"
           "                        are connected again by the next run in DIR); default: a fresh\n"
           "                        temporary directory, removed at the end\n"
           "  --plugin FILE         the plug-in library (default: ../plugin/RavikPI.so from the host)\n"
           "  --info                print PluginInfo and the exports found, then unload\n"
           "  --config FILE         hand FILE to IOCTL with control code 2 (repeatable, in order)\n"
           "  --write ADDRESS:FILE  hand FILE to Write for ADDRESS, hex 0x... or decimal (repeatable)\n"
           "  --write-interval S    hand the writes over one every S seconds, the first S seconds\n"
           "                        after the configurations (default: all at once, right after them)\n"
           "  --log-threshold N     the answer to the plug-in's log-threshold query (default 0)\n"
           "  --stop-timeout N      seconds Read may take to return after Close (default 20);\n"
           "                        past it the host reports the plug-in stuck and exits 1\n"
           "Output: one JSON object per host message on stdout, then {\"summary\": ...} with the\n"
           "frames, key frames, bytes and frame rate of every stream and, per --camera, its state and\n"
           "fault. What went wrong with a camera is told in plain words on stderr.\n"
           "Exit status: 0 every camera connected and every stream delivered key frames and was playing\n"
           "at the end; 1 the plug-in failed (an export failed, it could not be loaded or unloaded); 2 a\n"
           "usage error; for the first camera that failed: 3 login refused or none given (HTTP 401/403);\n"
           "4 host name does not resolve; 5 connection refused or host unreachable; 6 no answer, or a\n"
           "reply that is not HTTP (a silent port, or one that speaks something else: TLS, SSH, mail);\n"
           "7 certificate not trusted or TLS failed; 8 the camera answered an HTTP error (503, ...); 9\n"
           "another network error (a reset, a reply too large, a redirect refused or without end); 10 a\n"
           "stream delivered no key frame; 11 a stream was lost longer than --max-outage; 12 a stream\n"
           "was not playing when the run ended.\n";
}
