/*
 * Drives the two kinds of channel observer with connect, error and close calls and compares what
 * reaches the host. HostRecorder catches the messages, and the fixture sorts them into log lines
 * with their level and Device elements of status documents. The observers keep state between
 * calls, so the order of calls in each test is part of the case. Logging and status documents
 * follow different rules: an error may be logged again while its unchanged status is not sent
 * again.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ipcam/ChannelObserver.h"
#include "tests/support/HostRecorder.h"

using ipcam::CreateChannelObserver;

namespace {

class ChannelObserverTest : public ::testing::Test {
protected:
    // The Device element of each status document sent since the last call, as printed.
    std::vector<std::string> TakeDocuments()
    {
        std::vector<std::string> devices;
        for (const std::string& doc : recorder.Documents(host::kClassStatusXml)) {
            // Cuts from "<Device " through the next "/>", where + 2 keeps the closing characters.
            // This relies on a Device element without children; otherwise the cut would end at the
            // first child.
            const size_t start = doc.find("<Device ");
            devices.push_back(doc.substr(start, doc.find("/>", start) + 2 - start));
        }
        return devices;
    }
    std::vector<std::pair<uint32_t, std::string>> TakeLines()
    {
        std::vector<std::pair<uint32_t, std::string>> lines;
        // For a log message levelOrLength holds the level. Going through c_str() ends the text at
        // its first zero byte, so a terminator inside the payload does not disturb the comparison.
        for (const auto& m : recorder.Messages())
            if (m.record.messageClass == host::kClassLog) lines.emplace_back(m.record.levelOrLength, m.payload.c_str());
        return lines;
    }
    void Clear() { recorder.Clear(); }

    HostRecorder recorder;
};

using Lines = std::vector<std::pair<uint32_t, std::string>>;
using Docs = std::vector<std::string>;

TEST_F(ChannelObserverTest, KindsAreComparedWithCase)
{
    // The created observer lives only until the end of this statement, so the cast pointer is
    // compared and not kept.
    EXPECT_NE(dynamic_cast<ipcam::CConnectionStatusObserver*>(CreateChannelObserver("ConnectionStatus", 1).get()),
              nullptr);
    EXPECT_NE(dynamic_cast<ipcam::CConnectedStateObserver*>(CreateChannelObserver("ConnectedState", 1).get()),
              nullptr);
    for (const char* kind : {"connectionstatus", "ConnectionStatus ", "Connected", ""}) {
        try {
            CreateChannelObserver(kind, 1);
            // Reached only if no exception came, so an accepted unknown kind fails the test.
            ADD_FAILURE() << kind;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), std::string(kind) + " is an unknown channel observer.");
        }
    }
}

TEST_F(ChannelObserverTest, ConnectionStatusReportsEachChangeOnce)
{
    // Each error is logged, but a document goes out only when the status changes, so three errors
    // give two documents. Network error 7 is reported as status 2, whereas the HTTP status 401 is
    // reported as itself.
    auto observer = CreateChannelObserver("ConnectionStatus", 7);
    observer->SetName("10.0.0.5");
    observer->OnError(1, "cgi-bin/a.cgi", true, 7);
    observer->OnError(1, "cgi-bin/a.cgi", true, 7);
    observer->OnError(2, "cgi-bin/b.cgi", false, 401);
    EXPECT_EQ(TakeLines(), (Lines{{25, "10.0.0.5 Network error 7 from request cgi-bin/a.cgi using scheme http."},
                                  {25, "10.0.0.5 Network error 7 from request cgi-bin/a.cgi using scheme http."},
                                  {25, "10.0.0.5 Network error 401 from request cgi-bin/b.cgi using scheme https."}}));
    EXPECT_EQ(TakeDocuments(), (Docs{"<Device Number=\"7\" Status=\"2\" />", "<Device Number=\"7\" Status=\"401\" />"}));

    // A new name reports the same status afresh.
    Clear();
    observer->SetName("10.0.0.6");
    // The status is still 401, so without the new name this call would send no document.
    observer->OnError(1, "cgi-bin/b.cgi", false, 401);
    EXPECT_EQ(TakeDocuments(), (Docs{"<Device Number=\"7\" Status=\"401\" />"}));
}

TEST_F(ChannelObserverTest, ConnectionStatusConnections)
{
    auto observer = CreateChannelObserver("ConnectionStatus", 3);
    observer->SetName("cam");
    // The first argument selects the scheme, 1 for http and 2 for https, and appears as
    // HttpStatus. The repeated success is neither logged nor reported.
    observer->OnConnected(2, "cgi-bin/x");
    observer->OnConnected(2, "cgi-bin/x");
    EXPECT_EQ(TakeLines(), (Lines{{25, "cam Connected using https."}}));
    EXPECT_EQ(TakeDocuments(), (Docs{"<Device Number=\"3\" HttpStatus=\"2\" Status=\"0\" />"}));

    // An HTTP status keeps the connection: the next success is silent.
    Clear();
    // A 401 means that the camera answered. The status changes, but the observer still counts as
    // connected, so the success that follows sends no document with status 0 and the only log line
    // is the error's.
    observer->OnError(2, "cgi-bin/x", true, 401);
    observer->OnConnected(2, "cgi-bin/x");
    EXPECT_EQ(TakeDocuments(), (Docs{"<Device Number=\"3\" Status=\"401\" />"}));
    EXPECT_EQ(TakeLines().size(), 1u);

    // A network error ends it: the next success is logged and reported again.
    Clear();
    observer->OnError(1, "cgi-bin/x", true, 7);
    observer->OnConnected(1, "cgi-bin/x");
    EXPECT_EQ(TakeLines().back(), (std::pair<uint32_t, std::string>{25, "cam Connected using http."}));
    EXPECT_EQ(TakeDocuments(), (Docs{"<Device Number=\"3\" Status=\"2\" />",
                                     "<Device Number=\"3\" HttpStatus=\"1\" Status=\"0\" />"}));
}

// Connect, fail, reconnect, fail the same way: the second outage must reach the server too.
TEST_F(ChannelObserverTest, ConnectionStatusReportsASecondOutage)
{
    auto observer = CreateChannelObserver("ConnectionStatus", 2);
    observer->SetName("cam");
    observer->OnConnected(1, "p");
    // The same failure comes twice with a success between them. The success must replace the
    // remembered status; otherwise the second failure would look unchanged and be dropped.
    observer->OnError(1, "p", true, 7);
    observer->OnConnected(1, "p");
    observer->OnError(1, "p", true, 7);
    EXPECT_EQ(TakeDocuments(), (Docs{"<Device Number=\"2\" HttpStatus=\"1\" Status=\"0\" />",
                                     "<Device Number=\"2\" Status=\"2\" />",
                                     "<Device Number=\"2\" HttpStatus=\"1\" Status=\"0\" />",
                                     "<Device Number=\"2\" Status=\"2\" />"}));
}

TEST_F(ChannelObserverTest, ConnectedStateFollowsTheEventStream)
{
    auto observer = CreateChannelObserver("ConnectedState", 4);
    observer->SetName("cam");
    observer->OnClosed();  // undetermined: nothing
    // The failure that changes the state is logged at level 75, and a further one while
    // disconnected at level 25. Both codes count as the same network status, so only the first
    // sends a document.
    observer->OnError(1, "events", true, 7);
    observer->OnError(1, "events", true, 28);
    observer->OnClosed();  // disconnected: nothing
    EXPECT_EQ(TakeLines(), (Lines{{75, "cam - network communication error 7 in the metadata stream"},
                                  {25, "cam - network communication error 28 in the metadata stream"}}));
    Docs docs = TakeDocuments();
    ASSERT_EQ(docs.size(), 1u);
    // The attributes are searched one by one because the time differs on each run.
    EXPECT_NE(docs[0].find("Connected=\"0\""), std::string::npos);
    EXPECT_NE(docs[0].find("Status=\"2\""), std::string::npos);
    EXPECT_NE(docs[0].find("Time=\""), std::string::npos);

    Clear();
    observer->OnConnected(1, "events");
    observer->OnConnected(1, "events");
    // Closing without an error reports Connected 0 with status 0. The error after it finds the
    // stream already disconnected, but the status moves from 0 to 2, so it is reported as well.
    // The repeated success above is silent, which leaves four documents for six calls.
    observer->OnClosed();
    observer->OnError(1, "events", true, 103);  // an inactive stream is a network error
    observer->OnConnected(1, "events");
    docs = TakeDocuments();
    ASSERT_EQ(docs.size(), 4u);
    const char* expected[][2] = {{"Connected=\"1\"", "Status=\"0\""},
                                 {"Connected=\"0\"", "Status=\"0\""},
                                 {"Connected=\"0\"", "Status=\"2\""},
                                 {"Connected=\"1\"", "Status=\"0\""}};
    // The size was asserted as 4 above, so the index stays within the four expected rows.
    for (size_t i = 0; i < docs.size(); ++i) {
        EXPECT_NE(docs[i].find("Number=\"4\""), std::string::npos) << docs[i];
        EXPECT_NE(docs[i].find(expected[i][0]), std::string::npos) << docs[i];
        EXPECT_NE(docs[i].find(expected[i][1]), std::string::npos) << docs[i];
    }
    EXPECT_EQ(TakeLines(), (Lines{{75, "cam - network communication error 103 in the metadata stream"}}));

    // A new name makes the state undetermined: the next failure is reported again.
    Clear();
    // Log puts the current name in front and writes at level 25. It sends no document, so the
    // single one checked below belongs to the error.
    observer->Log("closing metadata stream due to inactivity");
    observer->SetName("cam2");
    observer->OnError(1, "events", true, 401);
    EXPECT_EQ(TakeLines(), (Lines{{25, "cam - closing metadata stream due to inactivity"},
                                  {75, "cam2 - network communication error 401 in the metadata stream"}}));
    ASSERT_EQ(TakeDocuments().size(), 1u);
}

}  // namespace
