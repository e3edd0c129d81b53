// Saves one kind of document again and again (the device description) with the crash-safe
// store, either at once or on a writer thread of its own, and writes nothing when the file still
// holds exactly the text of the saver's last save. A full recorder's description is over a
// megabyte, mostly unchanged from one send to the next, and forcing it to disk can take longer
// than the loop may spend on a pass.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ipcam/XmlTree.h"

class XmlFileSaver {
public:
    XmlFileSaver() = default;
    // Saves what was handed over, then ends the writer.
    ~XmlFileSaver();
    XmlFileSaver(const XmlFileSaver&) = delete;
    XmlFileSaver& operator=(const XmlFileSaver&) = delete;

    // Saves on the calling thread; true when the file now holds the document, written or not.
    // A failure is the store's (SafeSaveXmlFile).
    bool Save(const ipcam::XmlTree& document, const std::string& fileName);
    // Hands the document to the writer thread (started at the first call), which saves the newest
    // one handed over: an older one not yet begun is dropped, as the newer replaces the whole file.
    // Saved documents are freed on the thread that hands them over, by ReleaseSaved or, when two
    // wait already, here: freed on the writer they would contend for the allocator
    // with the loop building the next.
    void SaveLater(std::unique_ptr<ipcam::XmlTree> document, std::string fileName);
    // Frees the oldest document the writer is done with (the loop calls it in a pass with time to
    // spare, so one at a time).
    void ReleaseSaved();
    // Returns once every document handed over is saved or dropped.
    void Flush();

    // Saved documents not yet freed.
    size_t ToRelease();
    // Files written and saves skipped since made.
    unsigned Written() const;
    unsigned Skipped() const;

private:
    struct Stamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = -1;
        timespec modified{};
        timespec changed{};
        bool operator==(const Stamp& other) const;
    };
    static bool Read(const std::string& fileName, Stamp& stamp);
    void RunWriter();

    // What the last save left, guarded by m_saveMutex, which is held for a whole save.
    mutable std::mutex m_saveMutex;
    bool m_holds = false;  // the last save succeeded and the fields below describe its file
    std::string m_text;
    std::string m_fileName;
    Stamp m_stamp;
    unsigned m_written = 0;
    unsigned m_skipped = 0;

    // The writer's hand-over.
    std::mutex m_queueMutex;
    std::condition_variable m_handedOver;  // a document waits, or the saver ends
    std::condition_variable m_idle;        // the writer finished a document
    std::unique_ptr<ipcam::XmlTree> m_next;
    std::vector<std::unique_ptr<ipcam::XmlTree>> m_done;  // saved, for ReleaseSaved to free
    std::string m_nextFileName;
    bool m_saving = false;
    bool m_stop = false;
    std::thread m_writer;
};
