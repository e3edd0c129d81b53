// Crash-safe XML files: a save writes "<name>.pending", forces it to disk and renames it over
// the file, so the file is always either the old or the new complete document; a load prefers a
// complete companion. Loads and saves of one file name never overlap.
#pragma once

#include <cstddef>
#include <string>

#include "ipcam/XmlDocument.h"

// Holds a file name in the process-wide registry of names being loaded or saved; waits while
// another holder has the same name.
class XmlFileGuard {
public:
    explicit XmlFileGuard(const std::string& fileName);
    ~XmlFileGuard();
    XmlFileGuard(const XmlFileGuard&) = delete;
    XmlFileGuard& operator=(const XmlFileGuard&) = delete;

    // Threads waiting for a name right now.
    static size_t Waiting();

private:
    std::string m_fileName;
};

// True when the file now holds the document. A failure sets the document's error 2 with its
// text, is logged at level 75 with the file name, and leaves the old file as it was.
bool SafeSaveXmlFile(ipcam::CXmlDocument& document, const std::string& fileName);
// The same with a document's text printed already (ipcam::PrintXml); a failure, logged, leaves
// its text in *error when given.
bool SafeSaveXmlText(const std::string& text, const std::string& fileName, std::string* error = nullptr);

// What a load that found no document found instead.
struct XmlLoadDamage {
    // The file, or with no file its companion, is there but holds no complete document.
    bool damaged = false;
    // Its bytes, for a caller that recovers what it can.
    std::string bytes;
};

// True when the document was loaded: from the companion when that is a complete document (it
// then replaces the file), else from the file. Both are read as bytes (TIXML_ENCODING_LEGACY),
// as the store wrote them. When neither loads, each of them that is there is kept beside it under
// "<name>.damaged-<UTC time>" (never over an earlier copy) and logged; *damage, when given, says so.
bool SafeLoadXmlFile(ipcam::CXmlDocument& document, const std::string& fileName, XmlLoadDamage* damage = nullptr);
