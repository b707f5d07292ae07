/*
 * Checks the 18-byte command header and the 6-byte sub-frame head against literal bytes, then the
 * log lines the header code writes. Writer and reader are each compared with fixed bytes and not
 * just with each other, so a mistake made equally in both still shows. The log test hangs a
 * collecting appender on a named logger and takes it off afterwards, because that logger is shared
 * by the whole process.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/logger.h>
#include <log4cxx/spi/loggingevent.h>

#include "protocol/MoxialCommand.h"

namespace moxial_command_test {

namespace {
using Header = std::array<uint8_t, 18>;

// The inputs are 32 bits wide so that a row can pass values too large for the 16-bit fields of the
// header.
struct HeaderCase {
    const char* name;
    uint32_t target, com, ident, lParam, dataLen, ack;
    Header wire;
};

// The fields lie low byte first: target at byte 0, com 2, ident 4, ack 6, lParam 8, dataLen 12 and
// checksum 16. The ack comes before lParam although set takes it last. The checksum adds up the
// first 16 bytes: in the first row 1 + 6 + 12 = 19, or 0x13.
const HeaderCase kHeaders[] = {
    {"Target1Com6Ident12", 1, 6, 12, 0, 0, 0,
     {0x01, 0x00, 0x06, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x13, 0x00}},
    {"AllFieldsSet", 4, 5, 7, 0x12345678, 0x0100, 1026,
     {0x04, 0x00, 0x05, 0x00, 0x07, 0x00, 0x02, 0x04, 0x78, 0x56, 0x34, 0x12, 0x00, 0x01, 0x00, 0x00, 0x2B, 0x01}},
    // 16 bytes of 0xFF sum to 4080; wider values are truncated to 16 bits.
    {"TruncatedAndAllOnes", 0x1FFFF, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF,
     {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0x0F}},
};
}

TEST(MoxialCommand, WritesAndReadsByteExactHeaders)
{
    for (const HeaderCase& c : kHeaders) {
        SCOPED_TRACE(c.name);
        CMoxialCommand cmd;
        cmd.set(c.target, c.com, c.ident, c.lParam, c.dataLen, c.ack);
        Header wire{};
        cmd.writeHeader(wire.data(), true);
        EXPECT_EQ(wire, c.wire);

        CMoxialCommand back;
        // Reads the literal bytes, not the ones just written, so this half does not depend on
        // writeHeader.
        ASSERT_TRUE(back.readHeader(c.wire.data(), true));
        EXPECT_EQ(back.getTarget(), static_cast<uint16_t>(c.target));
        EXPECT_EQ(back.getCom(), static_cast<uint16_t>(c.com));
        EXPECT_EQ(back.getIdent(), static_cast<uint16_t>(c.ident));
        EXPECT_EQ(back.getAck(), static_cast<uint16_t>(c.ack));
        EXPECT_EQ(back.getLParam(), c.lParam);
        EXPECT_EQ(back.getDataLen(), c.dataLen);
        EXPECT_EQ(back.getChecksum(), c.wire[16] | (c.wire[17] << 8));
    }
}

TEST(MoxialCommand, ChecksumCoversTheFirst16BytesOnly)
{
    std::vector<uint8_t> bytes(18, 0xFF);
    EXPECT_EQ(CMoxialCommand::checksum(bytes.data()), 16 * 0xFF);
    bytes.assign(18, 0);
    bytes[0] = 0x80;
    // First and last summed byte: 0x80 + 0x81 = 0x101, which also shows that the sum is not cut to
    // 8 bits.
    bytes[15] = 0x81;
    bytes[16] = 0x55;  // the checksum field itself is not summed
    EXPECT_EQ(CMoxialCommand::checksum(bytes.data()), 0x101);
    EXPECT_EQ(CMoxialCommand::headerSize(), 18u);
}

TEST(MoxialCommand, BadChecksumLeavesFieldsReadable)
{
    Header wire = kHeaders[1].wire;
    // Turns the low checksum byte from 0x2B into 0x2A. The getter below must return the received
    // 0x012A, not the sum worked out from the bytes.
    wire[16] ^= 0x01;
    CMoxialCommand cmd;
    EXPECT_FALSE(cmd.readHeader(wire.data(), false));
    EXPECT_EQ(cmd.getTarget(), 4);
    EXPECT_EQ(cmd.getCom(), 5);
    EXPECT_EQ(cmd.getIdent(), 7);
    EXPECT_EQ(cmd.getAck(), 1026);
    EXPECT_EQ(cmd.getLParam(), 0x12345678u);
    EXPECT_EQ(cmd.getDataLen(), 0x100u);
    EXPECT_EQ(cmd.getChecksum(), 0x012A);
}

TEST(MoxialCommand, SettersAndSetZeroes)
{
    CMoxialCommand cmd;
    EXPECT_EQ(cmd.getTarget() | cmd.getCom() | cmd.getIdent() | cmd.getAck(), 0);
    EXPECT_EQ(cmd.getLParam() | cmd.getDataLen(), 0u);
    cmd.set(2, 3, 4, 5, 6, 7);
    cmd.addDataLen(10);
    // Bits above the low 16 are dropped, so this reads back as 7.
    cmd.setIdent(0x10007);
    cmd.setAck(9);
    EXPECT_EQ(cmd.getDataLen(), 16u);
    EXPECT_EQ(cmd.getIdent(), 7);
    EXPECT_EQ(cmd.getAck(), 9);
    cmd.setDataLen(1);
    EXPECT_EQ(cmd.getDataLen(), 1u);
    cmd.set(1, 1, 1, 1, 1);  // Ack defaults to 0
    EXPECT_EQ(cmd.getAck(), 0);
}

TEST(SubFrameHead, BuildParseAndReject)
{
    CSubFrameHead head;
    EXPECT_EQ(std::vector<uint8_t>(head.bytes(), head.bytes() + 6), std::vector<uint8_t>(6, 0));
    // The arguments are type, length and sub code, but in the bytes the sub code comes before the
    // length. The last byte is the XOR of the five before it: 0x1B ^ 0x53 ^ 0x82 = 0xCA.
    head.build('S', 130, 0);
    const std::vector<uint8_t> expected = {0x1B, 0x53, 0x00, 0x82, 0x00, 0xCA};
    EXPECT_EQ(std::vector<uint8_t>(head.bytes(), head.bytes() + 6), expected);
    EXPECT_EQ(CSubFrameHead::size(), 6u);

    struct Case {
        const char* name;
        std::array<uint8_t, 6> bytes;
        bool ok;
    } cases[] = {
        {"Built", {0x1B, 0x53, 0x00, 0x82, 0x00, 0xCA}, true},
        {"LongFrame", {0x1B, 'R', 0x02, 0x34, 0x12, 0x1B ^ 'R' ^ 0x02 ^ 0x34 ^ 0x12}, true},
        {"WrongCheck", {0x1B, 0x53, 0x00, 0x82, 0x00, 0xCB}, false},
        // The check byte matches, but the start mark is wrong.
        {"WrongStart", {0x1C, 0x53, 0x00, 0x82, 0x00, 0xCD}, false},
        {"Zero", {0, 0, 0, 0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSubFrameHead parsed;
        // The fields are filled even when parse returns false, so a caller must check the result
        // before using them. Six zero bytes have a matching XOR and are refused for the missing
        // start mark.
        EXPECT_EQ(parsed.parse(c.bytes.data()), c.ok);
        EXPECT_EQ(parsed.getType(), c.bytes[1]);
        EXPECT_EQ(parsed.getSubCode(), c.bytes[2]);
        EXPECT_EQ(parsed.getDataLength(), c.bytes[3] | (c.bytes[4] << 8));
    }
    head.clear();
    EXPECT_EQ(head.getType(), 0);
}

namespace {
// Collects the messages logged to one logger.
class CollectingAppender : public log4cxx::AppenderSkeleton {
public:
    std::vector<std::string> lines;
    void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool&) override
    {
        lines.push_back(event->getRenderedMessage());
    }
    void close() override {}
    bool requiresLayout() const override { return false; }
};

// Attaches the appender for one test and then restores the former level. The same name gives the
// same logger each time, so a leftover change would reach later tests.
class QuilloLog : public testing::Test {
protected:
    void SetUp() override
    {
        m_logger = log4cxx::Logger::getLogger("Quillo");
        m_previous = m_logger->getLevel();
        m_logger->addAppender(m_appender);
    }
    void TearDown() override
    {
        m_logger->removeAppender(m_appender);
        m_logger->setLevel(m_previous);
    }
    void setLevel(const log4cxx::LevelPtr& level) { m_logger->setLevel(level); }
    std::vector<std::string>& lines() { return m_appender->lines; }

private:
    log4cxx::LoggerPtr m_logger;
    log4cxx::LevelPtr m_previous;
    std::shared_ptr<CollectingAppender> m_appender = std::make_shared<CollectingAppender>();
};
}

// Command headers are debug lines: at the default INFO level only the
// checksum error is written (16 live splits would otherwise log hundreds of
// kilobytes a minute).
TEST_F(QuilloLog, HeaderLinesAtDebugAndChecksumErrorAtInfo)
{
    // lParam is printed as a signed number, so 0xFFFFFFFF appears as -1.
    const std::string sent = "Send : T( 1) Cmd(   6) Id(12) Ak ( 0) Par (    -1) Len (100000)";
    const std::string received = "Receive : T( 1) Cmd(   6) Id(12) Ak ( 0) Par (    -1) Len (100000)";
    const struct {
        const char* name;
        log4cxx::LevelPtr level;
        std::vector<std::string> lines;
    } cases[] = {
        {"info", log4cxx::Level::getInfo(), {"Checksumerror"}},
        {"debug", log4cxx::Level::getDebug(), {sent, received, "Checksumerror"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One appender serves both rows, so the lines of the first must go.
        lines().clear();
        setLevel(c.level);
        CMoxialCommand cmd;
        cmd.set(1, 6, 12, 0xFFFFFFFF, 100000);
        Header wire{};
        cmd.writeHeader(wire.data(), true);
        cmd.writeHeader(wire.data(), false);
        EXPECT_TRUE(cmd.readHeader(wire.data(), true));
        wire[0] = 2;
        // The flag selects whether a read logs its header: the changed header with target 2 leaves
        // no Receive line at debug level. The checksum error is logged even with false.
        EXPECT_FALSE(cmd.readHeader(wire.data(), false));
        EXPECT_EQ(lines(), c.lines);
    }
}

}  // namespace moxial_command_test
