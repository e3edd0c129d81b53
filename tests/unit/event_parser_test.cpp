/*
 * Feeds text bodies and multipart byte streams to the event parser and checks which callbacks it
 * makes on the observer given to its constructor. Recorder turns each callback into a string in
 * one list, so a single comparison covers the kind, text, number and order of the events.
 * ParseBody is tried on single bodies, while Feed gets framed parts in pieces and keeps an
 * unfinished remainder between calls, which Buffered measures.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/EventParser.h"

namespace {

struct Recorder : RavikIpPi::IEventObserver {
    std::vector<std::string> events;
    void OnMotionStart() override { events.push_back("motion start"); }
    void OnMotionStop() override { events.push_back("motion stop"); }
    void OnAlarmInput(const std::string& text) override { events.push_back("alarm " + text); }
};

// One part as cameras send it: Content-Length counts the CR LF of the blank line too.
std::string Part(const std::string& body)
{
    // A 37-byte body is announced as 39, which leaves the CR LF after the body outside the
    // announced length.
    return "--myboundary\r\nContent-Type: text/plain\r\nContent-Length:" + std::to_string(body.size() + 2) +
           "\r\n\r\n" + body + "\r\n";
}

TEST(EventParser, BodiesAndTheirReports)
{
    struct Case {
        const char* body;
        std::vector<std::string> expected;
    } cases[] = {
        {"Code=VideoMotion;action=Start;index=0", {"motion start"}},
        {"Code=VideoMotion;action=Stop;index=0", {"motion stop"}},
        {"Code=VideoMotion;index=0", {"motion stop"}},  // no action counts as a stop
        {"Code=AlarmLocal;action=Start;index=1", {"alarm 1-Start"}},
        {"Code=AlarmLocal;action=Stop;index=-2", {"alarm -2-Stop"}},
        {"Code=AlarmLocal;action=Start;index=x", {"alarm 0-Start"}},
        {"\r\nCode=AlarmLocal;action=Stop;index=3\r\n", {"alarm 3-Stop"}},  // keys found by substring
        {"Code=AlarmLocal;action=Pulse=Start;index=a=2", {"alarm 2-Start"}},  // the last token is the value
        {";;=;Code=VideoBlind;action=Start", {}},                              // other codes: consumed silently
        {"Code=VideoMotion;action=Stop;Code=AlarmLocal;action=Start;index=4", {"alarm 4-Start"}},
    };
    for (const auto& c : cases) {
        Recorder r;
        RavikIpPi::CEventParser parser(r);
        parser.ParseBody(c.body, std::string(c.body).size());
        EXPECT_EQ(r.events, c.expected) << c.body;
    }
}

TEST(EventParser, PartsSplitAcrossChunksArriveOnceInOrder)
{
    const std::string stream = Part("Code=VideoMotion;action=Start;index=0") +
                               Part("Code=AlarmLocal;action=Start;index=1") +
                               Part("Code=VideoMotion;action=Stop;index=0");
    // The three parts make 298 bytes: size 1 cuts at every byte, 64 spreads the 100-byte first
    // part over two calls, and 1000 hands over the whole stream at once.
    for (size_t chunk : {1u, 3u, 7u, 64u, 1000u}) {
        Recorder r;
        RavikIpPi::CEventParser parser(r);
        for (size_t at = 0; at < stream.size(); at += chunk)
            parser.Feed(stream.data() + at, std::min(chunk, stream.size() - at));
        EXPECT_EQ(r.events, (std::vector<std::string>{"motion start", "alarm 1-Start", "motion stop"}))
            << "chunk " << chunk;
    }
}

TEST(EventParser, PartsWithoutLengthAreSkippedAndGarbageDoesNotPileUp)
{
    Recorder r;
    RavikIpPi::CEventParser parser(r);
    const std::string noLength = "--myboundary\r\nContent-Type: text/plain\r\n\r\nCode=VideoMotion;action=Start\r\n";
    EXPECT_FALSE(parser.Feed(noLength.data(), noLength.size()));
    EXPECT_TRUE(r.events.empty());
    const std::string part = Part("Code=VideoMotion;action=Start;index=0");
    EXPECT_TRUE(parser.Feed(part.data(), part.size()));
    // Exactly one event: the part without a length neither reports late nor swallows the part
    // behind it.
    EXPECT_EQ(r.events.size(), 1u);

    const std::string noise(100000, 'x');
    for (int i = 0; i < 50; ++i) parser.Feed(noise.data(), noise.size());
    EXPECT_LT(parser.Buffered(), 64u);  // only a possible boundary's start is kept
    // A header that never ends cannot hold memory for ever either.
    const std::string open = "--myboundary\r\nX: " + std::string(600000, 'y');
    // One copy of about 600,000 bytes stays below the limit of 1,048,576 and two do not, so the
    // second call makes the parser let bytes go.
    parser.Feed(open.data(), open.size());
    parser.Feed(open.data(), open.size());
    EXPECT_LE(parser.Buffered(), 1u << 20);
    parser.Feed(part.data(), part.size());
}

}  // namespace
