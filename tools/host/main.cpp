// plugin-host: loads the plug-in and drives its exports as the server does, printing every
// host message as one JSON line.
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "tools/host/BufferLedger.h"
#include "tools/host/CameraDocuments.h"
#include "tools/host/CameraPassword.h"
#include "tools/host/CameraUrl.h"
#include "tools/host/CameraWatch.h"
#include "tools/host/Cipher.h"
#include "tools/host/HostRunner.h"
#include "tools/host/HostSession.h"
#include "tools/host/LinePrinter.h"
#include "tools/host/Options.h"
#include "tools/host/PluginLibrary.h"
#include "tools/host/ProgressThread.h"
#include "tools/host/Redactor.h"
#include "tools/host/StreamRecorder.h"
#include "tools/host/WorkDirectory.h"

namespace fs = std::filesystem;

namespace {

// Bad arguments and whatever else stops the run before the plug-in is opened, such as an
// unreadable document or a bad camera, end with kExitUsage. From the dlopen on, failures end with
// kExitFailure. A run that went well otherwise returns the camera watch's status instead.
constexpr int kExitClean = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// Joined to the current directory after the change into the working directory, so a --workdir
// gives the same key path on every run and a temporary directory a new one.
constexpr const char* kCipherKeyFile = "host-cipher.key";

// The plug-in of the host's own build: <build>/tools/plugin-host -> <build>/plugin/RavikPI.so.
std::string DefaultPluginPath()
{
    // An empty result means the link could not be read; main then reports that no plug-in was
    // given.
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return (self.parent_path().parent_path() / "plugin" / "RavikPI.so").string();
}

// A recorder's many cameras need more descriptors than the usual soft limit of 1024.
void RaiseOpenFileLimit()
{
    // Raises the soft limit to the hard one, which needs no privilege. A failure is only reported,
    // since a run with few cameras works without it.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) std::perror("plugin-host: setrlimit(RLIMIT_NOFILE)");
}

// As a long-running server would: memory freed stays in the process instead of going back to
// the system and being faulted in again. A full recorder's description builds and frees some
// megabytes on every send, and on a virtual machine each fresh page costs microseconds.
void KeepFreedMemory()
{
    // Blocks below 32 MiB now come from the heap instead of a mapping of their own, which free
    // would unmap at once. 32 MiB is also the most that glibc accepts here on 64-bit systems. The
    // second setting keeps up to 512 MiB of free memory at the top of the heap before any is given
    // back.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
}

// An empty file counts as read: inserting nothing sets the fail bit on `content`, which is not
// tested, and `bytes` ends up empty.
bool ReadFile(const std::string& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream content;
    content << in.rdbuf();
    bytes = content.str();
    return !in.bad();
}

// Keeps the command line's order in both lists and stops at the first file that cannot be read, so
// the plug-in is never started with part of its documents. Configurations carry address 0, as only
// writes have a target.
bool LoadDocuments(const HostOptions& options, std::vector<HostDocument>& configs,
                   std::vector<HostDocument>& writes)
{
    auto load = [](const std::string& file, uint32_t address, std::vector<HostDocument>& out) {
        HostDocument doc{file, {}, address};
        if (!ReadFile(file, doc.bytes)) {
            std::fprintf(stderr, "plugin-host: cannot read %s\n", file.c_str());
            return false;
        }
        out.push_back(std::move(doc));
        return true;
    };
    for (const auto& file : options.configs)
        if (!load(file, 0, configs)) return false;
    for (const auto& spec : options.writes)
        if (!load(spec.file, spec.address, writes)) return false;
    return true;
}

// A line on stderr for the user, whole even when threads tell at once.
void TellUser(const std::string& text)
{
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    std::fprintf(stderr, "plugin-host: %s\n", text.c_str());
    std::fflush(stderr);
}

// Threads inherit the mask of the thread that starts them, so those of the host and the plug-in
// leave both signals pending until they are waited for. With --info this is not called, and Ctrl-C
// ends the process as usual.
void BlockStopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    HostOptions options;
    std::string error;
    switch (ParseOptions(argc, argv, options, error)) {
        case ParseResult::Help:
            std::fputs(UsageText(), stdout);
            std::fputs(CameraOptionsHelp(), stdout);
            return kExitClean;
        case ParseResult::Error:
            std::fprintf(stderr, "plugin-host: %s\n%s", error.c_str(), UsageText());
            return kExitUsage;
        case ParseResult::Run:
            break;
    }
    // Writing to a closed pipe or socket then fails with EPIPE instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    RaiseOpenFileLimit();
    KeepFreedMemory();

    std::string pluginPath = options.plugin.empty() ? DefaultPluginPath() : options.plugin;
    std::error_code ec;
    if (!pluginPath.empty()) pluginPath = fs::absolute(pluginPath, ec).string();
    if (pluginPath.empty() || ec) {
        std::fprintf(stderr, "plugin-host: no plug-in given (--plugin FILE)\n");
        return kExitUsage;
    }

    // Documents are read, and paths made absolute, before the change of directory.
    std::vector<HostDocument> configs, writes;
    if (!LoadDocuments(options, configs, writes)) return kExitUsage;
    std::vector<CameraAddress> cameras;
    Redactor redactor(options.showPasswords);
    // A camera is appended only at the end of its turn, so cameras.size() is the index of the
    // current one: the first uses passwordFiles[0] and is called camera 1 in messages.
    for (const auto& text : options.cameras) {
        CameraUrlResult parsed = ParseCameraUrl(text);
        if (!parsed.ok) {
            // The value itself is not repeated: it may hold a password.
            std::fprintf(stderr,
                         "plugin-host: --camera %zu: %s\n  (it takes http[s]://[user[:password]@]host[:port][/][#options])\n",
                         cameras.size() + 1, parsed.error.c_str());
            return kExitUsage;
        }
        if (!TakeCameraPassword(options.passwordFiles[cameras.size()], cameras.size() + 1, parsed.camera, error)) {
            std::fprintf(stderr, "plugin-host: --camera %zu: %s\n", cameras.size() + 1, error.c_str());
            return kExitUsage;
        }
        for (const auto& warning : CheckCameraOptions(parsed.camera.options))
            std::fprintf(stderr, "plugin-host: --camera %zu: %s\n", cameras.size() + 1, warning.c_str());
        // Every password is known to the redactor before the session that prints through it
        // exists.
        redactor.AddSecret(parsed.camera.password);
        cameras.push_back(parsed.camera);
    }
    // All cameras share one document, which goes after the configuration files given by the user.
    if (!cameras.empty()) configs.push_back(HostDocument{"--camera", CameraConfiguration(cameras), 0});
    std::string recordDir = options.recordDir;
    if (!recordDir.empty()) recordDir = fs::absolute(recordDir, ec).string();
    WorkDirectory workdir;
    if (!workdir.Enter(options.workdir, error)) {
        std::fprintf(stderr, "plugin-host: %s\n", error.c_str());
        return kExitUsage;
    }
    if (!options.workdir.empty() && !options.info) workdir.TellSavedDevices(stderr);
    if (!options.info) BlockStopSignals();  // before any thread exists; WaitForStop takes them

    LinePrinter printer;
    printer.SetText(options.text);
    if (options.text) options.frameLines = false;
    BufferLedger ledger;
    HostCipher cipher((fs::current_path(ec) / kCipherKeyFile).string());
    HostSession session(printer, ledger, cipher, options.logThreshold);
    StreamRecorder recorder(recordDir);
    session.SetRecorder(&recorder, options.frameLines);
    ContextFollowUp followUp(cameras);
    DocumentQueue followUps;
    if (!cameras.empty()) session.SetFollowUp(&followUp, &followUps);
    session.SetRedactor(&redactor);
    WatchSettings settings;
    settings.connectTimeout = options.connectTimeout;
    settings.gapSeconds = options.gapSeconds;
    settings.maxOutage = options.maxOutage;
    // Each diagnosis goes to stderr in words and to stdout as a line of its own.
    CameraWatch watch(cameras, settings, [&printer](int device, const char* fault, const std::string& words) {
        TellUser(words);
        auto line = printer.Line();
        line.Int("camera", device).String("diagnosis", words);
        // An empty fault means the diagnosis names none, and the field is left out; a null pointer
        // is not allowed here.
        if (*fault != '\0') line.String("fault", fault);
        printer.Print(line);
    });
    if (!cameras.empty()) session.SetWatch(&watch);
    HostSession::Install(&session);
    // Stays 0 without cameras and with --info; otherwise set just before Close.
    int cameraStatus = 0;

    // `runner` is null when the run failed before there was one, and the lifecycle fields are then
    // left out.
    auto printSummary = [&](int status, const HostRunner* runner, size_t unreleased) {
        hostjson::JsonObject summary;
        session.AddCounts(summary);
        recorder.AddSummary(summary);
        summary.UInt("unreleased", unreleased);
        if (runner) runner->AddLifecycle(summary);
        if (!cameras.empty()) watch.AddSummary(summary, printer.ElapsedMs());
        summary.Int("exitStatus", status);
        hostjson::JsonObject line;
        line.Object("summary", summary);
        printer.PrintBare(line);
    };
    auto fail = [&](const std::string& text, const PluginLibrary* library) {
        std::fprintf(stderr, "plugin-host: %s\n", text.c_str());
        auto line = printer.Line();
        line.String("error", text).String("plugin", pluginPath);
        if (library) {
            line.Value("exports", hostjson::StringArray(library->Found().data(), library->Found().size()))
                .Value("missing", hostjson::StringArray(library->Missing().data(), library->Missing().size()));
        }
        printer.Print(line);
        printSummary(kExitFailure, nullptr, 0);
        return kExitFailure;
    };

    auto library = PluginLibrary::Open(pluginPath, error);
    if (!library) return fail("cannot load " + pluginPath + ": " + error, nullptr);
    // The runner calls the plug-in through these function pointers, and a missing export leaves
    // its pointer null.
    if (!library->Complete()) {
        std::string missing;
        for (const auto& name : library->Missing()) missing += (missing.empty() ? "" : ", ") + name;
        return fail(pluginPath + " lacks the export(s) " + missing, library.get());
    }

    HostRunner runner(*library, ledger, printer);
    runner.SetWriteInterval(options.writeInterval);
    if (options.info) {
        runner.RunInfo(pluginPath);
    } else {
        // An interval given by the user wins, even 0 on a terminal. Without one it is 5 seconds
        // for text output or when stderr is a terminal, else 0.
        const double every = options.progress ? *options.progress : options.text || isatty(STDERR_FILENO) ? 5 : 0;
        ProgressThread progress(every, [&](bool tell) {
            watch.Tick(printer.ElapsedMs());
            if (tell && !cameras.empty()) TellUser(watch.Progress(printer.ElapsedMs()));
        });
        // The order matters: stopping progress first keeps a Tick from coming after Finish, and
        // draining the printer completes what the watch judges.
        runner.SetBeforeClose([&] {
            progress.Stop();
            printer.Drain();  // the watch has read every description sent so far
            if (!cameras.empty()) cameraStatus = watch.Finish(printer.ElapsedMs());
        });
        const bool ended = runner.RunService(configs, writes, options.seconds, options.stopTimeout,
                                             cameras.empty() ? nullptr : &followUps);
        if (!ended) {
        // Threads are still inside the plug-in: no Unload, no dlclose, no destructors.
            printSummary(kExitFailure, &runner, ledger.Outstanding());
            // _Exit does not flush stdio, so the summary would be lost without this.
            std::fflush(stdout);
            std::_Exit(kExitFailure);
        }
    }
    size_t unreleased = ledger.FreeOutstanding();
    bool closed = library->Close(error);
    if (!closed) {
        auto line = printer.Line();
        line.String("error", "dlclose: " + error);
        printer.Print(line);
    }
    // An unclean run or a failed dlclose outranks the camera status: with cameraStatus 0 and
    // closed false the result is 1.
    int status = runner.Clean() && closed ? cameraStatus : kExitFailure;
    printSummary(status, &runner, unreleased);
    // The session is a local of main, so it is uninstalled before it is destroyed.
    HostSession::Install(nullptr);
    return status;
}
