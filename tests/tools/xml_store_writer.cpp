// Drives the crash-safe XML store for the crash test.
//   xml_store_writer save FILE   loads FILE, prints "ready G", then saves generations G+1, G+2, ...
//                                for ever, printing "saved N" after each save returns
//   xml_store_writer check FILE  loads FILE, checks every item, prints its generation
// Exit codes: 0 fine, 1 nothing loaded, 2 a save failed, 3 a loaded document is damaged, 4 usage.
#include <cstdio>
#include <cstring>
#include <string>

#include "ipcam/XmlDocument.h"
#include "ipcam/XmlFileStore.h"

namespace {

constexpr int kItems = 400;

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

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) return 4;
    const std::string file = argv[2];
    ipcam::CXmlDocument loaded;
    bool found = SafeLoadXmlFile(loaded, file);
    long generation = found ? Verify(loaded) : 0;
    if (generation < 0) return 3;

    if (std::strcmp(argv[1], "check") == 0) {
        if (!found) return 1;
        std::printf("%ld\n", generation);
        return 0;
    }
    if (std::strcmp(argv[1], "save") != 0) return 4;
    std::printf("ready %ld\n", generation);
    std::fflush(stdout);
    for (;;) {
        ++generation;
        ipcam::CXmlDocument doc = Build(generation);
        if (!SafeSaveXmlFile(doc, file)) {
            std::fprintf(stderr, "%s\n", doc.ErrorDesc());
            return 2;
        }
        std::printf("saved %ld\n", generation);
        std::fflush(stdout);
    }
}
