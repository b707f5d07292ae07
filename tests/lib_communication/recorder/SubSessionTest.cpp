// The sub-protocol session against the simulated device in-process: every
// frame the session queues is handed to the device and its reply back to the
// session, as the recorder would forward them. Reads, writes, the hold before
// the first page, and replies the session must refuse.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "core/data/ByteStream.h"
#include "lib_communication/recorder/KestSubSession.h"
#include "protocol/MoxialCommand.h"
#include "protocol/ValueList.h"
#include "peers/recorder/device/ListBuilder.h"
#include "peers/recorder/device/SubDevice.h"

namespace sub_session_test {

namespace {
using oxpeer::Bytes;

// Records what the session queues.
class RecordingLink : public CSubSessionLink {
public:
    // Taken by value, so a test can still inspect the frames after the transfer has ended or the
    // session was reset.
    struct Sent {
        CMoxialCommand header;
        uint32_t tag;
        Bytes payload;
        bool noWait;
        int heldMs;  // the hold asked for just before
    };
    // A refused frame leaves no trace in sent, and the hold asked for before it stays in held.
    bool queueFrame(const CMoxialCommand& header, uint32_t tag, const uint8_t* payload, size_t length,
                    bool noWait) override
    {
        if (refuse)
            return false;
        sent.push_back({header, tag, Bytes(payload, payload + length), noWait, held});
        // Cleared after each frame, so a hold counts for the one frame that follows it and the
        // tests can tell exactly which frame was delayed.
        held = 0;
        return true;
    }
    // Only remembers the time and does not sleep. A second call before the next frame replaces the
    // first, nothing is added up.
    void delaySending(int ms) override { held = ms; }

    std::vector<Sent> sent;
    int held = 0;
    // Set by a test to make queueFrame fail, which the session has to pass on as a failed step.
    bool refuse = false;
};

// Byte k of page n is 7k + seed + 129n modulo 256, so with seed 3 the first pages start with 3,
// 132 and 5. Without the i / 128 term pages 0 and 2 would be equal. As it is, all 72 pages differ,
// and a page stored in the wrong place shows up in the comparison.
Bytes pattern(uint8_t seed)
{
    Bytes image(CSubSession::kImageBytes);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 7 + seed + i / 128);
    return image;
}

class SubSessionExchange : public testing::Test {
protected:
    // Hands every frame to the device and its reply to the session until
    // nothing more is queued; the communicator's handling of a refused
    // reply (reset) included. Returns false when a reply was refused.
    bool run()
    {
        bool allTaken = true;
        // The list grows while it is walked, because step appends the next frames. The limit of
        // 1000 ends the loop if the session keeps asking; a plain read needs 75 frames.
        for (size_t next = 0; next < link.sent.size() && next < 1000; ++next) {
            // A copy and not a reference: step pushes into the same vector further down and may
            // move its elements.
            RecordingLink::Sent s = link.sent[next];
            oxpeer::Request request;
            request.target = s.header.getTarget();
            request.com = s.header.getCom();
            request.ident = s.header.getIdent();
            request.payload = s.payload;
            std::vector<oxpeer::Reply> replies;
            EXPECT_TRUE(device.handle(request, replies));
            // No reply means no step here either, so whatever follows a frame sent without waiting
            // must already have been queued together with it.
            if (s.noWait) {
                EXPECT_TRUE(replies.empty());
                continue;
            }
            for (const oxpeer::Reply& reply : replies) {
                // A reply whose ack is not 1 counts as refused without being shown to the session.
                // After the reset no step follows, so the transfer is not continued.
                if (reply.ack != 1 || !session.handleAnswer(reply.payload.data(), reply.payload.size(), &results)) {
                    allTaken = false;
                    session.reset();
                    continue;
                }
                EXPECT_TRUE(session.step(link));
            }
        }
        return allTaken;
    }
    // One letter per frame, in the order queued: the type is the second byte of the item with tag
    // 2045, behind the head byte. Items too short to have a type are left out.
    std::string types() const
    {
        std::string out;
        for (const RecordingLink::Sent& s : link.sent)
            for (const oxpeer::ReadItem& item : oxpeer::readList(s.payload))
                if (item.tag == 2045 && item.data.size() >= 2)
                    out += static_cast<char>(item.data[1]);
        return out;
    }
    // Picks from everything gathered since the test began, in order of arrival, since run does not
    // clear results between transfers.
    std::vector<const CValueItem*> values(int32_t type, int32_t id) const
    {
        std::vector<const CValueItem*> out;
        for (int i = 0; i < results.count(); ++i)
            if (results.valueAt(i)->type == type && results.valueAt(i)->id == id)
                out.push_back(results.itemAt(i));
        return out;
    }
    // Empty unless exactly one image was reported, so an image reported twice fails a size check
    // just as a missing one does.
    Bytes reportedImage() const
    {
        auto images = values(8, 8);
        if (images.size() != 1)
            return {};
        const CValueItem* item = images[0];
        return Bytes(item->data(), item->data() + item->value().length);
    }
    // The channel has to be set before the step that queues the first frame: 6 appears in the
    // device's frames, 14 as Ident and tag. The word second comes back in front of the image. A
    // failing ASSERT leaves only this helper, the test itself runs on.
    void startRead(uint8_t address = 0x21, uint8_t second = 0x05)
    {
        session.setChannel(6, 14);
        ASSERT_TRUE(session.enqueue(CSubSession::Read, address, second, nullptr, 0));
        ASSERT_TRUE(session.step(link));
    }

    CSubSession session;
    RecordingLink link;
    oxpeer::SubDevice device;
    CValueList results;
};

TEST_F(SubSessionExchange, ReadsTheImageIn72Pages)
{
    device.setImage(0x21, pattern(3));
    startRead();
    ASSERT_TRUE(run());
    // Status, start, 71 more pages asked for, the last acknowledged, end.
    EXPECT_EQ(types(), "Rk" + std::string(71, 'l') + "lQ");
    // With R at 0 and k at 1, the 71 page requests are frames 2 to 72. Frame 73 is the
    // acknowledgement nobody answers, and frame 74, the end, is waited for again.
    EXPECT_TRUE(link.sent[72].noWait == false && link.sent[73].noWait && !link.sent[74].noWait);

    Bytes image = reportedImage();
    // The record is a 32-bit word, here the 0x05 given to startRead, followed by the image itself.
    ASSERT_EQ(image.size(), CSubSession::kImageRecordBytes);
    EXPECT_EQ(ox::ByteReader(image).u32(), 0x05u);
    EXPECT_EQ(Bytes(image.begin() + 4, image.end()), pattern(3));
    auto progress = values(8, 9);
    // One progress entry per page, each of three words. The last one reads 1, 71, 72, while the
    // last one of a write starts with 0 and 72.
    ASSERT_EQ(progress.size(), 72u);
    ox::ByteReader last(progress.back()->data(), 12);
    EXPECT_EQ(last.u32(), 1u);
    EXPECT_EQ(last.u32(), 71u);
    EXPECT_EQ(last.u32(), 72u);
    auto status = values(8, 10);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(ox::ByteReader(status[0]->data(), 4).u32(), 0x0102u);
    auto done = values(8, 3);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(ox::ByteReader(done[0]->data(), 4).u32(), 9u);
    EXPECT_EQ(session.kind(), CSubSession::Idle);

    // Every command: Target 1 Com 8, Ident and tag 14, address and channel.
    for (const RecordingLink::Sent& s : link.sent) {
        EXPECT_EQ(s.header.getTarget(), 1);
        EXPECT_EQ(s.header.getCom(), 8);
        EXPECT_EQ(s.header.getIdent(), 14);
        EXPECT_EQ(s.tag, 14u);
        // The length in the header has to match the payload that was really handed over.
        EXPECT_EQ(s.header.getDataLen(), s.payload.size());
    }
    for (const oxpeer::SubFrame& f : device.frames()) {
        EXPECT_EQ(f.address, 0x21);
        EXPECT_EQ(f.channel, 6);
    }
    // Only the start of the transfer waits for the device.
    EXPECT_EQ(link.sent[1].heldMs, CSubSession::kStartDelayMs);
    // Counts the frames with a hold. Together with the check on frame 1 this proves that no page
    // request is delayed.
    int held = 0;
    for (const RecordingLink::Sent& s : link.sent)
        held += s.heldMs ? 1 : 0;
    EXPECT_EQ(held, 1);
}

// Replies come out of order here, so the session has to place each page by the index it carries
// and not by arrival. Only the first three frame types are compared; the result is judged by the
// finished image.
TEST_F(SubSessionExchange, PagesInAnyOrderMakeTheImage)
{
    device.setImage(0x21, pattern(9));
    oxpeer::SubDeviceConfig config;
    config.shuffled = true;
    config.statusWord2 = 31;  // not ready: prepared first
    device.setConfig(config);
    startRead();
    ASSERT_TRUE(run());
    EXPECT_EQ(types().substr(0, 3), "RPk");
    Bytes image = reportedImage();
    ASSERT_EQ(image.size(), CSubSession::kImageRecordBytes);
    EXPECT_EQ(Bytes(image.begin() + 4, image.end()), pattern(9));
}

// A write has no start frame of its own, so the hold falls on the first page, frame 1, and the
// second page at frame 2 goes out without one. The finished write reports progress and its end,
// but no image.
TEST_F(SubSessionExchange, WritesTheImageIn72Pages)
{
    Bytes image = pattern(1);
    session.setChannel(6, 14);
    ASSERT_TRUE(session.enqueue(CSubSession::Write, 0x30, 0x02, image.data(), image.size()));
    ASSERT_TRUE(session.step(link));
    ASSERT_TRUE(run());
    EXPECT_EQ(types(), "R" + std::string(72, 'S') + "Q");
    EXPECT_EQ(device.image(0x30), image);
    EXPECT_EQ(link.sent[1].heldMs, CSubSession::kStartDelayMs);
    EXPECT_EQ(link.sent[2].heldMs, 0);
    auto progress = values(8, 9);
    ASSERT_EQ(progress.size(), 72u);
    ox::ByteReader last(progress.back()->data(), 12);
    EXPECT_EQ(last.u32(), 0u);
    EXPECT_EQ(last.u32(), 72u);
    EXPECT_EQ(values(8, 3).size(), 1u);
    EXPECT_TRUE(values(8, 8).empty());
}

TEST_F(SubSessionExchange, TransfersRunOneAfterTheOther)
{
    device.setImage(0x21, pattern(4));
    Bytes image = pattern(5);
    session.setChannel(6, 14);
    ASSERT_TRUE(session.enqueue(CSubSession::Write, 0x22, 0, image.data(), image.size()));
    ASSERT_TRUE(session.enqueue(CSubSession::Read, 0x21, 0, nullptr, 0));
    EXPECT_TRUE(session.hasWork());
    ASSERT_TRUE(session.step(link));
    // hasWork turns false although the read is still waiting, because a transfer is now running.
    // The read is started by a later step inside run, once the write has ended.
    EXPECT_FALSE(session.hasWork());
    EXPECT_EQ(session.queuedTransfers(), 1u);
    ASSERT_TRUE(run());
    EXPECT_EQ(device.image(0x22), image);
    Bytes read = reportedImage();
    ASSERT_EQ(read.size(), CSubSession::kImageRecordBytes);
    EXPECT_EQ(Bytes(read.begin() + 4, read.end()), pattern(4));
    EXPECT_EQ(values(8, 3).size(), 2u);
}

// Besides one byte too few and one too many, a null image of the right length and the unknown kind
// 3 are turned down. Nothing of these may stay in the queue, which the ordinary read afterwards
// confirms.
TEST_F(SubSessionExchange, WriteOfTheWrongLengthIsRefusedAndBlocksNothing)
{
    Bytes shortImage(CSubSession::kImageBytes - 1, 1);
    Bytes longImage(CSubSession::kImageBytes + 1, 1);
    EXPECT_FALSE(session.enqueue(CSubSession::Write, 1, 0, shortImage.data(), shortImage.size()));
    EXPECT_FALSE(session.enqueue(CSubSession::Write, 1, 0, longImage.data(), longImage.size()));
    EXPECT_FALSE(session.enqueue(CSubSession::Write, 1, 0, nullptr, CSubSession::kImageBytes));
    EXPECT_FALSE(session.enqueue(3, 1, 0, nullptr, 0));
    EXPECT_FALSE(session.hasWork());
    device.setImage(0x21, pattern(2));
    startRead();
    ASSERT_TRUE(run());
    EXPECT_EQ(reportedImage().size(), CSubSession::kImageRecordBytes);
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores.
struct BadReplyCase {
    const char* name;
    oxpeer::SubDeviceConfig config;
};

// Takes a pointer to the member to set, so one helper serves every kind of fault and the other
// settings keep their defaults.
oxpeer::SubDeviceConfig spoilt(int oxpeer::SubDeviceConfig::*fault, int at)
{
    oxpeer::SubDeviceConfig c;
    c.*fault = at;
    return c;
}

class SubSessionBadReplies : public SubSessionExchange, public testing::WithParamInterface<BadReplyCase> {};

// The transfer starts normally and meets the fault on its way. Idle and the empty queue come from
// the reset that run does after a refusal; the missing (8, 8) entry shows that no partly filled
// image was reported.
TEST_P(SubSessionBadReplies, AreRefusedWithoutTouchingTheImage)
{
    device.setImage(0x21, pattern(6));
    device.setConfig(GetParam().config);
    startRead();
    EXPECT_FALSE(run());
    EXPECT_TRUE(values(8, 8).empty());
    EXPECT_EQ(session.kind(), CSubSession::Idle);
    EXPECT_EQ(session.queuedTransfers(), 0u);
}

// Overlong pages are tried at both ends. Page 71 begins at byte 71 * 128 = 9088 and fills the
// image exactly to 9216, so a single byte more would lie behind it.
INSTANTIATE_TEST_SUITE_P(
    Cases, SubSessionBadReplies,
    testing::Values(BadReplyCase{"PageOutsideTheImage", spoilt(&oxpeer::SubDeviceConfig::pageOutsideAt, 5)},
                    BadReplyCase{"PageLongerThan128Bytes", spoilt(&oxpeer::SubDeviceConfig::longPageAt, 0)},
                    BadReplyCase{"LastPageLongerThan128Bytes", spoilt(&oxpeer::SubDeviceConfig::longPageAt, 71)},
                    BadReplyCase{"BrokenFrameHead", spoilt(&oxpeer::SubDeviceConfig::badHeadAt, 3)},
                    BadReplyCase{"ItemLongerThanTheFrame", spoilt(&oxpeer::SubDeviceConfig::wrongLengthAt, 10)}),
    [](const testing::TestParamInfo<BadReplyCase>& info) { return std::string(info.param.name); });

struct ReplyCase {
    const char* name;
    Bytes payload;
    bool taken;
};

// The frame goes in front of the other items. The list is taken by value, so the caller's copy
// stays as it was.
Bytes reply(const Bytes& frame, std::vector<oxpeer::Item> more = {})
{
    more.insert(more.begin(), oxpeer::bytesItem(2045, frame));
    return oxpeer::buildList(more);
}

class SubSessionReplies : public SubSessionExchange, public testing::WithParamInterface<ReplyCase> {};

// The status request is queued but not run, so each reply meets a session in its first state of a
// read. An empty answer is taken and changes nothing for the reply after it.
TEST_P(SubSessionReplies, DuringAReadTransfer)
{
    startRead();
    ASSERT_TRUE(session.handleAnswer(nullptr, 0, &results));  // nothing to evaluate
    const ReplyCase& c = GetParam();
    EXPECT_EQ(session.handleAnswer(c.payload.data(), c.payload.size(), &results), c.taken);
}

using oxpeer::SubDevice;
// In a page frame the second data byte is the index: 71 is the last one allowed, 72 and 255 are
// refused. A page may be shorter than 128 bytes. Unknown frame types and lists without a frame are
// passed over as taken, not treated as errors.
INSTANTIATE_TEST_SUITE_P(
    Cases, SubSessionReplies,
    testing::Values(ReplyCase{"StatusNeedsSubCode6", reply(SubDevice::frame('R', 5, {0, 0, 32, 0})), false},
                    ReplyCase{"StatusNeedsFourBytes", reply(SubDevice::frame('R', 6, {0, 0, 32})), false},
                    ReplyCase{"Status", reply(SubDevice::frame('R', 6, {0, 0, 32, 0})), true},
                    ReplyCase{"PrepareNeedsSubCode6", reply(SubDevice::frame('P', 0, {})), false},
                    ReplyCase{"PageWithoutIndex", reply(SubDevice::frame('l', 6, {0})), false},
                    ReplyCase{"ShortPage", reply(SubDevice::frame('l', 6, {0, 71, 1, 2, 3})), true},
                    ReplyCase{"Page72", reply(SubDevice::frame('l', 6, {0, 72})), false},
                    ReplyCase{"Page255", reply(SubDevice::frame('l', 6, {0, 255, 1})), false},
                    ReplyCase{"FrameShorterThanItsHead", reply({0x1B, 'R', 6}), false},
                    ReplyCase{"UnknownFrameType", reply(SubDevice::frame('z', 0, {1, 2})), true},
                    ReplyCase{"NoList", Bytes{0, 0, 0, 0, 9, 9}, false},
                    ReplyCase{"ListWithoutFrame", oxpeer::buildList({oxpeer::u16Item(2031, 1)}), true}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

// The page is well formed and has a valid index, so only the state speaks against it: first no
// transfer at all, then a write.
TEST_F(SubSessionExchange, PageOutsideAReadIsRefused)
{
    Bytes page = reply(SubDevice::frame('l', 6, {0, 1, 9}));
    EXPECT_FALSE(session.handleAnswer(page.data(), page.size(), &results));
    Bytes image = pattern(0);
    ASSERT_TRUE(session.enqueue(CSubSession::Write, 1, 0, image.data(), image.size()));
    ASSERT_TRUE(session.step(link));
    EXPECT_FALSE(session.handleAnswer(page.data(), page.size(), &results));
}

TEST_F(SubSessionExchange, DeviceFaultBitIsReported)
{
    oxpeer::SubDeviceConfig config;
    config.statusByte = 4;
    device.setConfig(config);
    startRead();
    ASSERT_TRUE(run());
    // The page acknowledgement sent without waiting gets no answer, hence one less than the frames
    // sent: 75 frames give 74 entries. The fault is only reported, and the read still finishes.
    EXPECT_EQ(values(0, 55).size(), link.sent.size() - 1);  // every answered frame
    EXPECT_EQ(reportedImage().size(), CSubSession::kImageRecordBytes);
}

// After the failed step the reset also drops the read, so it is not tried again. Channel 10 and
// Ident 0 are the values that stand after a reset.
TEST_F(SubSessionExchange, FrameThatCannotBeQueuedFailsTheStep)
{
    link.refuse = true;
    ASSERT_TRUE(session.enqueue(CSubSession::Read, 1, 0, nullptr, 0));
    EXPECT_FALSE(session.step(link));
    session.reset();
    EXPECT_EQ(session.channel(), 10);
    EXPECT_EQ(session.ident(), 0);
    EXPECT_FALSE(session.hasWork());
}

}  // namespace

}  // namespace sub_session_test
