// The stream channel's report as the writer reads it after the consumer took
// its commands: taking a GOP clears the consumer's wish for data in the same
// step as it marks the commands seen, so the writer never reads "took
// everything and waits for data" while a GOP just taken is still unplayed.
#include <gtest/gtest.h>

#include "tracks/queue/DecoderCommandQueue.h"

namespace decoder_command_queue_test {

namespace {

CDecoderCommand commandOf(CDecoderCommand::Code code, int32_t slot = -1)
{
    CDecoderCommand c;
    c.code = code;
    c.slot = slot;
    return c;
}

}  // namespace

TEST(DecoderCommandQueue, TakingAGopClearsTheWishForData)
{
    struct Case {
        const char* what;
        std::vector<CDecoderCommand> posted;
        bool needDataAfter;
    };
    const Case cases[] = {
        {"a GOP", {commandOf(CDecoderCommand::kGopReady, 3)}, false},
        {"a GOP and the end of the stream",
         {commandOf(CDecoderCommand::kGopReady, 4), commandOf(CDecoderCommand::kEndOfStream)},
         false},
        {"the end of the stream alone", {commandOf(CDecoderCommand::kEndOfStream)}, true},
        {"a play", {commandOf(CDecoderCommand::kPlay)}, true},
        {"a GOP of no slot", {commandOf(CDecoderCommand::kGopReady, -1)}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CDecoderCommandQueue queue;
        queue.updateReport([](CDecoderCommandQueue::Report& r) { r.needData = 1; });
        queue.post(c.posted);
        EXPECT_EQ(queue.report().commandsSeen, 0);
        EXPECT_EQ(queue.report().needData, 1) << "posting changes no wish";
        EXPECT_EQ(queue.take().size(), c.posted.size());
        EXPECT_EQ(queue.report().commandsSeen, 1);
        EXPECT_EQ(queue.report().needData, c.needDataAfter ? 1 : 0);
    }
}

}  // namespace decoder_command_queue_test
