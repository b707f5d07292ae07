// The management-server peer against a plain blocking client: its default
// answers, its frame checks, its handler and pushes, and the program.
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "core/data/ByteStream.h"
#include "core/data/Crc.h"
#include "peers/mgmt-server/MgmtServerPeer.h"

using namespace oxpeer;

namespace {

// The key is 32 bytes, the size AES-256 takes. Its bytes run 3, 10, 17 up to 31 * 7 + 3 = 220, so
// none wraps and no two are equal, and a shifted or swapped byte cannot go unnoticed.
Key testKey()
{
    Key key(32);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(i * 7 + 3);
    return key;
}

// Decrypts in place; n must be a multiple of 16. Padding is switched off because the frame header
// carries the true length. With padding on, OpenSSL would hold back the last block, and a header
// of one block would come out undecrypted.
void decryptBlocks(const Key& key, uint8_t* data, size_t n)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int out = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_DecryptUpdate(ctx, data, &out, data, static_cast<int>(n));
    EVP_CIPHER_CTX_free(ctx);
}

// A blocking client that reads whole frames.
class Client {
public:
    // A failed connect is only recorded here, so each test asserts connected() before it uses the
    // client.
    explicit Client(uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~Client() { ::close(m_fd); }
    bool connected() const { return m_connected; }
    // MSG_NOSIGNAL makes a send to a closed peer fail this assertion instead of ending the test
    // process with SIGPIPE.
    void send(const Bytes& bytes) { ASSERT_EQ(::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }
    // The format is chosen by the key at the moment of the call, so the order of assigning key and
    // sending matters.
    void sendFrame(int32_t command, const Bytes& payload)
    {
        send(key.empty() ? MgmtServerPeer::plainFrame(command, payload)
                         : MgmtServerPeer::encryptedFrame(key, command, payload));
    }
    // Reads exactly n bytes; false on time-out or close.
    bool read(uint8_t* out, size_t n, int timeoutMs = 5000)
    {
        // TCP may deliver a frame in pieces, so each round reads only what is still missing. The
        // time-out starts again with every piece and does not bound the whole read.
        size_t done = 0;
        while (done < n) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) != 1)
                return false;
            const ssize_t got = ::recv(m_fd, out + done, n - done, 0);
            if (got <= 0)
                return false;
            done += static_cast<size_t>(got);
        }
        return true;
    }
    // The next frame: command and chunks; false when none arrives.
    bool frame(Message& m)
    {
        m = Message{};
        if (key.empty()) {
            uint8_t head[8];
            if (!read(head, sizeof head))
                return false;
            ox::ByteReader r(head, sizeof head);
            const int32_t length = r.i32();
            m.command = r.i32();
            m.payload.resize(static_cast<size_t>(length));
            if (length > 0 && !read(m.payload.data(), m.payload.size()))
                return false;
        } else {
            // The encrypted header is a single block: length, command, CRC-32 of the payload, then
            // a CRC-16 over those first 12 bytes. The last two bytes are not checked.
            uint8_t head[16];
            if (!read(head, sizeof head))
                return false;
            decryptBlocks(key, head, sizeof head);
            ox::ByteReader r(head, sizeof head);
            const int32_t length = r.i32();
            m.command = r.i32();
            const uint32_t crc = r.u32();
            EXPECT_EQ(CCrc16().compute(head, 12), r.u16());
            // Rounds up to whole blocks, because the body travels padded: 27 bytes are read as 32,
            // 32 stay 32 and 0 stays 0.
            Bytes body((static_cast<size_t>(length) + 15) / 16 * 16);
            if (!body.empty() && !read(body.data(), body.size()))
                return false;
            decryptBlocks(key, body.data(), body.size());
            // The padding is cut off before the check, since the CRC covers only the true length.
            body.resize(static_cast<size_t>(length));
            EXPECT_EQ(CCrc32().compute(body.data(), body.size()), crc);
            m.payload = body;
            m.encrypted = true;
        }
        // A payload that does not parse still counts as a frame; only chunksOk tells the
        // difference.
        m.chunksOk = parseChunks(m.payload, m.chunks);
        return true;
    }
    // True when the peer closed the connection within the time-out.
    bool closedByPeer(int timeoutMs = 5000)
    {
        // An orderly close gives 0 and a reset gives -1, and both count as closed. A byte still
        // unread makes this false, so pending frames must be read first.
        pollfd p{m_fd, POLLIN, 0};
        uint8_t byte;
        return ::poll(&p, 1, timeoutMs) == 1 && ::recv(m_fd, &byte, 1, 0) <= 0;
    }

    Key key;

private:
    int m_fd = -1;
    bool m_connected = false;
};

// GoogleTest builds a new fixture for each test, so logs, connection counts and error counts start
// afresh.
struct PeerFixture : ::testing::Test {
    MgmtServerPeer peer;
    void SetUp() override { ASSERT_TRUE(peer.start()) << peer.lastError(); }
};

} // namespace

// Each answer is read before the next message is sent, so every answer can be matched to its
// request on the one connection.
TEST_F(PeerFixture, HelloVersionKeyAndRegistrationInOrder)
{
    Client client(peer.port());
    ASSERT_TRUE(client.connected());
    Message m;
    ASSERT_TRUE(client.frame(m));
    EXPECT_EQ(m.command, 1);
    EXPECT_EQ(m.text(tag("CLAS")), "server");
    EXPECT_EQ(m.find(tag("TIME"))->data.size(), 8u);

    // Plain version exchange.
    client.sendFrame(2, ChunkWriter().u32(tag("VERS"), 0).data());
    ASSERT_TRUE(client.frame(m));
    EXPECT_EQ(m.command, 3);
    // The fallback of 99 keeps a missing chunk from passing for the expected 0.
    EXPECT_EQ(m.u32(tag("VERS"), 99), 0u);
    EXPECT_EQ(m.u32(tag("CLID")), 0x4711u);

    // The key travels in the clear; everything after it is encrypted.
    client.sendFrame(4, ChunkWriter().bytes(tag("RKEY"), testKey()).data());
    // Set between the send and the read. Earlier, the key frame itself would go out encrypted;
    // later, the encrypted answer would be read as a plain header.
    client.key = testKey();
    ASSERT_TRUE(client.frame(m));
    EXPECT_TRUE(m.encrypted);
    EXPECT_EQ(m.command, 3);

    // Without an INST chunk the peer hands out an instance id (18). The same command with that id,
    // sent next, is answered with 15 instead.
    client.sendFrame(6, ChunkWriter().text(tag("CLAS"), "Oxlen").text(tag("ALIA"), "desk").data());
    ASSERT_TRUE(client.frame(m));
    EXPECT_EQ(m.command, 18);
    EXPECT_EQ(m.text(tag("INST")), "MGMT-PEER-0001");

    client.sendFrame(6, ChunkWriter().text(tag("CLAS"), "Oxlen").text(tag("INST"), "MGMT-PEER-0001").data());
    ASSERT_TRUE(client.frame(m));
    EXPECT_EQ(m.command, 15);
    EXPECT_EQ(m.u32(tag("GOOD"), 99), 0u);

    client.sendFrame(7, ChunkWriter().u32(tag("CNID"), 42).u32(tag("RTYP"), 5).text(tag("PATH"), "x").data());
    ASSERT_TRUE(client.frame(m));
    EXPECT_EQ(m.command, 8);
    EXPECT_EQ(m.u32(tag("RTYP")), 5u);
    std::vector<Chunk> regc;
    // The REGC data is itself a list of chunks, so it is parsed a second time.
    ASSERT_TRUE(parseChunks(m.find(tag("REGC"))->data, regc));

    // The log holds every message with its decoded chunks.
    ASSERT_TRUE(peer.waitForMessages(5));
    // The five messages are commands 2, 4, 6, 6 and 7. The key frame at index 1 is the last plain
    // one, so index 2 is the first command 6.
    const auto got = peer.received();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_FALSE(got[0].encrypted);
    EXPECT_TRUE(got[2].encrypted);
    // The 27 bytes are the true payload length, not the 32 that travel after padding.
    EXPECT_EQ(MgmtServerPeer::describe(got[2]), "#1 <- cmd 6 (encrypted, 27 bytes) CLAS=\"Oxlen\" ALIA=\"desk\"");
    // Six frames were sent: the hello and one answer to each of the five messages.
    EXPECT_EQ(peer.sent().size(), 6u);
}

TEST_F(PeerFixture, BadFramesFromAClientCloseItsConnection)
{
    // The keyed cases need the key exchange first, because only then does the peer read encrypted
    // headers. The huge length is exactly one above the limit.
    const struct {
        const char* name;
        bool keyed;
        Bytes bytes;
    } cases[] = {
        {"negative plain length", false, MgmtServerPeer::plainHeader(-1, 2)},
        {"huge plain length", false, MgmtServerPeer::plainHeader(MgmtServerPeer::kMaxPayloadBytes + 1, 2)},
        {"header CRC", true, MgmtServerPeer::encryptedFrame(testKey(), 2, {1, 2, 3}, MgmtServerPeer::Fault::HeaderCrc)},
        {"payload CRC", true, MgmtServerPeer::encryptedFrame(testKey(), 2, {1, 2, 3}, MgmtServerPeer::Fault::PayloadCrc)},
    };
    // The peer counts closed connections over the whole test, so the expected number grows by one
    // per case.
    int closed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(peer.port());
        ASSERT_TRUE(client.connected());
        Message hello;
        ASSERT_TRUE(client.frame(hello));
        if (c.keyed) {
            client.sendFrame(4, ChunkWriter().bytes(tag("RKEY"), testKey()).data());
            client.key = testKey();
            Message version;
            // This answer must be read before the bad frame goes out, or closedByPeer() would find
            // its bytes and report the connection as open.
            ASSERT_TRUE(client.frame(version));
        }
        client.send(c.bytes);
        EXPECT_TRUE(client.closedByPeer());
        EXPECT_TRUE(peer.waitForClosed(++closed));
    }
    EXPECT_EQ(peer.frameErrors(), 4);
}

TEST_F(PeerFixture, HandlerAnswersInsteadAndPushesReachTheNewestClient)
{
    // Returning false leaves a message to the peer's default answer; returning true replaces that
    // answer.
    peer.setHandler([](const Message& m, ServerReply& reply) {
        if (m.command != 2)
            return false;
        reply.frame(3, ChunkWriter().u32(tag("VERS"), 1).data());
        reply.close();
        return true;
    });
    Client client(peer.port());
    Message m;
    ASSERT_TRUE(client.frame(m));
    // These bytes carry no frame header, so the client reads them with read(). The hello was read
    // before, which makes them next in the stream.
    peer.sendRaw({1, 2, 3});
    uint8_t raw[3];
    ASSERT_TRUE(client.read(raw, 3));
    EXPECT_EQ(raw[2], 3);
    client.sendFrame(2, ChunkWriter().u32(tag("VERS"), 0).data());
    ASSERT_TRUE(client.frame(m));
    // The default answer carries version 0, so a 1 can only come from the handler. The frame still
    // arrives although close() was requested right after it.
    EXPECT_EQ(m.u32(tag("VERS")), 1u);
    EXPECT_TRUE(client.closedByPeer());
}

TEST(MgmtServerProgram, ListensPrintsMessagesAndStopsOnSigterm)
{
    const std::string program = std::string(OXLEN_MGMT_SERVER_PROGRAM);
    // The shell starts the program in the background and echoes its pid. Both write to the same
    // pipe, so the two lines may come in either order.
    FILE* out = popen((program + " --instance FROM-PROGRAM & echo pid $!").c_str(), "r");
    ASSERT_NE(out, nullptr);
    char line[256];
    int pid = 0;
    int port = 0;
    while ((pid == 0 || port == 0) && std::fgets(line, sizeof line, out) != nullptr) {
        // A line that does not match leaves pid as it was, so later output cannot reset it.
        std::sscanf(line, "pid %d", &pid);
        // The port follows the last colon of the line, and 27 is the length of the compared text.
        // atoi() stops at the line end.
        const char* colon = std::strrchr(line, ':');
        if (std::strncmp(line, "management server listening", 27) == 0 && colon != nullptr)
            port = std::atoi(colon + 1);
    }
    ASSERT_GT(pid, 0);
    ASSERT_GT(port, 0);
    {
        Client client(static_cast<uint16_t>(port));
        Message m;
        ASSERT_TRUE(client.frame(m));
        client.sendFrame(6, ChunkWriter().text(tag("CLAS"), "Oxlen").data());
        ASSERT_TRUE(client.frame(m));
        // The id given on the command line comes back, which shows that the option reached the
        // peer's behaviour.
        EXPECT_EQ(m.text(tag("INST")), "FROM-PROGRAM");
    }
    std::string text;
    bool sawMessage = false;
    // Output is collected and searched as a whole, because a line longer than the buffer arrives
    // in several pieces.
    while (!sawMessage && std::fgets(line, sizeof line, out) != nullptr) {
        text += line;
        sawMessage = text.find("<- cmd 6 (plain") != std::string::npos;
    }
    EXPECT_TRUE(sawMessage) << text;
    ::kill(pid, SIGTERM);
    // Reads to the end of the pipe, which comes once the program has closed its output, so the
    // final line is not missed.
    while (std::fgets(line, sizeof line, out) != nullptr)
        text += line;
    EXPECT_NE(text.find("stopping"), std::string::npos) << text;
    pclose(out);
}
