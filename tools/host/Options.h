// Command line of plugin-host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct WriteSpec {
    uint32_t address = 0;  // target PluginAddress
    std::string file;
};

struct HostOptions {
    std::string plugin;                // the plug-in library; empty: next to the host's build dir
    std::string workdir;               // the plug-in's working directory; empty: a fresh temporary one
    bool info = false;                 // print PluginInfo and the exports, then unload
    std::vector<std::string> configs;  // handed to IOCTL (control code 2), in order
    std::vector<WriteSpec> writes;     // handed to Write, in order, after the configurations
    double writeInterval = 0;          // > 0: one write every so many seconds, the first after that time
    std::optional<double> seconds;     // run time; without it, until SIGINT or SIGTERM
    int32_t logThreshold = 0;          // answer to the log-threshold query
    double stopTimeout = 20;           // how long Read may take to return after Close
    std::vector<std::string> cameras;  // --camera addresses: devices 1, 2, ... in order
    std::vector<std::string> passwordFiles;  // per camera: the --password-file given after it, or empty
    std::string recordDir;             // where each stream's frames are written; empty: nowhere
    bool frameLines = true;            // print a line per frame message
    bool text = false;                 // human-readable lines on stdout in place of JSON
    std::optional<double> progress;    // seconds between progress lines on stderr; 0: none
    bool showPasswords = false;        // print documents and texts with their passwords
    double connectTimeout = 13;        // seconds a camera may stay silent before "no answer"
    double gapSeconds = 2;             // a pause between frames longer than this is a gap
    std::optional<double> maxOutage;   // a gap longer than this fails the run
};

enum class ParseResult { Run, Help, Error };

// Fills `options` from the arguments; on Error, `error` says why.
ParseResult ParseOptions(int argc, char** argv, HostOptions& options, std::string& error);

const char* UsageText();

// Parses a 32-bit unsigned number, hex with "0x" or decimal; the whole text must be used.
std::optional<uint32_t> ParseUInt32(const std::string& text);
