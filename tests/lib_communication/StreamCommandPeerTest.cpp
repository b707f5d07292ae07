// The recorder handler's stream commands against the recorder peer at
// protocol level 20: the GOP requests each command sends (the peer reads
// their payload with its own reader), the GOPs the peer answers with and
// what the stream decoder is told; stepping inside the stored GOP, play
// forward with its GOPs in flight.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "DeviceExchangeTestSupport.h"
#include "StreamGopMessages.h"
#include "core/TimeStamp.h"
#include "lib_communication/ComCommandProcessor.h"
#include "tracks/DecoderCommandQueue.h"

namespace {

using namespace devicetest;
using namespace streamtest;


// A stream request as the peer reads it: u32 request code, u16 flags, then
// for 2002 a u32 and the i64 picture number, for 2005 a u32 and the i64 time.
struct SeenRequest {
    uint32_t code = 0;
    uint16_t flags = 0;
    int64_t value = 0;
};

SeenRequest readRequest(const oxpeer::Request& r)
{
    SeenRequest out;
    const Bytes& p = r.payload;
    if (p.size() >= 6) {
        std::memcpy(&out.code, p.data(), 4);
        std::memcpy(&out.flags, p.data() + 4, 2);
    }
    if (p.size() >= 18)
        std::memcpy(&out.value, p.data() + 10, 8);
    return out;
}

class StreamCommandPeer : public DevicePeerTest {
protected:
    void SetUp() override
    {
        DevicePeerTest::SetUp();
        startReady(at("MPG1.0.20"));
        // Every GOP request is answered with a GOP of five pictures from 1100.
        auto next = session->extension();
        session->setExtension([next](const oxpeer::Request& r, std::vector<oxpeer::Reply>& replies) {
            if (r.target != 2 || r.com < 2000 || r.com > 2005)
                return next ? next(r, replies) : false;
            oxpeer::Reply reply;
            reply.ack = 1;
            reply.payload = message(plainGop(5, 1100, r.com == 2001 ? -4 : r.com == 2000 ? -2 : 0));
            replies.push_back(reply);
            return true;
        });
        ASSERT_EQ(comm.protocolLevel(), 20);
        processor.bind(6, &comm, &answers, true);
    }
    std::vector<SeenRequest> streamRequests() const
    {
        std::vector<SeenRequest> out;
        for (const oxpeer::Request& r : session->requests())
            if (r.target == 2 && r.com >= 2000 && r.com <= 2006)
                out.push_back(readRequest(r));
        return out;
    }
    // Runs the command and the passes until its GOP is stored.
    void run(const CCommandSnapshot& command)
    {
        const size_t before = streamRequests().size();
        ASSERT_TRUE(processor.queueCommand(command));
        processor.streamCommandStep();
        ASSERT_TRUE(pollUntil([&] { return streamRequests().size() > before; }));
        ASSERT_TRUE(pollUntil([&] { return comm.streamList().count() >= 2; }));
        processor.streamCommandStep();
    }
    std::vector<CDecoderCommand> messages() { return processor.channel().take(); }

    CValueList answers;
    StreamProcessor processor;
};

constexpr int64_t kTime = 13'350'000'000'000;  // ms since 1601

int64_t localTime(int64_t utcMs)
{
    CTimeStamp t(utcMs);
    t.toLocal();
    return t.toMs();
}

CCommandSnapshot command(int32_t code, int64_t value = 0, int32_t playWord = 0)
{
    CCommandSnapshot s;
    s.words[CCommandSnapshot::kCode] = code;
    s.setValue(value);
    if (playWord)
        s.words[6] = playWord;
    return s;
}

TEST_F(StreamCommandPeer, EachCommandSendsItsRequestAndTheGopIsShownAtItsStart)
{
    struct Case {
        int32_t code;
        int64_t value;
        uint32_t request;
        int64_t requestValue;
        int64_t seek;
    } cases[] = {
        {1, 0, 2000, 0, 2},       // first GOP, shown from its start offset
        {8, 0, 2001, 0, 4},       // last GOP: its last picture
        {13, 300, 2002, 1300, 0}, // a position: the track's first picture is 1000
        {11, kTime, 2005, localTime(kTime), 0},  // a time, sent as local time
    };
    for (const Case& c : cases) {
        processor.channel().releaseAll();
        messages();
        run(command(c.code, c.value));
        const auto seen = streamRequests();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().code, c.request) << c.code;
        if (c.request == 2002 || c.request == 2005) {
            EXPECT_EQ(seen.back().value, c.requestValue) << c.code;
        }
        const auto sent = messages();
        ASSERT_EQ(sent.size(), 2u) << c.code;
        EXPECT_EQ(sent[0].code, CDecoderCommand::kGopReady);
        EXPECT_EQ(sent[1].code, CDecoderCommand::kPosition);
        EXPECT_EQ(sent[1].index, c.seek) << c.code;
    }
}

TEST_F(StreamCommandPeer, AStepInsideTheStoredGopOnlyMovesTheDecoder)
{
    run(command(1));
    messages();
    const size_t before = streamRequests().size();
    ASSERT_EQ(processor.requestedPosition(), 1102);
    ASSERT_TRUE(processor.queueCommand(command(5)));
    processor.streamCommandStep();
    for (int i = 0; i < 20; ++i)
        step();
    EXPECT_EQ(streamRequests().size(), before);
    const auto sent = messages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, CDecoderCommand::kPosition);
    EXPECT_EQ(sent[0].index, 3);
    EXPECT_EQ(processor.requestedPosition(), 1103);
    // A step past the GOP asks the recorder for the GOP at the new picture.
    ASSERT_TRUE(processor.queueCommand(command(5)));
    processor.streamCommandStep();
    ASSERT_TRUE(processor.queueCommand(command(5)));
    processor.streamCommandStep();
    ASSERT_TRUE(pollUntil([&] { return streamRequests().size() > before; }));
    EXPECT_EQ(streamRequests().back().code, 2002u);
    EXPECT_EQ(streamRequests().back().value, 1105);
}

TEST_F(StreamCommandPeer, PlayForwardKeepsGopsInFlightAndASecondPlaySendsNothing)
{
    run(command(1));
    messages();
    ASSERT_TRUE(processor.queueCommand(command(5, 0, 1)));  // play
    processor.streamCommandStep();
    EXPECT_TRUE(processor.running());
    // Five-picture GOPs: five in flight, then the requests stop.
    auto inUse = [&] {
        int n = 0;
        for (int i = 0; i < CDecoderCommandQueue::kSlotCount; ++i)
            n += processor.channel().inUse(i) ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(pollUntil([&] {
        processor.streamCommandStep();
        return inUse() >= 5 && !processor.stream().requestPending;
    }));
    for (int i = 0; i < 10; ++i) {
        step();
        processor.streamCommandStep();
    }
    EXPECT_EQ(inUse(), 5);
    EXPECT_FALSE(processor.stream().requestPending);
    const size_t before = streamRequests().size();
    ASSERT_TRUE(processor.queueCommand(command(5, 0, 1)));
    processor.streamCommandStep();
    for (int i = 0; i < 20; ++i)
        step();
    EXPECT_EQ(streamRequests().size(), before);
}

}  // namespace
