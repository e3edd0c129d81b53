/*
 * Prints an XML tree and stores it, unless the file is still the one its last save left. Save
 * works on the calling thread; SaveLater fills a single waiting place, which RunWriter empties by
 * calling Save, and the saved tree then waits in m_done to be freed. m_saveMutex guards the record
 * of the last save, m_queueMutex the hand-over. The writer releases the queue lock while saving,
 * so handing over does not wait for the disk.
 */
#include "ipcam/XmlFileSaver.h"

#include <sys/stat.h>

#include <exception>
#include <utility>

#include "ipcam/XmlFileStore.h"
#include "plugin/HostMessages.h"

XmlFileSaver::~XmlFileSaver()
{
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        // Set under the lock: otherwise the writer could test its condition, miss the change and
        // sleep through the notification.
        m_stop = true;
    }
    m_handedOver.notify_all();
    if (m_writer.joinable()) m_writer.join();
}

bool XmlFileSaver::Stamp::operator==(const Stamp& other) const
{
    // The inode shows a file replaced by rename, and the change time an edit that kept the size
    // and put the modification time back.
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

bool XmlFileSaver::Read(const std::string& fileName, Stamp& stamp)
{
    struct stat st;
    if (::stat(fileName.c_str(), &st) != 0) return false;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modified = st.st_mtim;
    stamp.changed = st.st_ctim;
    return true;
}

bool XmlFileSaver::Save(const ipcam::XmlTree& document, const std::string& fileName)
{
    std::lock_guard<std::mutex> lock(m_saveMutex);
    std::string text = ipcam::PrintXml(document, m_text.size());
    Stamp now;
    // The file is looked at only when name and text already match.
    if (m_holds && fileName == m_fileName && text == m_text && Read(fileName, now) && now == m_stamp) {
        ++m_skipped;
        return true;
    }
    // Cleared before writing, so that after a failed save the same text is written again instead
    // of skipped.
    m_holds = false;
    if (!SafeSaveXmlText(text, fileName)) return false;
    ++m_written;
    // A file that cannot be looked at now is written again next time.
    if (Read(fileName, m_stamp)) {
        m_holds = true;
        m_text = std::move(text);
        m_fileName = fileName;
    }
    return true;
}

void XmlFileSaver::SaveLater(std::unique_ptr<ipcam::XmlTree> document, std::string fileName)
{
    std::unique_ptr<ipcam::XmlTree> dropped, done;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        dropped = std::move(m_next);
        // A pass with time to spare may not come while cameras join: at most two wait to be freed.
        if (m_done.size() >= 2) {
            done = std::move(m_done.front());
            m_done.erase(m_done.begin());
        }
        m_next = std::move(document);
        m_nextFileName = std::move(fileName);
        // Started under the lock, so two first calls cannot start two writers.
        if (!m_writer.joinable()) m_writer = std::thread([this] { RunWriter(); });
    }
    m_handedOver.notify_one();
    // Freed here, after the lock.
}

void XmlFileSaver::RunWriter()
{
    std::unique_lock<std::mutex> lock(m_queueMutex);
    for (;;) {
        m_handedOver.wait(lock, [this] { return m_stop || m_next != nullptr; });
        if (m_next == nullptr) return;  // stopped with nothing left to save
        std::unique_ptr<ipcam::XmlTree> document = std::move(m_next);
        const std::string fileName = std::move(m_nextFileName);
        // Set in the same locked stretch that empties m_next; Flush would otherwise see nothing
        // waiting and nothing being saved, and return too early.
        m_saving = true;
        lock.unlock();
        // An exception leaving the thread function would end the process. After a logged one the
        // document still goes to m_done and the loop continues.
        try {
            Save(*document, fileName);
        } catch (const std::exception& e) {
            ipPlugin::Log(LogError, "Saving %s failed: %s", fileName.c_str(), e.what());
        }
        lock.lock();
        m_done.push_back(std::move(document));
        m_saving = false;
        m_idle.notify_all();
    }
}

void XmlFileSaver::ReleaseSaved()
{
    std::unique_ptr<ipcam::XmlTree> done;  // one at a time
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        if (m_done.empty()) return;
        done = std::move(m_done.front());
        m_done.erase(m_done.begin());
    }
}

void XmlFileSaver::Flush()
{
    std::unique_lock<std::mutex> lock(m_queueMutex);
    // A failed save counts as finished too, so returning does not mean that the file was written.
    m_idle.wait(lock, [this] { return m_next == nullptr && !m_saving; });
}

size_t XmlFileSaver::ToRelease()
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    return m_done.size();
}

unsigned XmlFileSaver::Written() const
{
    // Held by Save throughout, so this call may wait for a write to disk.
    std::lock_guard<std::mutex> lock(m_saveMutex);
    return m_written;
}

unsigned XmlFileSaver::Skipped() const
{
    std::lock_guard<std::mutex> lock(m_saveMutex);
    return m_skipped;
}
