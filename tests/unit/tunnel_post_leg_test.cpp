// The tunnel's POST leg as libcurl sees it: the read callback over the queue of texts, pauses,
// rewinds, and the end of the transfer.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "ipcam/CurlHttpRequestExe.h"
#include "ipcam/RtspOverHttpPostChannel.h"
#include "tests/support/HttpTestSupport.h"

namespace {

class PostLegTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }
    static void TearDownTestSuite() { curl_global_cleanup(); }

    PostLegTest() : executor(scheduler)
    {
        // The executor is never run: the POST is registered but nothing is sent.
        leg = ipcam::CreateRtspOverHttpPostChannel(
            "http://127.0.0.1:9/", {}, 3, nullptr, nullptr,
            [this](unsigned short code, const std::string& text) { failures.emplace_back(code, text); }, true,
            {&executor, &scheduler});
    }

    std::string Read(size_t room)
    {
        std::string buffer(room, '\0');
        const size_t n = leg->Read(&buffer[0], 1, room);
        if (n == CURL_READFUNC_PAUSE) return "<pause>";
        buffer.resize(n);
        return buffer;
    }

    httptest::Scheduler scheduler;
    ipcam::CCurlHttpRequestExe executor;
    std::unique_ptr<ipcam::CRtspOverHttpPostChannel> leg;
    std::vector<std::pair<unsigned short, std::string>> failures;
};

TEST_F(PostLegTest, ReadsContinueWhereTheyStoppedAndPauseOnAnEmptyQueue)
{
    EXPECT_FALSE(leg->Started());
    EXPECT_EQ(Read(16), "<pause>");
    leg->Send("AAAAAAAAAA");
    EXPECT_TRUE(leg->Started());
    leg->Send("BBBB");
    EXPECT_EQ(Read(4), "AAAA");
    EXPECT_EQ(Read(4), "AAAA");
    EXPECT_EQ(Read(4), "AABB");  // the rest of one text and the start of the next
    EXPECT_EQ(leg->Pending().size(), 1u);
    EXPECT_EQ(Read(100), "BB");
    EXPECT_TRUE(leg->Pending().empty());
    EXPECT_EQ(Read(100), "<pause>");
    leg->Send("CC");
    EXPECT_EQ(Read(100), "CC");
}

TEST_F(PostLegTest, ARewindReplaysWhatWasHandedOverWhileItWasKept)
{
    leg->Send("0123456789");
    leg->Send("abcdef");
    EXPECT_EQ(Read(12), "0123456789ab");
    EXPECT_EQ(leg->Seek(0, SEEK_SET), CURL_SEEKFUNC_OK);
    EXPECT_EQ(Read(100), "0123456789abcdef");
    EXPECT_EQ(leg->Seek(5, SEEK_SET), CURL_SEEKFUNC_CANTSEEK);
    EXPECT_EQ(leg->Seek(0, SEEK_CUR), CURL_SEEKFUNC_CANTSEEK);

    // Past the replay limit the leg says it cannot rewind, and libcurl fails the transfer.
    leg->Send(std::string(ipcam::CRtspOverHttpPostChannel::kReplayLimit, 'x'));
    while (Read(16384) != "<pause>") {
    }
    EXPECT_EQ(leg->Seek(0, SEEK_SET), CURL_SEEKFUNC_CANTSEEK);
}

TEST_F(PostLegTest, AnEndedPostDropsItsQueueAndTellsWhy)
{
    leg->Send("one");
    leg->Send("two");
    EXPECT_FALSE(leg->OnError(56, "Recv failure", 12));
    EXPECT_TRUE(leg->Failed());
    EXPECT_TRUE(leg->Pending().empty());
    leg->Send("three");
    EXPECT_TRUE(leg->Pending().empty());
    EXPECT_EQ(failures, (std::vector<std::pair<unsigned short, std::string>>{{56, "Recv failure"}}));
}

}  // namespace
