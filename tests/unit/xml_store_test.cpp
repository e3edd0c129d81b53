#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HostRecorder.h"
#include "TempDir.h"
#include "ipcam/XmlDocument.h"
#include "ipcam/XmlFileSaver.h"
#include "ipcam/XmlTree.h"
#include "ipcam/XmlFileStore.h"

namespace {

using ipcam::CXmlDocument;

// Uses lstat, so a symbolic link counts by itself, whatever its target; the tests that plant a
// link at the companion's path depend on this.
bool Exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const std::string& path, const std::string& text)
{
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the caller goes on. An existing file is truncated and keeps its inode.
    std::ofstream(path, std::ios::binary) << text;
}

CXmlDocument Document(const std::string& generation)
{
    CXmlDocument doc;
    doc.InsertEndChild(TiXmlDeclaration("", "", ""));
    TiXmlElement* root = ipcam::AppendElement(doc, "qDVR");
    root->SetAttribute("Generation", generation);
    ipcam::AppendElement(*root, "Devices")->SetAttribute("ID", 4784128);
    return doc;
}

// The same document as a description tree.
std::unique_ptr<ipcam::XmlTree> Tree(const std::string& generation)
{
    auto tree = std::make_unique<ipcam::XmlTree>();
    tree->Declare();
    ipcam::XmlNode* root = tree->AddRoot("qDVR");
    root->SetAttribute("Generation", generation);
    root->LinkEndChild(root->Make("Devices"))->SetAttribute("ID", 4784128);
    return tree;
}

// A document without a root or without the attribute gives an empty string, which differs from
// every generation the tests use.
std::string Generation(const CXmlDocument& doc)
{
    const TiXmlElement* root = doc.RootElement();
    const char* value = root ? root->Attribute("Generation") : nullptr;
    return value ? value : "";
}

class XmlStore : public ::testing::Test {
protected:
    // Declaration order matters: the paths on the next line are initialised from m_temp, and
    // m_pending from m_file.
    TempDir m_temp{"xml-store"};
    std::string m_dir = m_temp.Path(), m_file = m_temp.File("ravikIpPI.xml"), m_pending = m_file + ".pending";
    HostRecorder m_host;
};

TEST_F(XmlStore, SaveWritesThePrintedDocumentAndLeavesNoCompanion)
{
    CXmlDocument doc = Document("1");
    ASSERT_TRUE(SafeSaveXmlFile(doc, m_file)) << doc.ErrorDesc();
    EXPECT_EQ("<?xml ?>\n<qDVR Generation=\"1\">\n    <Devices ID=\"4784128\" />\n</qDVR>\n", ReadAll(m_file));
    EXPECT_FALSE(Exists(m_pending));
    EXPECT_EQ(0u, m_host.Count(host::kClassLog));

    CXmlDocument loaded;
    ASSERT_TRUE(SafeLoadXmlFile(loaded, m_file));
    EXPECT_EQ("1", Generation(loaded));
}

// It holds enciphered passwords and every camera's address and user.
TEST_F(XmlStore, SavedFileIsReadableByItsOwnerOnly)
{
    // With the mask cleared, the permission bits checked below come from the store itself; a
    // strict mask such as 077 would hide a file created with 0666.
    const mode_t saved = ::umask(0);
    CXmlDocument doc = Document("1");
    // The result is kept and asserted later because a failing ASSERT returns at once and would
    // leave the process with a cleared mask.
    const bool ok = SafeSaveXmlFile(doc, m_file);
    ::umask(saved);
    ASSERT_TRUE(ok) << doc.ErrorDesc();
    struct stat info {};
    ASSERT_EQ(0, ::stat(m_file.c_str(), &info));
    // 07777 drops the file type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(0600u, info.st_mode & 07777);
}

TEST_F(XmlStore, FailedSavesKeepTheOldFileAndAreReported)
{
    CXmlDocument old = Document("old");
    ASSERT_TRUE(SafeSaveXmlFile(old, m_file));
    const std::string before = ReadAll(m_file);

    struct Case {
        const char* what;
        std::string fileName;
        const char* errorPrefix;
        bool companionLeft;
    };
    // A companion that cannot take the data: a link to a device that is always full, so the
    // buffered text fails only when it is flushed.
    ASSERT_EQ(0, ::symlink("/dev/full", m_pending.c_str()));
    const std::string directory = m_dir + "/taken.xml";
    ASSERT_EQ(0, ::mkdir(directory.c_str(), 0700));
    // A regular file cannot be renamed over a directory, and this entry also keeps rmdir from
    // clearing the directory away.
    ASSERT_EQ(0, ::mkdir((directory + "/inside").c_str(), 0700));
    // The numbers in the first two prefixes are errno values: 28 for no space left and 2 for no
    // such file or directory. Only the failed rename leaves its companion, which by then holds the
    // whole new document.
    const Case cases[] = {
        {"flush on a full device", m_file, "write error 28 - ", false},
        {"no such directory", m_dir + "/missing/ravikIpPI.xml", "create error 2 - ", false},
        {"rename over a directory", directory, "Failed to rename .xml.pending to .xml file ", true},
    };
    for (const Case& c : cases) {
        // Dropping the earlier lines lets the count of exactly one error below belong to this case
        // alone.
        m_host.Clear();
        CXmlDocument doc = Document("new");
        EXPECT_FALSE(SafeSaveXmlFile(doc, c.fileName)) << c.what;
        // The id is the same for all three failures, so only the description tells them apart.
        EXPECT_EQ(2, doc.ErrorId()) << c.what;
        EXPECT_EQ(0u, std::string(doc.ErrorDesc()).find(c.errorPrefix)) << c.what << ": " << doc.ErrorDesc();
        EXPECT_EQ(c.companionLeft, Exists(c.fileName + ".pending")) << c.what;
        std::vector<std::string> errors = m_host.LogLines(LogError);
        ASSERT_EQ(1u, errors.size()) << c.what;
        EXPECT_NE(std::string::npos, errors[0].find(c.fileName)) << errors[0];
        EXPECT_NE(std::string::npos, errors[0].find(doc.ErrorDesc())) << errors[0];
    }
    EXPECT_EQ(before, ReadAll(m_file));
}

TEST_F(XmlStore, LoadPrefersACompleteCompanion)
{
    CXmlDocument old = Document("old");
    ASSERT_TRUE(SafeSaveXmlFile(old, m_file));
    const std::string newer = ipcam::PrintXml(Document("new"));
    WriteAll(m_pending, newer);

    CXmlDocument doc;
    ASSERT_TRUE(SafeLoadXmlFile(doc, m_file));
    EXPECT_EQ("new", Generation(doc));
    // The companion has become the file: its name is gone and the file holds its exact bytes.
    EXPECT_FALSE(Exists(m_pending));
    EXPECT_EQ(newer, ReadAll(m_file));
}

TEST_F(XmlStore, LoadFallsBackFromAnIncompleteCompanion)
{
    CXmlDocument old = Document("old");
    ASSERT_TRUE(SafeSaveXmlFile(old, m_file));
    const std::string newer = ipcam::PrintXml(Document("new"));
    // Every cut a crash can leave, the empty file and the bare declaration included.
    for (size_t cut = 0; cut + 1 < newer.size(); ++cut) {
        // The last cut is size - 2, which loses the final '>' and the newline. A cut at size - 1
        // would lose only the newline and leave a complete document, so the loop stops before it.
        WriteAll(m_pending, newer.substr(0, cut));
        CXmlDocument doc;
        ASSERT_TRUE(SafeLoadXmlFile(doc, m_file)) << cut;
        EXPECT_EQ("old", Generation(doc)) << "cut at " << cut;
        // A rejected companion stays on disk; the next round overwrites it with a longer cut.
        EXPECT_TRUE(Exists(m_pending));
    }
}

TEST_F(XmlStore, LoadWithoutFilesFailsAndLeavesTheDocumentEmpty)
{
    // The companion has unclosed elements and the file itself does not exist, so neither source
    // can be loaded.
    WriteAll(m_pending, "<qDVR><Devices>");
    CXmlDocument doc;
    EXPECT_FALSE(SafeLoadXmlFile(doc, m_file));
    EXPECT_TRUE(doc.Error());
    // Elements parsed from the broken companion must not stay behind in the caller's document.
    EXPECT_EQ(nullptr, doc.FirstChild());
}

// A file that is there but does not load is kept beside it before the next save replaces it, each
// time under a name of its own, and the load says so in one line naming both files.
TEST_F(XmlStore, ADamagedFileIsKeptBesideItUnderANameOfItsOwn)
{
    // readdir64: a 32-bit readdir fails (EOVERFLOW) on file systems with 64-bit inode numbers.
    auto kept = [this] {
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(m_dir.c_str())) {
            while (const dirent64* entry = ::readdir64(dir))
                if (std::string(entry->d_name).rfind("ravikIpPI.xml.damaged-", 0) == 0)
                    names.push_back(m_temp.File(entry->d_name));
            ::closedir(dir);
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::string good = ipcam::PrintXml(Document("good"));
    const std::string cuts[] = {good.substr(0, good.size() / 2), good.substr(0, 20), ""};
    std::vector<std::string> earlier;
    for (const std::string& cut : cuts) {
        m_host.Clear();
        WriteAll(m_file, cut);
        CXmlDocument doc;
        XmlLoadDamage damage;
        EXPECT_FALSE(SafeLoadXmlFile(doc, m_file, &damage));
        EXPECT_TRUE(damage.damaged);
        EXPECT_EQ(cut, damage.bytes);

        const std::vector<std::string> now = kept();
        ASSERT_EQ(earlier.size() + 1, now.size());
        std::string added;
        for (const std::string& name : now)
            if (std::find(earlier.begin(), earlier.end(), name) == earlier.end()) added = name;
        EXPECT_EQ(cut, ReadAll(added));
        struct stat info {};
        ASSERT_EQ(0, ::stat(added.c_str(), &info));
        EXPECT_EQ(0600u, info.st_mode & 07777);
        const std::vector<std::string> lines = m_host.LogLines(LogError);
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ(0u, lines[0].find(m_file + " could not be loaded: ")) << lines[0];
        EXPECT_NE(std::string::npos, lines[0].find("kept in " + added)) << lines[0];
        earlier = now;
    }
    // The earlier copies keep their bytes.
    ASSERT_EQ(3u, earlier.size());
    for (const std::string& cut : cuts) {
        bool found = false;
        for (const std::string& name : earlier) found = found || ReadAll(name) == cut;
        EXPECT_TRUE(found) << cut;
    }
    // A save replaces the damaged file, and the copies stay.
    CXmlDocument fresh = Document("fresh");
    ASSERT_TRUE(SafeSaveXmlFile(fresh, m_file));
    EXPECT_EQ(earlier, kept());
}

TEST_F(XmlStore, OnlyWhatIsThereAndDoesNotLoadIsKept)
{
    // No file at all: a first start.
    CXmlDocument doc;
    XmlLoadDamage damage;
    EXPECT_FALSE(SafeLoadXmlFile(doc, m_file, &damage));
    EXPECT_FALSE(damage.damaged);
    EXPECT_EQ(0u, m_host.Count(host::kClassLog));

    // A companion cut short beside a good file: what a crash in a save leaves.
    CXmlDocument old = Document("old");
    ASSERT_TRUE(SafeSaveXmlFile(old, m_file));
    WriteAll(m_pending, "<?xml ?>\n<qDVR Gen");
    EXPECT_TRUE(SafeLoadXmlFile(doc, m_file, &damage));
    EXPECT_FALSE(damage.damaged);
    EXPECT_EQ(0u, m_host.Count(host::kClassLog));

    // A companion cut short and no file: the companion is kept, and is what the caller gets.
    ASSERT_EQ(0, std::remove(m_file.c_str()));
    EXPECT_FALSE(SafeLoadXmlFile(doc, m_file, &damage));
    EXPECT_TRUE(damage.damaged);
    EXPECT_EQ("<?xml ?>\n<qDVR Gen", damage.bytes);
    const std::vector<std::string> lines = m_host.LogLines(LogError);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(0u, lines[0].find(m_pending + " could not be loaded: ")) << lines[0];
    EXPECT_NE(std::string::npos, lines[0].find("kept in " + m_pending + ".damaged-")) << lines[0];
}

TEST_F(XmlStore, LoadedFilesHaveTheNestingLimit)
{
    // The 101 elements are properly closed, so the failure comes from their depth and not from the
    // syntax.
    std::string deep;
    for (int i = 0; i < 101; ++i) deep += "<a>";
    for (int i = 0; i < 101; ++i) deep += "</a>";
    WriteAll(m_file, deep);
    CXmlDocument doc;
    EXPECT_FALSE(SafeLoadXmlFile(doc, m_file));
    EXPECT_EQ(17, doc.ErrorId());
}

TEST_F(XmlStore, OneNameIsHeldByOneThreadAtATime)
{
    std::atomic<bool> secondHolds{false};
    // Declared outside the block so that the join comes after the first guard is gone; joining
    // inside it would wait forever, as the second thread needs that guard released.
    std::thread second;
    {
        XmlFileGuard first(m_file);
        second = std::thread([&] {
            XmlFileGuard again(m_file);
            secondHolds = true;
        });
        while (XmlFileGuard::Waiting() == 0) std::this_thread::yield();
        // Another name is free meanwhile.
        { XmlFileGuard other(m_file + ".other"); }
        // The wait above ended because a thread was blocked on a guard, so false here means held
        // back, not merely not started yet.
        EXPECT_FALSE(secondHolds.load());
    }
    second.join();
    EXPECT_TRUE(secondHolds.load());
}

TEST_F(XmlStore, ConcurrentSavesOfOneNameLeaveOneCompleteDocument)
{
    constexpr int kThreads = 6;
    constexpr int kSaves = 15;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kSaves; ++i) {
                // Each document is marked thread-save, for example "3-14" for the last save of
                // thread 3.
                CXmlDocument doc = Document(std::to_string(t) + "-" + std::to_string(i));
                if (!SafeSaveXmlFile(doc, m_file)) ++failures;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_FALSE(Exists(m_pending));
    CXmlDocument doc;
    ASSERT_TRUE(SafeLoadXmlFile(doc, m_file));
    // The document is rebuilt from the generation that was read, so bytes mixed from two saves
    // would differ from its printed form.
    EXPECT_EQ(ipcam::PrintXml(Document(Generation(doc))), ReadAll(m_file));
    // The save that finishes last overall is also the last one of its own thread, so whichever
    // thread wins, the part after '-' is 14.
    EXPECT_EQ(std::to_string(kSaves - 1), Generation(doc).substr(Generation(doc).find('-') + 1));
}

}  // namespace

namespace {

// Gives 0 when the file cannot be examined, which the caller rules out before comparing inodes.
ino_t Inode(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// An unchanged document is not written again (each save replaces the file, so a save shows as a
// new inode), while a changed one, a file that was removed, replaced or edited in place, and a
// save after a failure are all written.
TEST_F(XmlStore, SaverWritesOnlyWhatTheFileDoesNotHold)
{
    XmlFileSaver saver;
    ASSERT_TRUE(saver.Save(*Tree("1"), m_file));
    const ino_t written = Inode(m_file);
    ASSERT_NE(0u, written);

    // This is a newly built tree with equal content, so the skip must rest on the content and not
    // on the object.
    EXPECT_TRUE(saver.Save(*Tree("1"), m_file));
    EXPECT_EQ(written, Inode(m_file));
    EXPECT_EQ(1u, saver.Written());
    EXPECT_EQ(1u, saver.Skipped());

    struct Step {
        const char* what;
        std::function<void()> before;
        std::string fileName;
    };
    const std::string other = m_file + ".other";
    // The order matters: the first step moves the content from "1" to "2", and the later ones save
    // "2" again, so only the state or name of the file can cause their writes.
    const Step steps[] = {
        {"a changed document", [] {}, m_file},
        {"the file removed", [&] { ::unlink(m_file.c_str()); }, m_file},
        {"the file replaced",
         [&] {
             WriteAll(other, "<other/>");
             ::rename(other.c_str(), m_file.c_str());
         },
         m_file},
        {"the file edited in place", [&] { std::ofstream(m_file, std::ios::binary | std::ios::app) << " "; }, m_file},
        {"a save to another name", [] {}, other},
    };
    for (const Step& step : steps) {
        step.before();
        // Read after the step's preparation, so the difference covers this one save.
        const unsigned writes = saver.Written();
        EXPECT_TRUE(saver.Save(*Tree("2"), step.fileName)) << step.what;
        EXPECT_EQ(writes + 1, saver.Written()) << step.what;
        EXPECT_EQ(ipcam::PrintXml(Document("2")), ReadAll(step.fileName)) << step.what;
    }

    // A failed save leaves nothing remembered: the next one writes although the text is the same.
    ASSERT_EQ(0, ::symlink("/dev/full", m_pending.c_str()));
    EXPECT_FALSE(saver.Save(*Tree("3"), m_file));
    // The link must be gone, or the next save would run into the full device again.
    ASSERT_FALSE(Exists(m_pending));
    const unsigned writes = saver.Written();
    EXPECT_TRUE(saver.Save(*Tree("3"), m_file));
    EXPECT_EQ(writes + 1, saver.Written());
    EXPECT_EQ(ipcam::PrintXml(Document("3")), ReadAll(m_file));
}

// Handed over faster than they are written, the newest document is the one the file ends
// with; a saver that ends first saves what it was handed.
TEST_F(XmlStore, SaverThreadSavesTheNewestDocument)
{
    {
        XmlFileSaver saver;
        for (int generation = 1; generation <= 50; ++generation)
            saver.SaveLater(Tree(std::to_string(generation)), m_file);
        // The file is read right after this, so the saves handed over so far must be finished.
        saver.Flush();
        EXPECT_EQ(ipcam::PrintXml(Document("50")), ReadAll(m_file));
        EXPECT_GE(saver.Written(), 1u);
        // An upper bound and not an exact sum, because a document overtaken by a newer one before
        // its turn need not be written or skipped.
        EXPECT_LE(saver.Written() + saver.Skipped(), 50u);
        // No Flush follows: the end of the block destroys the saver, and that alone has to get
        // this document into the file.
        saver.SaveLater(Tree("51"), m_file);
    }
    EXPECT_EQ(ipcam::PrintXml(Document("51")), ReadAll(m_file));
    EXPECT_FALSE(Exists(m_pending));
}

// Saved documents wait for the thread that handed them over to free them; while cameras join,
// every pass may hand over another, and the ones waiting must not pile up.
TEST_F(XmlStore, SavedDocumentsWaitingToBeFreedStayFew)
{
    XmlFileSaver saver;
    for (int generation = 1; generation <= 20; ++generation) {
        saver.SaveLater(Tree(std::to_string(generation)), m_file);
        // Flushing in each round makes every document a finished one, so without release along the
        // way the count would climb towards 20.
        saver.Flush();
        EXPECT_LE(saver.ToRelease(), 2u) << generation;
    }
    EXPECT_EQ(ipcam::PrintXml(Document("20")), ReadAll(m_file));
    // Two may still be waiting here, and the test grants two calls to bring the count to zero.
    saver.ReleaseSaved();
    saver.ReleaseSaved();
    EXPECT_EQ(0u, saver.ToRelease());
}

}  // namespace
