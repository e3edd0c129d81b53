/*
 * Drives the plug-in's encipher and decipher requests against a recording host, first directly and
 * then through the credential record built on them. A request goes out through the host callback,
 * the recorder keeps it, and the answer comes from a scripted queue or, when that gives 0, from a
 * toy cipher working in the request's own buffer. The tests then read back the recorded requests
 * and the collected log texts. In the fixture tests request counts add up over the whole test,
 * including requests made by the checks themselves.
 */
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <deque>
#include <string>
#include <vector>

#include "HostRecorder.h"
#include "platform/rtsp/Base64.h"
#include "ipcam/DeviceCredentials.h"
#include "ipcam/XmlDocument.h"
#include "plugin/HostCipher.h"

namespace {

constexpr uint32_t kSource = 0x490000;
// These four bytes make an enciphered result longer than its input, which is what forces a retry
// when the buffer is nearly full.
const std::string kTag = "TAG!";

// A reversible toy cipher that changes the length: bytes flipped, a tag appended.
int32_t ToyCipher(host::HostMessage& m)
{
    // The cipher works in place: one buffer holds the input and receives the result, so the
    // payload's const has to be cast away.
    auto* buffer = static_cast<char*>(const_cast<void*>(m.payload));
    // On entry levelOrLength counts the data bytes, while length is the capacity of the buffer.
    std::string data(buffer, m.levelOrLength);
    std::string result;
    if (m.code == host::kCodeEncipher) {
        for (char c : data) result += static_cast<char>(c ^ 0x5A);
        result += kTag;
    } else {
        // The size is tested first, since the subtraction would wrap for data shorter than the
        // tag. The negative answer means failure, as opposed to a positive one that names a size.
        if (data.size() < kTag.size() || data.compare(data.size() - kTag.size(), kTag.size(), kTag) != 0) return -7;
        for (size_t i = 0; i < data.size() - kTag.size(); ++i)
            result += static_cast<char>(data[i] ^ 0x5A);
    }
    // A positive answer is the size needed. Buffer and levelOrLength stay untouched, so the caller
    // can send the same data again: 511 bytes become 515, which does not fit in 512, and 515 is
    // returned.
    if (result.size() > m.length) return static_cast<int32_t>(result.size());
    std::copy(result.begin(), result.end(), buffer);
    m.levelOrLength = static_cast<uint32_t>(result.size());
    return 0;
}

// Answers with the listed results in turn; 0 runs the toy cipher.
struct ScriptedHost {
    HostRecorder recorder;
    // One entry is used up per cipher request; once the queue is empty, requests reach the toy
    // cipher as if 0 were listed.
    std::deque<int32_t> answers;
    uint32_t reportedLength = 0;  // when not 0, written at offset 40 in place of the true length
    std::vector<std::string> logs;

    ScriptedHost()
    {
        // The lambda holds this, so a ScriptedHost must stay where it was constructed.
        recorder.answer = [this](host::HostMessage& m) {
            // Other messages, such as log lines, are answered before the queue is touched, which
            // keeps the script in step with the cipher requests.
            if (m.messageClass != host::kClassCipher) return 0;
            int32_t answer = 0;
            if (!answers.empty()) {
                answer = answers.front();
                answers.pop_front();
            }
            if (answer != 0) return answer;
            int32_t result = ToyCipher(m);
            // Applied after a successful run only, so the data is right and just its stated length
            // is wrong.
            if (result == 0 && reportedLength != 0) m.levelOrLength = reportedLength;
            return result;
        };
    }
    ipPlugin::CipherLog Log()
    {
        return [this](const std::string& text) { logs.push_back(text); };
    }
    // The cipher requests as sent: the record and the data at the start of the buffer.
    struct Request {
        host::HostMessage record;
        std::string data;
    };
    std::vector<Request> Requests()
    {
        std::vector<Request> requests;
        // The recorded levelOrLength is the input length as sent, so substr drops the unused rest
        // of the buffer.
        for (const RecordedMessage& m : recorder.Messages())
            if (m.record.messageClass == host::kClassCipher)
                requests.push_back({m.record, m.payload.substr(0, m.record.levelOrLength)});
        return requests;
    }
    host::HostCallback Callback() const { return ipPlugin::GetHostCallback(); }
};

TEST(HostCipher, RequestRecordAndRoundTrip)
{
    ScriptedHost host;
    std::optional<std::string> enciphered = ipPlugin::HostEncrypt("secret", kSource, host.Callback(), host.Log());
    ASSERT_TRUE(enciphered);
    std::optional<std::string> deciphered = ipPlugin::HostDecrypt(*enciphered, kSource, host.Callback(), host.Log());
    ASSERT_TRUE(deciphered);
    EXPECT_EQ("secret", *deciphered);
    EXPECT_TRUE(host.logs.empty());

    std::vector<ScriptedHost::Request> requests = host.Requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(host::kCodeEncipher, requests[0].record.code);
    EXPECT_EQ(host::kCodeDecipher, requests[1].record.code);
    for (const ScriptedHost::Request& r : requests) {
        EXPECT_EQ(kSource, r.record.source);
        // Both inputs are short, 11 bytes with the marker and 15 once enciphered, so both requests
        // get a capacity of 512.
        EXPECT_EQ(512u, r.record.length);
        EXPECT_EQ(152u, r.record.blockSize);
        EXPECT_EQ(1u, r.record.blockVersion);
    }
    // The marker leads the enciphered data; the deciphered data is what the server made.
    EXPECT_EQ(std::string(ipPlugin::kPlaintextMarker) + "secret", requests[0].data);
    EXPECT_EQ(*enciphered, requests[1].data);
}

// The marker adds 5 bytes. Data below 512 bytes gets a buffer of 512 and longer data twice its
// size: 600 + 5 = 605 gives 1210, and 507 + 5 = 512 gives 1024. Three calls make four requests
// because the second one has to be repeated.
TEST(HostCipher, BufferCapacityFollowsTheData)
{
    ScriptedHost host;
    ipPlugin::HostEncrypt(std::string(600, 'p'), kSource, host.Callback(), host.Log());
    ipPlugin::HostEncrypt(std::string(506, 'p'), kSource, host.Callback(), host.Log());
    ipPlugin::HostEncrypt(std::string(507, 'p'), kSource, host.Callback(), host.Log());
    std::vector<ScriptedHost::Request> requests = host.Requests();
    ASSERT_EQ(4u, requests.size());
    EXPECT_EQ(1210u, requests[0].record.length);
    EXPECT_EQ(605u, requests[0].record.levelOrLength);
    EXPECT_EQ(512u, requests[1].record.length);   // 511 bytes of data
    EXPECT_EQ(515u, requests[2].record.length);   // the toy cipher's answer is 4 bytes longer
    EXPECT_EQ(1024u, requests[3].record.length);  // 512 bytes of data
}

// A positive answer leads to another try with a new buffer, a negative one ends the call, and
// after two requests the call gives up even if the host asks again. Log texts are compared letter
// for letter, so a change of wording in the cipher code has to be made here too.
TEST(HostCipher, RetryTable)
{
    struct Case {
        const char* what;
        bool encipher;
        std::deque<int32_t> answers;
        // With 513 the host answers 0 but claims one byte more than the buffer of 512 holds, which
        // must count as a failure.
        uint32_t reportedLength;
        bool succeeds;
        // Capacity of each request in sending order. Where the host asks for only 3 bytes the
        // second entry is 11, the marker plus "secret", since a smaller buffer would cut the data.
        std::vector<uint32_t> capacities;
        std::vector<std::string> logs;
    } cases[] = {
        {"done at once", true, {0}, 0, true, {512}, {}},
        {"larger buffer, then done", true, {2048, 0}, 0, true, {512, 2048}, {"Resizing encryption buffer: 2048"}},
        {"larger buffer twice", true, {2048, 2048}, 0, false, {512, 2048},
         {"Resizing encryption buffer: 2048", "Resizing encryption buffer: 2048",
          "Encryption Failure, reached max attempts"}},
        {"failure", true, {-5}, 0, false, {512}, {"encryption error: -5"}},
        {"a smaller size keeps the data whole", true, {3, -9}, 0, false, {512, 11},
         {"Resizing encryption buffer: 11", "encryption error: -9"}},
        {"reported length beyond the buffer", true, {0}, 513, false, {512},
         {"encryption error: answer of 513 bytes in a buffer of 512"}},
        {"decipher: larger buffer twice", false, {4096, 4096}, 0, false, {512, 4096},
         {"Resizing decryption buffer: 4096", "Resizing decryption buffer: 4096",
          "Decryption Failure, reached max attempts"}},
        {"decipher: failure", false, {-1}, 0, false, {512}, {"decyrption error: -1"}},
    };
    for (const Case& c : cases) {
        ScriptedHost prepare;
        std::string input = "secret";
        // Deciphering needs valid input, made on a separate host so that this request uses up no
        // scripted answer and is not among the capacities checked.
        if (!c.encipher) input = *ipPlugin::HostEncrypt(input, kSource, prepare.Callback(), prepare.Log());

        ScriptedHost host;
        host.answers = c.answers;
        host.reportedLength = c.reportedLength;
        std::optional<std::string> result =
            c.encipher ? ipPlugin::HostEncrypt(input, kSource, host.Callback(), host.Log())
                       : ipPlugin::HostDecrypt(input, kSource, host.Callback(), host.Log());
        EXPECT_EQ(c.succeeds, result.has_value()) << c.what;
        std::vector<uint32_t> capacities;
        for (const ScriptedHost::Request& r : host.Requests()) capacities.push_back(r.record.length);
        EXPECT_EQ(c.capacities, capacities) << c.what;
        EXPECT_EQ(c.logs, host.logs) << c.what;
    }
}

TEST(HostCipher, DecipheredTextWithoutTheMarkerIsRefused)
{
    ScriptedHost host;
    // The toy cipher's own form of a text that never had the marker.
    std::string foreign;
    // Enciphered by hand, because HostEncrypt would put the marker in front.
    for (char c : std::string("no marker here")) foreign += static_cast<char>(c ^ 0x5A);
    foreign += kTag;
    // The tag is correct, so the toy cipher succeeds and the refusal comes from the missing marker
    // alone.
    EXPECT_FALSE(ipPlugin::HostDecrypt(foreign, kSource, host.Callback(), host.Log()));
    EXPECT_EQ(std::vector<std::string>{"decryption failure"}, host.logs);
    // With no callback there is no host to ask, and the call must give no result.
    EXPECT_FALSE(ipPlugin::HostDecrypt("x", kSource, nullptr, host.Log()));
}

// The device's record over the plug-in's own workers and the recording host.
struct Credentials : ::testing::Test {
    ScriptedHost host;
    ipcam::SDeviceCredentials record;

    void SetUp() override
    {
        record.encryptTag = "DDG9691";
        // Both functions end up at the recording host, so the record's cipher work can be counted
        // there.
        record.cryptoManager = std::make_shared<ipcam::Cryptographer>(&ipPlugin::Encrypt, &ipPlugin::Decrypt);
    }
    size_t Requests(uint32_t code)
    {
        size_t n = 0;
        for (const ScriptedHost::Request& r : host.Requests()) n += r.record.code == code;
        return n;
    }
    std::string AllLogs()
    {
        std::string all;
        for (const std::string& line : host.recorder.LogLines()) all += line + "\n";
        return all;
    }
};

TEST_F(Credentials, SamePasswordIsEncipheredOnce)
{
    record.SetPassword("hunter2");
    record.SetPassword("hunter2");
    EXPECT_EQ(1u, Requests(host::kCodeEncipher));
    EXPECT_EQ("hunter2", record.password);
    // The toy cipher gives the same output for the same text, so the stored form can be compared.
    // This check sends the second encipher request.
    EXPECT_EQ(Base64EncodeString(*ipPlugin::Encrypt("hunter2")), record.storedPassword);

    // An unchanged password is skipped only while a stored form exists; with that cleared, the
    // same text is enciphered again.
    record.storedPassword.clear();
    record.SetPassword("hunter2");
    EXPECT_EQ(3u, Requests(host::kCodeEncipher));  // the check above made one as well
    EXPECT_FALSE(record.storedPassword.empty());
}

TEST_F(Credentials, FailedEncipheringDropsTheStaleStoredForm)
{
    record.SetPassword("old-password");
    ASSERT_FALSE(record.storedPassword.empty());
    // Fails just the next request; the queue is then empty and later ones succeed.
    host.answers = {-3};
    record.SetPassword("new-password");
    EXPECT_EQ("new-password", record.password);
    // Keeping the old form would save a password that no longer matches the plain one.
    EXPECT_EQ("", record.storedPassword);
    // The next set with the same text tries again and succeeds.
    record.SetPassword("new-password");
    EXPECT_EQ(3u, Requests(host::kCodeEncipher));
    ipcam::SDeviceCredentials restored = record;
    // Only the plain text is cleared in the copy, so it has to come back through the stored form.
    restored.password.clear();
    restored.SetStoredPassword(record.storedPassword);
    EXPECT_EQ("new-password", restored.password);
    // Both passwords contain this word, so one search covers both.
    EXPECT_EQ(std::string::npos, AllLogs().find("password")) << AllLogs();
}

TEST_F(Credentials, SavedFormNeverHoldsThePlainPassword)
{
    record.username = "admin";
    record.SetPassword("pa\"ss&word");
    TiXmlElement device("Device");
    SaveCredentialsXml(record, &device);
    const std::string printed = ipcam::PrintXml(device);
    EXPECT_EQ("<Device username=\"admin\" password=\"" + record.storedPassword + "\" encrypt=\"DDG9691\" />\n", printed);
    // Looks for the escaped spelling, since a plain & would be written as an entity. The fragment
    // starts after the quote, which is escaped too.
    EXPECT_EQ(std::string::npos, printed.find("ss&amp;word"));

    ipcam::SDeviceCredentials loaded;
    loaded.cryptoManager = record.cryptoManager;
    LoadCredentialsXml(loaded, &device);
    EXPECT_EQ("admin", loaded.username);
    EXPECT_EQ("pa\"ss&word", loaded.password);
    EXPECT_EQ(record.storedPassword, loaded.storedPassword);
    EXPECT_EQ(static_cast<const ipcam::SHttpCredentials&>(record), static_cast<const ipcam::SHttpCredentials&>(loaded));
}

TEST_F(Credentials, LoadReadsPlainOrStoredByTheEncryptAttribute)
{
    TiXmlElement plain("Device");
    plain.SetAttribute("username", "user");
    plain.SetAttribute("password", "from-server");
    LoadCredentialsXml(record, &plain);
    EXPECT_EQ("from-server", record.password);
    EXPECT_EQ(1u, Requests(host::kCodeEncipher));
    EXPECT_EQ(0u, Requests(host::kCodeDecipher));

    TiXmlElement stored("Device");
    stored.SetAttribute("password", record.storedPassword);
    // The presence of the attribute marks the password as stored; its value does not matter.
    stored.SetAttribute("encrypt", "anything");
    ipcam::SDeviceCredentials other;
    other.cryptoManager = record.cryptoManager;
    other.username = "kept";
    LoadCredentialsXml(other, &stored);
    EXPECT_EQ("kept", other.username);
    EXPECT_EQ("from-server", other.password);
    EXPECT_EQ(1u, Requests(host::kCodeDecipher));

    // A stored form that does not decipher leaves the password as it was.
    TiXmlElement broken("Device");
    // Valid Base64, but the decoded text lacks the tag, so the toy cipher answers -7.
    broken.SetAttribute("password", Base64EncodeString("not from this plug-in"));
    broken.SetAttribute("encrypt", "DDG9691");
    LoadCredentialsXml(other, &broken);
    EXPECT_EQ("from-server", other.password);

    // Without a password attribute only the user name is read.
    TiXmlElement userOnly("Device");
    userOnly.SetAttribute("username", "new-user");
    LoadCredentialsXml(other, &userOnly);
    EXPECT_EQ("new-user", other.username);
    EXPECT_EQ("from-server", other.password);
}

TEST(Cryptographer, EmptyFunctionThrows)
{
    // Construction accepts empty functions; the exception comes from std::function at the first
    // call.
    ipcam::Cryptographer empty(nullptr, nullptr);
    EXPECT_THROW(empty.Encrypt("x"), std::bad_function_call);
    EXPECT_THROW(empty.Decrypt("x"), std::bad_function_call);
}

}  // namespace
