// The sub-protocol session of a logged-in communicator against the device the
// recorder peer simulates, on the own connection and in pooled mode: the
// image is written and read back in 72 pages, the first page frame waits a
// second, and bad pages end the transfer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "DeviceExchangeTestSupport.h"
#include "core/data/ByteStream.h"

namespace sub_session_peer_test {

namespace {
using namespace devicetest;

// Runs sub-session transfers through a logged-in communicator and compares what the client posts
// as results with the frames the simulated device recorded. The main test runs once per Mode and
// writes an image before reading it back from the same place, so its second half depends on the
// first. The fault tests each prepare one disturbance, queue a request and check the status or the
// lack of traffic that follows. pattern() mixes position, seed and block number into each byte, so
// that shifted or swapped pages show up in the comparison.
Bytes pattern(uint8_t seed)
{
    Bytes image(CSubSession::kImageBytes);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>((i * 13) ^ seed ^ (i >> 7));
    return image;
}

// The time from the status query to the first page frame of that type, as
// the device saw it.
int64_t heldMs(const std::vector<oxpeer::SubFrame>& frames, uint8_t firstPageType)
{
    auto page = std::find_if(frames.begin(), frames.end(),
                             [&](const oxpeer::SubFrame& f) { return f.type == firstPageType; });
    if (page == frames.end())
        return -1;
    // Walks backwards from the page, so the nearest 'R' before it counts and not one from an
    // earlier transfer. If either frame is missing the result is -1, which fails the callers'
    // check for at least 990.
    auto status = std::find_if(std::make_reverse_iterator(page), frames.rend(),
                               [](const oxpeer::SubFrame& f) { return f.type == 'R'; });
    if (status == frames.rend())
        return -1;
    return std::chrono::duration_cast<std::chrono::milliseconds>(page->arrived - status->arrived).count();
}

struct Mode {
    const char* name;
    const char* version;
    bool pooled;
    bool compressed;
};

class SubSessionPeer : public DevicePeerTest, public testing::WithParamInterface<Mode> {
protected:
    void SetUp() override
    {
        DevicePeerTest::SetUp();
        if (GetParam().pooled)
            usePool();
        oxpeer::SessionConfig config = at(GetParam().version);
        config.compressed = GetParam().compressed;
        startReady(config, oxpeer::RecorderDevice::defaultDescription(),
                   config.compressed ? CKestCommunicator::kCompressedVersion : CKestCommunicator::kPlainVersion);
        // Makes sure the mode took effect; otherwise the case could pass on the wrong kind of
        // connection.
        ASSERT_EQ(comm.isPooled(), GetParam().pooled);
        results.removeAll();
    }
    // A transfer posts (8, 3) when its request is taken and again when it is done, hence the count
    // of 2 in the callers. The kind of 0 adds that the session is idle again.
    bool transferDone(size_t count) { return find(8, 3).size() >= count && comm.subSession().kind() == 0; }
};

TEST_P(SubSessionPeer, WritesAndReadsTheImage)
{
    const Bytes image = pattern(0x5A);
    ASSERT_TRUE(comm.queueSubSessionRequest(CSubSession::Write, 0x31, 0x07, image.data(), image.size()));
    // The request is taken: (8, 3, 8); then written page by page: (8, 3, 9).
    ASSERT_TRUE(pollUntil([&] { return transferDone(2); }, 8000));
    EXPECT_EQ(device->subDevice().image(0x31), image);
    // The hold is one second; 990 leaves a little room for the timing at both ends.
    EXPECT_GE(heldMs(device->subDevice().frames(), 'S'), 990);
    auto progress = find(8, 9);
    ASSERT_EQ(progress.size(), 72u);
    // Three 32-bit words, low byte first: 0, 72 and 72, so the last report stands at page 72 of
    // 72.
    EXPECT_EQ(progress.back().data, (Bytes{0, 0, 0, 0, 72, 0, 0, 0, 72, 0, 0, 0}));

    // Without this the two (8, 3) entries of the write would already satisfy the count for the
    // read.
    results.removeAll();
    ASSERT_TRUE(comm.queueSubSessionRequest(CSubSession::Read, 0x31, 0x07, nullptr, 0));
    ASSERT_TRUE(pollUntil([&] { return !find(8, 8).empty() && transferDone(2); }, 8000));
    auto read = find(8, 8);
    ASSERT_EQ(read.size(), 1u);
    ASSERT_EQ(read[0].data.size(), CSubSession::kImageRecordBytes);
    // The record opens with the 0x07 given in the request as a 32-bit word; the image follows from
    // byte 4.
    EXPECT_EQ(ox::ByteReader(read[0].data).u32(), 0x07u);
    EXPECT_EQ(Bytes(read[0].data.begin() + 4, read[0].data.end()), image);
    EXPECT_EQ(find(8, 9).size(), 72u);
    EXPECT_GE(heldMs(device->subDevice().frames(), 'k'), 990);
    EXPECT_EQ(failedSteps, 0);

    // Frames travel uncompressed on the connection in use, at every version.
    for (const oxpeer::Request& r : sent(1, 8)) {
        EXPECT_EQ(r.ident, 14);
        // On the compressed link a deflated frame would have a length on the wire that differs
        // from its payload.
        EXPECT_EQ(r.dataLen, r.payload.size());
        auto items = oxpeer::readList(r.payload);
        EXPECT_TRUE(std::any_of(items.begin(), items.end(), [](const oxpeer::ReadItem& i) { return i.tag == 2045; }));
    }
    EXPECT_EQ(session->inflateErrors(), 0);
    const auto frames = device->subDevice().frames();
    // One 'Q' per transfer, thus two for the write and the read.
    EXPECT_EQ(std::count_if(frames.begin(), frames.end(), [](const oxpeer::SubFrame& f) { return f.type == 'Q'; }),
              2);
}

INSTANTIATE_TEST_SUITE_P(Modes, SubSessionPeer,
                         testing::Values(Mode{"OwnConnection", "3.7.11", false, false},
                                         Mode{"Pooled", "3.15.2", true, false},
                                         Mode{"RelayingLink", "3.7.11", false, true}),
                         [](const testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

class SubSessionFaults : public DevicePeerTest {};

TEST_F(SubSessionFaults, PageOutsideTheImageEndsTheTransfer)
{
    startReady(at("3.7.11"));
    device->subDevice().setImage(0x40, pattern(1));
    oxpeer::SubDeviceConfig config;
    // Pages 0 and 1 arrive as they should and page 2 is the bad one, which is why two progress
    // entries are expected.
    config.pageOutsideAt = 2;
    device->subDevice().setConfig(config);
    results.removeAll();
    ASSERT_TRUE(comm.queueSubSessionRequest(CSubSession::Read, 0x40, 0, nullptr, 0));
    ASSERT_TRUE(pollUntil([&] { return hasResult(0, 57); }, 8000));
    EXPECT_EQ(comm.subSession().kind(), CSubSession::Idle);
    EXPECT_FALSE(hasResult(8, 8));
    EXPECT_EQ(find(8, 9).size(), 2u);  // pages 0 and 1
    EXPECT_EQ(failedSteps, 0);

    // The session starts afresh.
    device->subDevice().setConfig(oxpeer::SubDeviceConfig{});
    ASSERT_TRUE(comm.queueSubSessionRequest(CSubSession::Read, 0x40, 0, nullptr, 0));
    ASSERT_TRUE(pollUntil([&] { return hasResult(8, 8); }, 8000));
    Bytes read = find(8, 8)[0].data;
    EXPECT_EQ(Bytes(read.begin() + 4, read.end()), pattern(1));
}

TEST_F(SubSessionFaults, WriteOfTheWrongLengthSendsNothing)
{
    startReady(at("3.7.11"));
    // Counted beforehand so that only frames sent after the rejected call would make a difference.
    size_t before = sent(1, 8).size();
    results.removeAll();
    Bytes image(100, 1);
    EXPECT_FALSE(comm.queueSubSessionRequest(CSubSession::Write, 0x40, 0, image.data(), image.size()));
    EXPECT_TRUE(results.count() == 0);
    pollUntil([] { return false; }, 100);
    EXPECT_EQ(sent(1, 8).size(), before);
    EXPECT_FALSE(comm.subSession().hasWork());
}

TEST_F(SubSessionFaults, RefusedFrameIsStatus56)
{
    startReady(at("3.7.11"));
    oxpeer::Rule refuse;
    refuse.target = 1;
    refuse.com = 8;
    oxpeer::Reply refused;
    refused.ack = 3;
    refuse.replies = {refused};
    auto config = session->config();
    // Done after the log-in, so the start-up runs as usual and only the sub-session frames, Target
    // 1 Com 8, meet the refusing rule.
    config.leaveToRules.insert({1, 8});
    session->setConfig(config);
    peer.addRule(refuse);
    results.removeAll();
    ASSERT_TRUE(comm.queueSubSessionRequest(CSubSession::Read, 0x40, 0, nullptr, 0));
    ASSERT_TRUE(pollUntil([&] { return hasResult(0, 56); }));
    EXPECT_EQ(comm.subSession().kind(), CSubSession::Idle);
    EXPECT_EQ(comm.subSession().channel(), 10);
}

}  // namespace

}  // namespace sub_session_peer_test
