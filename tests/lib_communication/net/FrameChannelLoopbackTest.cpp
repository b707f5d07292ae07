// CFrameChannel in a socket container against the management-server peer on
// loopback: plain and encrypted exchanges, split, merged, corrupted and
// absurd frames, connection results and the protocol log.
#include <gtest/gtest.h>

#include <filesystem>

#include "SocketTestSupport.h"
#include "lib_communication/net/FrameChannel.h"
#include "peers/mgmt-server/MgmtServerPeer.h"
#include "support/TestSupport.h"

namespace frame_channel_loopback_test {

using namespace oxpeer;
using sockettest::pollUntil;

namespace {

// The 32 bytes run down from 255 in steps of 3 to 162, so they are all different and a swapped or
// shifted key byte would matter. Each call builds the same key, which lets both ends use it
// without sharing an object.
Key testKey()
{
    Key key(32);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(255 - i * 3);
    return key;
}

// The term i >> 8 moves each run of 256 bytes on by one: with seed 1, byte 0 is 1 and byte 256 is
// 2. Without it the pattern would repeat every 256 bytes and a misplaced block could go unnoticed.
Bytes pattern(size_t n, uint8_t seed = 1)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 41 + (i >> 8));
    return b;
}

class FrameChannelLoopback : public ::testing::Test {
protected:
    CSocketContainer container;
    CFrameChannel channel;
    MgmtServerPeer peer;

    void SetUp() override
    {
        // Added before the assertion below, so TearDown has a matching socket to remove even when
        // the peer fails to start.
        container.AddSocket(&channel);
        ASSERT_TRUE(peer.start()) << peer.lastError();
    }
    // The container was given the channel's address, and the channel is destroyed first because it
    // is declared later. It therefore has to be removed while both still exist.
    void TearDown() override { container.RemoveSocket(&channel); }

    // Raw tests switch the peer's hello off so they own the stream.
    void quiet()
    {
        Behaviour b;
        b.sendHello = false;
        peer.setBehaviour(b);
    }
    ::testing::AssertionResult connect()
    {
        if (!channel.createTcp() || !channel.connect("127.0.0.1", peer.port()))
            return ::testing::AssertionFailure() << "connect failed: " << channel.getLastError();
        // The status must be StatusNone on entry. One left over from an earlier connection would
        // end this wait at once, which is why the tests clear it before they connect again.
        if (!pollUntil(container, [&] { return channel.getStatus() != CFrameChannel::StatusNone; }))
            return ::testing::AssertionFailure() << "no connect result";
        if (channel.getStatus() != CFrameChannel::StatusConnected)
            return ::testing::AssertionFailure() << "status " << channel.getStatus();
        // The result is used up here, so that later waits for a non-zero status react to new
        // events only.
        channel.setStatus(CFrameChannel::StatusNone);
        // Pushes from the peer go to its newest connection: this one.
        if (!peer.waitForConnections(++m_connects))
            return ::testing::AssertionFailure() << "the peer saw no connection";
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult frame(int32_t command)
    {
        // Waiting for a status as well makes a broken connection fail at once with its number
        // instead of running into the timeout.
        if (!pollUntil(container, [&] { return channel.isFrameComplete() || channel.getStatus() != 0; }))
            return ::testing::AssertionFailure() << "no frame";
        if (!channel.isFrameComplete())
            return ::testing::AssertionFailure() << "status " << channel.getStatus();
        if (channel.currentFrame().command != command)
            return ::testing::AssertionFailure() << "command " << channel.currentFrame().command;
        return ::testing::AssertionSuccess();
    }
    // The payload is copied, so the message stays usable after nextFrame(). Call this while the
    // frame is still current. Payloads that are not made of chunks can be read too; their tests
    // compare the payload only.
    Message current()
    {
        Message m;
        m.command = channel.currentFrame().command;
        m.payload.assign(channel.payload(), channel.payload() + channel.currentFrame().payloadLength);
        m.chunksOk = parseChunks(m.payload, m.chunks);
        return m;
    }
    bool send(int32_t command, const ChunkWriter& w)
    {
        return channel.sendMessage(command, w.data().data(), static_cast<int32_t>(w.data().size()));
    }
    // The count is a running total, so callers pass the sum of the bytes so far, not the size of
    // the last piece.
    bool waitForBytes(uint64_t count)
    {
        return pollUntil(container, [&] { return channel.getByteCount() >= count; });
    }

private:
    int m_connects = 0;
};

} // namespace

TEST_F(FrameChannelLoopback, PlainHelloAndVersionExchange)
{
    ASSERT_TRUE(connect());
    ASSERT_TRUE(frame(1));
    EXPECT_EQ(current().text(tag("CLAS")), "server");
    EXPECT_TRUE(channel.isActive());
    // True means that the stream is in order, not that another frame is waiting; the next check
    // finds none.
    EXPECT_TRUE(channel.nextFrame());
    EXPECT_FALSE(channel.isFrameComplete());

    ASSERT_TRUE(send(2, ChunkWriter().u32(tag("VERS"), 0)));
    ASSERT_TRUE(frame(3));
    EXPECT_EQ(current().u32(tag("CLID")), 0x4711u);
    ASSERT_TRUE(peer.waitForCommand(2));
    // The fallback 9 differs from the expected 0, so a missing VERS chunk cannot pass as a version
    // of 0.
    EXPECT_EQ(peer.received()[0].u32(tag("VERS"), 9), 0u);
    EXPECT_FALSE(peer.received()[0].encrypted);
    EXPECT_EQ(channel.getStatus(), CFrameChannel::StatusNone);
}

TEST_F(FrameChannelLoopback, KeyExchangeThenEncryptedFramesBothWays)
{
    ASSERT_TRUE(connect());
    ASSERT_TRUE(frame(1));
    channel.nextFrame();
    // The key message is queued before setKey() and so leaves in plain form. The other way round,
    // it would be encrypted with a key that the peer does not have yet.
    ASSERT_TRUE(send(4, ChunkWriter().bytes(tag("RKEY"), testKey())));
    channel.setKey(testKey().data());
    ASSERT_TRUE(channel.isEncrypted());
    ASSERT_TRUE(frame(3));
    channel.nextFrame();

    // A payload of many blocks, and one of 17 bytes, go out encrypted.
    const Bytes big = pattern(300000);
    ASSERT_TRUE(send(9, ChunkWriter().bytes(tag("DATA"), big)));
    // 17 bytes are one more than a 16-byte block, so the second block is mostly padding. The
    // comparison below shows that the padding does not reach the payload.
    ASSERT_TRUE(channel.sendMessage(12, pattern(17).data(), 17));
    // The key message is entry 0, which puts the two encrypted ones at 1 and 2.
    ASSERT_TRUE(pollUntil(container, [&] { return peer.received().size() >= 3; }));
    const auto got = peer.received();
    EXPECT_TRUE(got[1].encrypted);
    EXPECT_EQ(got[1].find(tag("DATA"))->data, big);
    EXPECT_EQ(got[2].payload, pattern(17));
    EXPECT_EQ(peer.frameErrors(), 0);

    // And a large one comes back in many receives.
    peer.sendFrame(9, ChunkWriter().bytes(tag("DATA"), big).data());
    ASSERT_TRUE(frame(9));
    EXPECT_EQ(current().find(tag("DATA"))->data, big);
    channel.nextFrame();
    peer.sendFrame(6, ChunkWriter().text(tag("INST"), "x").data());
    ASSERT_TRUE(frame(6));
    EXPECT_EQ(channel.getStatus(), CFrameChannel::StatusNone);
}

TEST_F(FrameChannelLoopback, FrameSplitOverThreeReceives)
{
    quiet();
    ASSERT_TRUE(connect());
    const Bytes wire = MgmtServerPeer::plainFrame(21, pattern(10));
    uint64_t seen = 0;
    // The frame has 8 header and 10 payload bytes. The first piece ends inside the header, the
    // second one byte into the payload, and the third brings the last 9 bytes.
    for (size_t piece : {3u, 6u, 9u}) {
        EXPECT_FALSE(channel.isFrameComplete());
        peer.sendRaw(Bytes(wire.begin() + static_cast<long>(seen), wire.begin() + static_cast<long>(seen + piece)));
        seen += piece;
        // Waiting for each piece keeps the receives apart; otherwise TCP could join them and the
        // split would not be tested.
        ASSERT_TRUE(waitForBytes(seen));
    }
    ASSERT_TRUE(channel.isFrameComplete());
    EXPECT_EQ(current().payload, pattern(10));
}

TEST_F(FrameChannelLoopback, MergedFramesWaitForTheOwner)
{
    quiet();
    ASSERT_TRUE(connect());
    Bytes wire = MgmtServerPeer::plainFrame(1, pattern(5));
    const Bytes second = MgmtServerPeer::plainFrame(2, pattern(6));
    wire.insert(wire.end(), second.begin(), second.end());
    peer.sendRaw(wire);
    ASSERT_TRUE(frame(1));
    // The two frames take 13 + 14 = 27 bytes, all of which must have been read before the pause is
    // checked.
    ASSERT_TRUE(waitForBytes(wire.size()));
    // Reading pauses while a frame waits; the second frame is already here.
    EXPECT_FALSE(channel.wantsReceive());
    // No poll runs between this call and the checks, so the second frame has to come from bytes
    // already buffered.
    ASSERT_TRUE(channel.nextFrame());
    ASSERT_TRUE(channel.isFrameComplete());
    EXPECT_EQ(channel.currentFrame().command, 2);
    EXPECT_EQ(current().payload, pattern(6));
}

TEST_F(FrameChannelLoopback, CorruptedEncryptedFramesAreDroppedAndTheConnectionStays)
{
    for (auto fault : {MgmtServerPeer::Fault::HeaderCrc, MgmtServerPeer::Fault::PayloadCrc}) {
        SCOPED_TRACE(fault == MgmtServerPeer::Fault::HeaderCrc ? "header" : "payload");
        quiet();
        ASSERT_TRUE(connect());
        // Both ends get the key directly, without a key message, so the first frame on the wire is
        // already the faulty one.
        peer.setKey(testKey());
        channel.setKey(testKey().data());
        peer.sendRaw(MgmtServerPeer::encryptedFrame(testKey(), 9, pattern(40), fault));
        ASSERT_TRUE(pollUntil(container, [&] { return channel.getStatus() != 0; }));
        EXPECT_EQ(channel.getStatus(), CFrameChannel::StatusFrameError);
        EXPECT_FALSE(channel.isFrameComplete());
        EXPECT_EQ(channel.getState(), CBaseSocket::StateConnected);
        // An old status would make frame() give up before the good frame arrives.
        channel.setStatus(0);
        // A good frame right behind the bad one shows that no bytes of the bad one were left to
        // shift the stream.
        peer.sendFrame(10, pattern(3));
        ASSERT_TRUE(frame(10));
        channel.disconnect();
    }
}

TEST_F(FrameChannelLoopback, AbsurdLengthsDropTheConnection)
{
    const struct {
        const char* name;
        bool encrypted;
        // Wider than the field on the wire so that cap + 1 can be formed without overflow; it is
        // cast down when the header is built.
        int64_t length;
    } cases[] = {
        {"negative plain", false, -5},
        {"huge plain", false, 0x7FFFFFF0},
        {"just over the cap, plain", false, ox::kMaxFramePayloadBytes + 1LL},
        {"negative encrypted", true, -1},
        {"huge encrypted", true, 0x40000000},
    };
    int closed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        quiet();
        ASSERT_TRUE(connect());
        if (c.encrypted) {
            peer.setKey(testKey());
            channel.setKey(testKey().data());
            // The payload is empty and only the announced length is absurd, so the refusal has to
            // come from the header alone.
            peer.sendRaw(MgmtServerPeer::encryptedFrame(testKey(), 3, {}, MgmtServerPeer::Fault::None, static_cast<int32_t>(c.length)));
        } else {
            peer.sendRaw(MgmtServerPeer::plainHeader(static_cast<int32_t>(c.length), 3));
        }
        ASSERT_TRUE(pollUntil(container, [&] { return channel.getStatus() != 0; }));
        EXPECT_EQ(channel.getStatus(), CFrameChannel::StatusFrameError);
        // A bad length ends the connection and forgets the key, unlike a failed checksum, which
        // leaves the channel connected.
        EXPECT_EQ(channel.getState(), CBaseSocket::StateCreated);
        EXPECT_FALSE(channel.isEncrypted());
        // The peer counts closes over the whole test, so the expected number goes up by one with
        // each case.
        EXPECT_TRUE(peer.waitForClosed(++closed));
        channel.setStatus(0);
    }
}

TEST_F(FrameChannelLoopback, MessageQueuedWhileConnectingLeavesAfterTheConnect)
{
    quiet();
    // The connect() helper is not used because it polls until the connection is up; here the
    // message must be queued before the first poll.
    ASSERT_TRUE(channel.createTcp());
    ASSERT_TRUE(channel.connect("127.0.0.1", peer.port()));
    ASSERT_TRUE(send(2, ChunkWriter().u32(tag("VERS"), 0)));
    EXPECT_TRUE(channel.hasSendData());
    // Sending happens during polling, so nothing can have left yet. The wait below first completes
    // the connect and then empties the queue.
    EXPECT_EQ(peer.received().size(), 0u);
    ASSERT_TRUE(pollUntil(container, [&] { return !peer.received().empty(); }));
    EXPECT_EQ(channel.getStatus(), CFrameChannel::StatusConnected);
    EXPECT_FALSE(channel.hasSendData());
    EXPECT_EQ(peer.received()[0].command, 2);
}

TEST_F(FrameChannelLoopback, ConnectionResults)
{
    // Refused: nobody listens on the port.
    const int port = sockettest::closedPort();
    ASSERT_TRUE(channel.createTcp());
    // A refusal may be reported by connect() itself, in which case there is no later status to
    // wait for.
    if (channel.connect("127.0.0.1", port)) {
        ASSERT_TRUE(pollUntil(container, [&] { return channel.getStatus() != 0; }));
        EXPECT_EQ(channel.getStatus(), CFrameChannel::StatusRefused);
    }
    channel.setStatus(0);

    // Broken: the server closes.
    quiet();
    ASSERT_TRUE(connect());
    peer.sendRaw(pattern(3)); // half a header, forgotten with the connection
    // The half header must have been received before the close, or the check for a clean stream
    // further down would prove nothing.
    ASSERT_TRUE(waitForBytes(3));
    peer.closeConnection();
    ASSERT_TRUE(pollUntil(container, [&] { return channel.getStatus() != 0; }));
    EXPECT_EQ(channel.getStatus(), CFrameChannel::StatusBroken);
    EXPECT_EQ(channel.getState(), CBaseSocket::StateCreated);

    // A close without an error keeps the status.
    channel.onClose(0);
    EXPECT_EQ(channel.getStatus(), CFrameChannel::StatusBroken);
    channel.setStatus(0);

    // The next connection starts with a clean stream.
    ASSERT_TRUE(connect());
    peer.sendFrame(7, pattern(4));
    // Three bytes left from the old connection would shift this header, and command 7 would not be
    // found.
    ASSERT_TRUE(frame(7));
    EXPECT_EQ(current().payload, pattern(4));
    channel.disconnect();
    EXPECT_EQ(channel.getStatus(), CFrameChannel::StatusNone);
    // The first close came from the peer and the second from disconnect(). The refused attempt
    // went to another port and does not count.
    EXPECT_TRUE(peer.waitForClosed(2));
}

TEST_F(FrameChannelLoopback, ProtocolLogHoldsBytesAndEvents)
{
    oxtest::ScopedDataHome home;
    // Opened before the connect so that the hello is logged as well. The unit 1 and the name
    // reappear in the file name read below.
    channel.protocolLog().open(CSocketProtocolLog::LevelFull, 1, "mgmt");
    ASSERT_TRUE(channel.protocolLog().isOpen());
    ASSERT_TRUE(connect());
    ASSERT_TRUE(frame(1));
    channel.nextFrame();
    ASSERT_TRUE(send(2, ChunkWriter().u32(tag("VERS"), 0)));
    ASSERT_TRUE(frame(3));
    const uint64_t bytes = channel.getByteCount();
    channel.disconnect();
    channel.protocolLog().setLevel(CSocketProtocolLog::LevelNone, nullptr);

    const auto raw = oxtest::readFile((home.path() / "Ox_Socket_Protocol_mgmt_unit_0001.txt").string());
    const std::string text(raw.begin(), raw.end());
    EXPECT_NE(text.find("Received"), std::string::npos);
    // 20 bytes are the 8 of the plain header and the 12 of the chunk that carries one 32-bit
    // value.
    EXPECT_NE(text.find("Sending 20 Bytes"), std::string::npos);
    EXPECT_NE(text.find("Disconnect @ "), std::string::npos);
    const size_t sent = 20;
    // Only 20 bytes were sent, so a larger count must include received ones.
    EXPECT_GT(bytes, sent);
}

}  // namespace frame_channel_loopback_test
