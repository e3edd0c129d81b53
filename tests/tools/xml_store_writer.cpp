// Drives the crash-safe XML store for the crash test.
//   xml_store_writer save FILE   loads FILE, prints "ready G", then saves generations G+1, G+2, ...
//                                until standard input ends. Each save prints "start N", then
//                                stops at each point of the save, printing "POINT N" and waiting
//                                for a line on standard input, and prints "saved N" once it
//                                returned. The points, in order: before-write (the companion
//                                exists, empty), mid-write (half of it written), after-fsync,
//                                before-rename, after-rename.
//   xml_store_writer run FILE    the same without stopping: saves for ever, printing "start N"
//                                and "saved N"
//   xml_store_writer check FILE  loads FILE, checks every item, prints its generation
// Exit codes: 0 fine, 1 nothing loaded, 2 a save failed, 3 a loaded document is damaged, 4 usage.
//
// The points are reached by wrapping the store's calls to the C library at link time
// (-Wl,--wrap), so the store itself is the code under test, unchanged.
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "ipcam/XmlDocument.h"
#include "ipcam/XmlFileStore.h"

namespace {

constexpr int kItems = 400;

bool g_stopping = false;     // stop at every point of a save
long g_saving = 0;           // the generation being saved, 0 outside a save
FILE* g_companion = nullptr;  // the companion file the save writes

std::string ItemValue(long generation, int item)
{
    return std::to_string(generation) + ":" + std::to_string(item) + ":" + std::string(40, 'x');
}

ipcam::CXmlDocument Build(long generation)
{
    ipcam::CXmlDocument doc;
    doc.InsertEndChild(TiXmlDeclaration("", "", ""));
    TiXmlElement* root = ipcam::AppendElement(doc, "Store");
    root->SetAttribute("Generation", std::to_string(generation));
    for (int i = 0; i < kItems; ++i) {
        TiXmlElement* item = ipcam::AppendElement(*root, "Item");
        item->SetAttribute("N", i);
        item->SetAttribute("Value", ItemValue(generation, i));
    }
    return doc;
}

// The generation of a complete document, or -1.
long Verify(const ipcam::CXmlDocument& doc)
{
    const TiXmlElement* root = doc.RootElement();
    const char* text = root ? root->Attribute("Generation") : nullptr;
    if (!text) return -1;
    long generation = std::strtol(text, nullptr, 10);
    int count = 0;
    for (const TiXmlElement* item = root->FirstChildElement("Item"); item; item = item->NextSiblingElement("Item")) {
        const char* value = item->Attribute("Value");
        if (!value || ItemValue(generation, count) != value) return -1;
        ++count;
    }
    return count == kItems ? generation : -1;
}

void Say(const char* what, long generation)
{
    std::printf("%s %ld\n", what, generation);
    std::fflush(stdout);
}

// Announces a point of the running save and, when stopping, waits for the go-ahead; the end of
// standard input ends the program there.
void Point(const char* name)
{
    if (!g_saving) return;
    Say(name, g_saving);
    if (!g_stopping) return;
    std::string line;
    if (!std::getline(std::cin, line)) std::_Exit(0);
}

bool EndsWith(const char* text, const char* suffix)
{
    const size_t n = std::strlen(text), m = std::strlen(suffix);
    return n >= m && std::strcmp(text + n - m, suffix) == 0;
}

FILE* Opened(FILE* file, const char* path)
{
    if (file && g_saving && EndsWith(path, ".pending")) {
        g_companion = file;
        Point("before-write");
    }
    return file;
}

}  // namespace

extern "C" {
FILE* __real_fopen(const char* path, const char* mode);
FILE* __real_fopen64(const char* path, const char* mode);
size_t __real_fwrite(const void* data, size_t size, size_t count, FILE* file);
int __real_fsync(int fd);
int __real_rename(const char* from, const char* to);

FILE* __wrap_fopen(const char* path, const char* mode) { return Opened(__real_fopen(path, mode), path); }
FILE* __wrap_fopen64(const char* path, const char* mode) { return Opened(__real_fopen64(path, mode), path); }

// The store may open its companion as a descriptor (to choose its mode) and wrap it in a FILE.
FILE* __real_fdopen(int fd, const char* mode);
FILE* __wrap_fdopen(int fd, const char* mode)
{
    char path[PATH_MAX + 1] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), path, PATH_MAX);
    return Opened(__real_fdopen(fd, mode), n > 0 ? path : "");
}

size_t __wrap_fwrite(const void* data, size_t size, size_t count, FILE* file)
{
    if (file != g_companion || count < 2) return __real_fwrite(data, size, count, file);
    const size_t half = count / 2;
    size_t done = __real_fwrite(data, size, half, file);
    if (done < half || std::fflush(file) != 0) return done;
    Point("mid-write");
    return done + __real_fwrite(static_cast<const char*>(data) + half * size, size, count - half, file);
}

int __wrap_fsync(int fd)
{
    const int result = __real_fsync(fd);
    if (g_companion && fd == fileno(g_companion)) Point("after-fsync");
    return result;
}

int __wrap_rename(const char* from, const char* to)
{
    const bool companion = g_saving && EndsWith(from, ".pending");
    if (companion) Point("before-rename");
    const int result = __real_rename(from, to);
    if (companion) Point("after-rename");
    return result;
}
}

int main(int argc, char** argv)
{
    if (argc != 3) return 4;
    const std::string mode = argv[1], file = argv[2];
    ipcam::CXmlDocument loaded;
    bool found = SafeLoadXmlFile(loaded, file);
    long generation = found ? Verify(loaded) : 0;
    if (generation < 0) return 3;

    if (mode == "check") {
        if (!found) return 1;
        std::printf("%ld\n", generation);
        return 0;
    }
    if (mode != "save" && mode != "run") return 4;
    g_stopping = mode == "save";
    Say("ready", generation);
    for (;;) {
        ++generation;
        ipcam::CXmlDocument doc = Build(generation);
        Say("start", generation);
        g_saving = generation;
        const bool saved = SafeSaveXmlFile(doc, file);
        g_saving = 0;
        g_companion = nullptr;
        if (!saved) {
            std::fprintf(stderr, "%s\n", doc.ErrorDesc());
            return 2;
        }
        Say("saved", generation);
    }
}
