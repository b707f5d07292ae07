// The DSP board layer against the simulated bridge driver and the simulated
// DSP board, over PCI and over ports.
#include "boards/DspBoard.h"
#include "boards/PlxApi.h"
#include "platform/outside/boards/SimulatedBridgeDriver.h"
#include "platform/outside/boards/SimulatedDspBoard.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <random>

namespace dsp_board_test {

namespace {

using ox::boards::CDspBoard;
using oxp::plx::SimulatedBridgeDriver;
using oxp::plx::SimulatedDspBoard;

// Runs the board layer through its whole path, from BoardInit over LoadFirmware to sending
// pictures, and compares its return values with what the simulated board recorded as commands,
// blocks and pictures. The fixture installs a simulated driver globally and gives the layer a
// clock that counts pauses instead of taking them, so bounded waits cost no time and can be
// counted. Driver and layer work on the same simulated board object. With a bridge board present
// the tests use the PCI calls; with none, BoardInit returns -1 and the Pio calls are used.
class CountingClock final : public ox::boards::IBoardClock {
public:
    void sleepMs(unsigned ms) override
    {
        ++sleeps;
        totalMs += ms;
    }
    // Grows over the whole test, so a test that measures one wait must take the difference before
    // and after it.
    int sleeps = 0;
    unsigned totalMs = 0;
};

// The same seed and size give the same bytes, since the standard fixes the sequence of mt19937.
// The cast keeps the low 8 bits of each draw.
std::vector<uint8_t> randomPicture(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (auto& byte : bytes)
        byte = uint8_t(random());
    return bytes;
}

// Only the beginning is compared because the board records whole blocks, longer than the picture.
// The size check must come first, or std::equal would read past the end of a short record.
bool startsWith(const std::vector<uint8_t>& received, const std::vector<uint8_t>& sent)
{
    return received.size() >= sent.size() && std::equal(sent.begin(), sent.end(), received.begin());
}

class DspBoardTest : public ::testing::Test {
protected:
    void SetUp() override { useBoards({SimulatedBridgeDriver::Board{}}); }
    // The layer goes first, while its driver is still installed. Clearing the global driver at the
    // end keeps the next test from meeting this one's boards.
    void TearDown() override
    {
        m_layer.reset();
        freeCardMem();
        oxp::plx::setBridgeDriver(nullptr);
    }
    // Replaces the boards that SetUp made. The simulated DSP board itself stays the same object,
    // so what it recorded before the call is still there afterwards.
    void useBoards(std::vector<SimulatedBridgeDriver::Board> boards)
    {
        // The old layer must be gone before the global driver is exchanged, because it was working
        // with the boards of the old one.
        m_layer.reset();
        m_driver = std::make_shared<SimulatedBridgeDriver>(std::move(boards));
        m_driver->setBoardModel(m_dsps);
        oxp::plx::setBridgeDriver(m_driver);
        // The layer gets the simulated board as a raw pointer for its port access and does not own
        // it, so m_dsps has to outlive the layer.
        m_layer = std::make_unique<CDspBoard>(&m_clock, m_dsps.get());
    }
    // The default name is the one the PCI tests load; the port tests write adsp601.exe instead.
    void writeFirmware(const std::string& name = "adsp4611.exe",
                       const std::string& text = SimulatedDspBoard::testFirmwareText())
    {
        oxtest::writeFile((m_home.path() / name).string(), text);
    }
    std::vector<uint8_t> writeBackground(size_t size, const std::string& name = "backpal.wlt")
    {
        // Seed 99 is used for no picture in these tests, so a match tells whether the background
        // or the picture was sent.
        std::vector<uint8_t> bytes = randomPicture(size, 99);
        oxtest::writeFile((m_home.path() / name).string(), bytes);
        return bytes;
    }
    // Init, firmware and the first picture, as the board thread does.
    void bootBoard()
    {
        writeFirmware();
        ASSERT_EQ(m_layer->BoardInit(), 1);
        // No picture has been sent at this point, so pictures(0) starts with whatever the test
        // sends first.
        ASSERT_EQ(m_layer->LoadFirmware(0, 0), 1);
    }

    oxtest::ScopedDataHome m_home;
    CountingClock m_clock;
    std::shared_ptr<SimulatedDspBoard> m_dsps = std::make_shared<SimulatedDspBoard>();
    std::shared_ptr<SimulatedBridgeDriver> m_driver;
    // Declared last and therefore destroyed first, before the clock and the board it points to.
    std::unique_ptr<CDspBoard> m_layer;
};

// --- probe --------------------------------------------------------------------

struct ProbeCase {
    const char* name;
    std::vector<int> boardNumbers;
    int init;
    // The tries in order, each as board number and device id.
    std::vector<std::pair<int, uint16_t>> attempts;
    std::vector<int> present; // DspIsPresent for 0, 4, 8
};

// Runs the probe with the given board numbers in place of the fixture's single board.
class DspProbe : public DspBoardTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(DspProbe, OpensBoardsUnderTheirIds)
{
    const ProbeCase& c = GetParam();
    std::vector<SimulatedBridgeDriver::Board> boards;
    // The number is set explicitly so that a gap such as 0 and 2 can be built; all boards carry
    // device id 0x2769.
    for (int number : c.boardNumbers)
        boards.push_back(SimulatedBridgeDriver::Board{"Pci9054", 0x2769, 0x10B5, number});
    useBoards(boards);
    EXPECT_EQ(m_layer->BoardInit(), c.init);
    EXPECT_EQ(m_layer->probeAttempts(), c.attempts);
    EXPECT_EQ(m_layer->portIoSelected(), c.init < 0);
    std::vector<int> present;
    // DSP numbers run four to a board, so 0, 4 and 8 stand for boards 0, 1 and 2.
    for (int n : {0, 4, 8})
        present.push_back(m_layer->IsPresent(n));
    EXPECT_EQ(present, c.present);
}

// Once a number fails under 0x2769 it is tried again under 0x0440, and the numbers after it are
// tried under 0x0440 only. With boards 0 and 2, number 0 opens, 1 fails under both ids, and 2 is
// found at (2, 0x0440) although it was built with 0x2769. With no board at all the probe stops
// after both ids failed for number 0.
INSTANTIATE_TEST_SUITE_P(
    Boards, DspProbe,
    ::testing::Values(
        ProbeCase{"NoBoard", {}, -1, {{0, 0x2769}, {0, 0x0440}}, {0, 0, 0}},
        ProbeCase{"BoardZeroOnly", {0}, 1, {{0, 0x2769}, {1, 0x2769}, {1, 0x0440}, {2, 0x0440}}, {1, 0, 0}},
        ProbeCase{"ZeroAndTwo", {0, 2}, 1, {{0, 0x2769}, {1, 0x2769}, {1, 0x0440}, {2, 0x0440}}, {1, 0, 1}},
        ProbeCase{"AllThree", {0, 1, 2}, 1, {{0, 0x2769}, {1, 0x2769}, {2, 0x2769}}, {1, 1, 1}}),
    [](const ::testing::TestParamInfo<ProbeCase>& info) { return std::string(info.param.name); });

// The counts run from the creation of the driver, so a mapping or channel opened twice would show
// up as 2.
TEST_F(DspBoardTest, ProbeMapsWindowsAndOpensChannelThree)
{
    ASSERT_EQ(m_layer->BoardInit(), 1);
    EXPECT_EQ(m_driver->requestCount(oxp::plx::kBarMap), 1);
    EXPECT_EQ(m_driver->requestCount(oxp::plx::kDmaBlockChannelOpen), 1);
    EXPECT_EQ(m_driver->requestCount(oxp::plx::kCommonBufferProperties), 1);
}

// --- firmware -------------------------------------------------------------------

TEST(FirmwareText, SectionsAndTheirLimits)
{
    using ox::boards::parseFirmwareText;
    // Program sections come first, data sections after, whatever the order.
    auto sections = parseFirmwareText("@DA\n0020\n0005\n#\n@PA\n0010\n111111\n222222\n#\n");
    // The data section stands first in the text but comes out second. Addresses and words are
    // hexadecimal: "0010" becomes 0x10.
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_TRUE(sections[0].program);
    EXPECT_EQ(sections[0].start, 0x10);
    EXPECT_EQ(sections[0].words, (std::vector<uint32_t>{0x111111, 0x222222}));
    EXPECT_FALSE(sections[1].program);
    EXPECT_EQ(sections[1].words, (std::vector<uint32_t>{5}));

    // An address line holding "#" makes an empty section.
    sections = parseFirmwareText("@PA\n#\n@DA\n0030\n0007\n");
    // The empty program section is left out of the result, so the data section is at index 0.
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_FALSE(sections[0].program);
    EXPECT_EQ(sections[0].words, (std::vector<uint32_t>{7})); // the end of the text ends it

    // A long line is read in pieces of 11 characters; program words keep 24 bits.
    sections = parseFirmwareText("@PA\n0000\n123456789ABCDEF01\n#\n");
    ASSERT_EQ(sections.size(), 1u);
    // The 17 digits split into "123456789AB" and "CDEF01". The first piece keeps its last six
    // digits, 0x6789AB; the second fits into 24 bits as it is.
    EXPECT_EQ(sections[0].words, (std::vector<uint32_t>{0x6789AB, 0xCDEF01}));
    EXPECT_TRUE(parseFirmwareText("").empty());
}

TEST_F(DspBoardTest, FileWithoutSectionAtZeroStillWritesProgramWordZero)
{
    // The only section starts at 0x10, so nothing in the file itself touches word 0.
    writeFirmware("adsp4611.exe", "@PA\n0010\nABCDEF\n#\n");
    ASSERT_EQ(m_layer->BoardInit(), 1);
    // Put something at word 0 first, so the write of 0 shows.
    m_layer->WriteMemoryWord(0, 0, 0, 0x123456);
    // Without this check a word 0 that had been zero all along would pass the test below.
    ASSERT_EQ(m_dsps->programWord(0, 0), 0x123456u);
    // Here 0 means success and -1 a file that could not be read, unlike LoadFirmware, which
    // returns 1 for success.
    EXPECT_EQ(m_layer->ParseFirmwareFile(0, (m_home.path() / "adsp4611.exe").string()), 0);
    EXPECT_EQ(m_dsps->programWord(0, 0x10), 0xABCDEFu);
    EXPECT_EQ(m_dsps->programWord(0, 0), 0u);
    EXPECT_EQ(m_layer->ParseFirmwareFile(0, (m_home.path() / "missing.exe").string()), -1);
}

struct BootCase {
    const char* name;
    bool firmware;
    bool mute;
    // How many boots report status 11 before the board starts normally.
    int status11Boots;
    // How long the board takes to clear a command; -1 means it never does.
    int clearDelay;
    int result;
    // 1 when the first try settled the load, 11 when every try was used up.
    int bootLines;
};

class DspBoot : public DspBoardTest, public ::testing::WithParamInterface<BootCase> {};

TEST_P(DspBoot, HandshakeDecidesTheLoad)
{
    const BootCase& c = GetParam();
    if (c.firmware)
        writeFirmware();
    // The faults must be set before LoadFirmware, which is where the handshake runs.
    m_dsps->setMuteFirmware(c.mute);
    m_dsps->setStatus11Boots(c.status11Boots);
    m_dsps->setCommandClearDelay(c.clearDelay);
    ASSERT_EQ(m_layer->BoardInit(), 1);
    EXPECT_EQ(m_layer->LoadFirmware(0, 0), c.result);
    EXPECT_EQ(m_layer->bootLines(), c.bootLines);
    // Both mailbox words are expected in every case, also when the load failed or its file was
    // missing.
    EXPECT_EQ(m_dsps->dataWord(0, ox::boards::kMailDspNumber), 0);
    EXPECT_EQ(m_dsps->dataWord(0, ox::boards::kMailFlag1), 1);
    // A board that reported status 11 must have been sent command 0xF000 at least once.
    if (c.status11Boots > 0) {
        auto commands = m_dsps->commands(0);
        EXPECT_NE(std::find(commands.begin(), commands.end(), 0xF000), commands.end());
    }
    // Every wait is bounded: at most ten pauses per status-11 handshake.
    EXPECT_LE(m_clock.sleeps, 1 + c.bootLines * CDspBoard::kWaitReads);
    // DSP 4 is the first one of board 1. A board that is not there gives -1, while a load that
    // failed on a present board gives 0.
    EXPECT_EQ(m_layer->LoadFirmware(4, 0), -1); // no board 1
}

// Late clearing still ends in one boot line. A command that is never cleared uses all tries yet
// returns 1, whereas silent firmware and a missing file use all tries and return 0.
INSTANTIATE_TEST_SUITE_P(
    Firmware, DspBoot,
    ::testing::Values(BootCase{"TestFirmware", true, false, 0, 0, 1, 1},
                      BootCase{"Status11", true, false, 2, 0, 1, 1},
                      BootCase{"Status11LateClear", true, false, 2, 3, 1, 1},
                      // The handshake alone decides, after every try was made.
                      BootCase{"Status11NeverCleared", true, false, 99, -1, 1, 11},
                      BootCase{"MuteFirmware", true, true, 0, 0, 0, 11},
                      BootCase{"MissingFile", false, false, 0, 0, 0, 11}),
    [](const ::testing::TestParamInfo<BootCase>& info) { return std::string(info.param.name); });

// --- register access ---------------------------------------------------------------

TEST_F(DspBoardTest, OddWordCountsMoveNoWordTooMany)
{
    ASSERT_EQ(m_layer->BoardInit(), 1);
    // Odd and even counts are mixed because a transfer made in pairs of words would write or read
    // one too many for 1, 3 and 7.
    for (size_t count : {1u, 2u, 3u, 7u}) {
        const uint16_t sentinel = 0xEEEE;
        // Guards the word just behind the run: for a count of 3 it sits at 0x1003, behind 0x1000
        // to 0x1002.
        m_layer->WriteData(0, 1, &sentinel, uint16_t(0x1000 + count));
        std::vector<uint16_t> words(count);
        // Each round starts at another value, 0x300 for three words and 0x700 for seven, so words
        // left over from the round before cannot pass.
        std::iota(words.begin(), words.end(), uint16_t(0x100 * count));
        m_layer->WriteData(0, count, words.data(), 0x1000);
        for (size_t i = 0; i < count; ++i)
            EXPECT_EQ(m_dsps->dataWord(0, uint16_t(0x1000 + i)), words[i]) << count;
        EXPECT_EQ(m_dsps->dataWord(0, uint16_t(0x1000 + count)), sentinel) << count;
        // One element more than is read; its 0x5A5A must survive.
        std::vector<uint16_t> back(count + 1, 0x5A5A);
        m_layer->ReadData(0, count, back.data(), 0x1000);
        EXPECT_TRUE(std::equal(words.begin(), words.end(), back.begin())) << count;
        EXPECT_EQ(back[count], 0x5A5A) << count;
    }
}

// --- pictures -------------------------------------------------------------------

TEST_F(DspBoardTest, PicturesArriveWholeThroughTheRing)
{
    bootBoard();
    // An odd size, so that the halved length has to round down: 30001 gives 15000.
    const auto first = randomPicture(30001, 1);
    ASSERT_EQ(m_layer->SendFirstPicture(0, first.data(), int(first.size())), 1);
    auto commands = m_dsps->commands(0);
    EXPECT_EQ(commands.back(), 0x1100);

    std::vector<std::vector<uint8_t>> sent{first};
    for (unsigned i = 0; i < 5; ++i) {
        sent.push_back(randomPicture(1000 + 9000 * i, 10 + i));
        ASSERT_EQ(m_layer->SendPicture(0, sent.back().data(), int(sent.back().size())), 1);
    }
    const auto pictures = m_dsps->pictures(0);
    ASSERT_EQ(pictures.size(), sent.size());
    // The first picture takes entry 1 and the sixth wraps round to 0, so the ring has six entries.
    const int rings[] = {1, 2, 3, 4, 5, 0};
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_TRUE(startsWith(pictures[i].bytes, sent[i])) << i;
        // The board gets the full staging size however short the picture is, which is why only the
        // start is compared above.
        EXPECT_EQ(pictures[i].bytes.size(), CDspBoard::kStagingBytes) << i;
        EXPECT_EQ(pictures[i].lengthHalf, sent[i].size() / 2) << i;
        EXPECT_EQ(pictures[i].ring, rings[i]) << i;
    }
    // Ring entry 5 sits on slots 30, 31, 0, 1: the slot is masked to 5 bits.
    commands = m_dsps->commands(0);
    // The low byte of the command is the slot: 0x171E is slot 30, and slot 33 masked with 31
    // becomes 0x1701.
    for (uint16_t command : {0x171E, 0x171F, 0x1700, 0x1701})
        EXPECT_NE(std::find(commands.begin(), commands.end(), command), commands.end()) << command;
    // Later pictures carry no command of their own.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), 0x1100), 1);
}

TEST_F(DspBoardTest, CorruptRingIndexIsTakenAsZero)
{
    bootBoard();
    const auto picture = randomPicture(5000, 3);
    // 9 lies beyond the six ring entries. Taken as 0, it makes the next picture go to entry 1.
    m_dsps->corruptRingIndex(9);
    ASSERT_EQ(m_layer->SendPicture(0, picture.data(), int(picture.size())), 1);
    const auto pictures = m_dsps->pictures(0);
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].ring, 1);
    EXPECT_TRUE(startsWith(pictures[0].bytes, picture));
}

TEST_F(DspBoardTest, ElevenWrongSumsRecoverOnceAndTheRestStillGoes)
{
    bootBoard();
    // The recovery sends the background as its first picture, so the file must exist before the
    // sums go wrong.
    const auto background = writeBackground(4000);
    const auto picture = randomPicture(60000, 4);
    // Enough wrong sums to use up the attempts of the first block and set off the recovery;
    // SendPicture still returns 1.
    m_dsps->setWrongSums(11);
    ASSERT_EQ(m_layer->SendPicture(0, picture.data(), int(picture.size())), 1);
    EXPECT_EQ(m_layer->recoveries(), 1);
    const auto pictures = m_dsps->pictures(0);
    ASSERT_EQ(pictures.size(), 2u); // the background as first picture, then the picture
    EXPECT_TRUE(startsWith(pictures[0].bytes, background));
    // Blocks 1 to 3 of the picture arrived after the recovery.
    const size_t block = CDspBoard::kBlockWords * 2;
    // Block 0 is left out of the comparison because it is the one whose attempts ran out.
    EXPECT_TRUE(std::equal(picture.begin() + block, picture.end(), pictures[1].bytes.begin() + block));
}

TEST_F(DspBoardTest, BadBlockStatusCountsAsAFailedAttempt)
{
    bootBoard();
    const auto picture = randomPicture(20000, 5);
    m_dsps->setBadStatus(3);
    ASSERT_EQ(m_layer->SendPicture(0, picture.data(), int(picture.size())), 1);
    // Three failures stay below the number of attempts a block has, so it is simply repeated and
    // no recovery starts.
    EXPECT_EQ(m_layer->recoveries(), 0);
    // A picture goes out in four blocks whatever its size; the three rejected ones are sent again,
    // which makes seven.
    EXPECT_EQ(m_dsps->blocks(0), 4 + 3);
    EXPECT_TRUE(startsWith(m_dsps->pictures(0).back().bytes, picture));
}

struct BackgroundCase {
    const char* name;
    int pictureBytes;
    int backgroundBytes; // 0: no file
    bool readOnly;
    int result;
    int sentBytes; // -1: the picture itself
};

class DspBackground : public DspBoardTest, public ::testing::WithParamInterface<BackgroundCase> {};

TEST_P(DspBackground, OutOfRangePicturesAreReplaced)
{
    // A picture of 100 to 65535 bytes goes out itself; outside that range the background takes its
    // place.
    const BackgroundCase& c = GetParam();
    bootBoard();
    std::vector<uint8_t> background;
    if (c.backgroundBytes > 0) {
        background = writeBackground(size_t(c.backgroundBytes));
        // With read permission alone the file must still be usable, so it may not be opened for
        // writing.
        if (c.readOnly)
            std::filesystem::permissions(m_home.path() / "backpal.wlt", std::filesystem::perms::owner_read);
    }
    const auto picture = randomPicture(size_t(c.pictureBytes), 6);
    EXPECT_EQ(m_layer->SendPicture(0, picture.data(), c.pictureBytes), c.result);
    const auto pictures = m_dsps->pictures(0);
    // A refused picture must leave nothing on the board, not even a part.
    if (c.result == 0) {
        EXPECT_TRUE(pictures.empty());
        return;
    }
    ASSERT_EQ(pictures.size(), 1u);
    if (c.sentBytes < 0) {
        EXPECT_TRUE(startsWith(pictures[0].bytes, picture));
        EXPECT_EQ(pictures[0].lengthHalf, c.pictureBytes / 2);
    } else {
        // Cuts the expected bytes to what is sent: a background of 70000 bytes goes out as its
        // first 65535, and its halved length is 32767.
        background.resize(size_t(c.sentBytes));
        EXPECT_TRUE(startsWith(pictures[0].bytes, background));
        EXPECT_EQ(pictures[0].lengthHalf, c.sentBytes / 2);
    }
}

// Without a background the two ends of the range differ: a picture of 99 bytes is sent all the
// same, one of 65536 bytes is refused with 0.
INSTANTIATE_TEST_SUITE_P(
    Pictures, DspBackground,
    ::testing::Values(BackgroundCase{"Short", 99, 3000, false, 1, 3000},
                      BackgroundCase{"Shortest", 100, 3000, false, 1, -1},
                      BackgroundCase{"Largest", 65535, 3000, false, 1, -1},
                      BackgroundCase{"TooLarge", 65536, 3000, false, 1, 3000},
                      BackgroundCase{"ReadOnlyBackground", 99, 3000, true, 1, 3000},
                      BackgroundCase{"BackgroundOver64K", 99, 70000, false, 1, 65535},
                      BackgroundCase{"NoBackgroundShort", 99, 0, false, 1, -1},
                      BackgroundCase{"NoBackgroundTooLarge", 65536, 0, false, 0, 0}),
    [](const ::testing::TestParamInfo<BackgroundCase>& info) { return std::string(info.param.name); });

TEST_F(DspBoardTest, OtherBackgroundNameAndFirstPictureLimit)
{
    bootBoard();
    const auto background = writeBackground(2000, "back_lo");
    // 50 bytes is below the lower limit of 100, so the background found under its other name must
    // go instead.
    const auto picture = randomPicture(50, 7);
    ASSERT_EQ(m_layer->SendPicture(0, picture.data(), int(picture.size())), 1);
    EXPECT_TRUE(startsWith(m_dsps->pictures(0).back().bytes, background));
    const auto tooLarge = randomPicture(65536, 8);
    // The first picture is not replaced when it is too large: the call returns 0 although a
    // background exists, and the board still holds one picture.
    EXPECT_EQ(m_layer->SendFirstPicture(0, tooLarge.data(), int(tooLarge.size())), 0);
    EXPECT_EQ(m_dsps->pictures(0).size(), 1u);
}

TEST_F(DspBoardTest, FirstPictureGivesUpAfterTenAttempts)
{
    bootBoard();
    // Far more bad answers than there are attempts, so the block can never succeed.
    m_dsps->setBadStatus(1000);
    const auto picture = randomPicture(1000, 9);
    EXPECT_EQ(m_layer->SendFirstPicture(0, picture.data(), int(picture.size())), 0);
    // Nothing follows the failed block, neither the next one nor a background as recovery.
    EXPECT_EQ(m_dsps->blocks(0), CDspBoard::kBlockAttempts);
    EXPECT_TRUE(m_dsps->pictures(0).empty());
}

TEST_F(DspBoardTest, FailedDmaIsAbortedAndCountsAsAFailure)
{
    bootBoard();
    m_driver->setDmaOutcome(0, SimulatedBridgeDriver::DmaOutcome::eError);
    std::vector<uint8_t> block(CDspBoard::kBlockWords * 2, 1);
    EXPECT_EQ(m_layer->TransferBlock(0, CDspBoard::kBlockWords, block.data(), 3), 0);
    // The single control request is the abort; starting the board made none.
    EXPECT_EQ(m_driver->requestCount(oxp::plx::kDmaControl), 1);
}

// --- port-I/O method ------------------------------------------------------------

class PortBoardTest : public DspBoardTest {
protected:
    // An empty board list makes BoardInit return -1, which selects the ports. The base goes to
    // LoadFirmware as its second argument, where the PCI tests pass 0.
    void bootPorts(int base = CDspBoard::kDefaultPortBase)
    {
        writeFirmware("adsp601.exe");
        useBoards({});
        ASSERT_EQ(m_layer->BoardInit(), -1);
        ASSERT_TRUE(m_layer->portIoSelected());
        ASSERT_EQ(m_layer->LoadFirmware(0, base), 1);
    }
};

TEST_F(PortBoardTest, PortBaseAndSelectPort)
{
    struct Case {
        int base;
        uint16_t used;
    };
    // 0x300 and 0x700 are both moved up by 0xF00, to 0x1200 and 0x1600, while 0x2100 is used as
    // given.
    for (const Case& c : {Case{0x300, 0x1200}, Case{0x2100, 0x2100}, Case{0x700, 0x1600}}) {
        // A fresh board for each base, because the recorded selects and boots would otherwise add
        // up over the rounds.
        m_dsps = std::make_shared<SimulatedDspBoard>();
        bootPorts(c.base);
        EXPECT_EQ(m_layer->portBase(0), c.used) << c.base;
        // The select port gets the high byte of the base in use, once: 0x12 for 0x1200.
        EXPECT_EQ(m_dsps->selects(0), std::vector<uint8_t>{uint8_t(c.used >> 8)}) << c.base;
        EXPECT_EQ(m_dsps->boots(0), 1) << c.base;
    }
}

TEST_F(PortBoardTest, PicturesGoInKilobytePieces)
{
    bootPorts();
    struct Case {
        size_t bytes;
        int pieces;
    };
    // The count is the size divided by 1024, plus one, and at most 64. So 1024 bytes make two
    // pieces, the second all filler, and 70000 bytes are cut off after 65536.
    for (const Case& c : {Case{1023, 1}, Case{1024, 2}, Case{20000, 20}, Case{70000, 64}}) {
        const auto picture = randomPicture(c.bytes, unsigned(c.bytes));
        ASSERT_EQ(m_layer->PioSendPicture(0, picture.data(), int(picture.size())), 1);
        EXPECT_EQ(m_layer->lastPieceCount(), c.pieces) << c.bytes;
        const auto received = m_dsps->pictures(0).back();
        ASSERT_EQ(received.bytes.size(), size_t(c.pieces) * 1024) << c.bytes;
        // For the cut picture just the part that was sent can be compared.
        const size_t compared = std::min(c.bytes, received.bytes.size());
        EXPECT_TRUE(std::equal(picture.begin(), picture.begin() + compared, received.bytes.begin())) << c.bytes;
        // Filler after the picture is zero, never bytes beyond it.
        if (c.bytes < received.bytes.size()) {
            EXPECT_TRUE(std::all_of(received.bytes.begin() + c.bytes, received.bytes.end(),
                                    [](uint8_t b) { return b == 0; }));
        }
    }
}

TEST_F(PortBoardTest, MarkersChooseTheTwoWords)
{
    bootPorts();
    struct Case {
        uint16_t state;
        uint8_t marker;
        uint16_t c1, c0; // 0: not written
    };
    // State 0 with marker 0x40 puts 0x4000 into C1 and 0x4100 into C0; changing either the state
    // or the marker swaps them. Any other marker or state leaves both alone.
    const Case cases[] = {{0, 0x40, 0x4000, 0x4100}, {0, 0x41, 0x4100, 0x4000}, {1, 0x40, 0x4100, 0x4000},
                          {1, 0x41, 0x4000, 0x4100}, {0, 0x42, 0, 0},          {2, 0x40, 0, 0}};
    for (const Case& c : cases) {
        // Both words are cleared before each send, so a 0 afterwards means that nothing was
        // written.
        m_layer->PioWriteMemoryWord(0, 0x4000, ox::boards::kMailMarkerC0, 0);
        m_layer->PioWriteMemoryWord(0, 0x4000, ox::boards::kMailMarkerC1, 0);
        m_dsps->setStateWord(c.state);
        auto picture = randomPicture(2000, 11);
        // The marker is the eighth byte of the picture.
        picture[7] = c.marker;
        ASSERT_EQ(m_layer->PioSendPicture(0, picture.data(), int(picture.size())), 1);
        const auto received = m_dsps->pictures(0).back();
        EXPECT_EQ(received.markerC1, c.c1) << c.state << " " << int(c.marker);
        EXPECT_EQ(received.markerC0, c.c0) << c.state << " " << int(c.marker);
    }
    // A picture too short for a marker writes neither word.
    const uint8_t tiny[5] = {0x40, 0x40, 0x40, 0x40, 0x40};
    m_layer->PioWriteMemoryWord(0, 0x4000, ox::boards::kMailMarkerC0, 0);
    // The bytes are all 0x40, so whichever of them was taken for a marker would have caused a
    // write.
    ASSERT_EQ(m_layer->PioSendPicture(0, tiny, 5), 1);
    EXPECT_EQ(m_dsps->pictures(0).back().markerC0, 0);
}

TEST_F(PortBoardTest, FirstPictureGoesTwice)
{
    bootPorts();
    const auto picture = randomPicture(3000, 12);
    ASSERT_EQ(m_layer->PioSendFirstPicture(0, picture.data(), int(picture.size())), 1);
    const auto pictures = m_dsps->pictures(0);
    // One call over the ports delivers the first picture two times, where the PCI call delivers it
    // once.
    ASSERT_EQ(pictures.size(), 2u);
    for (const auto& received : pictures) {
        EXPECT_TRUE(startsWith(received.bytes, picture));
        EXPECT_EQ(received.lengthHalf, 1500);
    }
}

TEST_F(PortBoardTest, EveryWaitEndsAtItsBound)
{
    bootPorts();
    // From here on the board never clears a command, so each wait has to run to its end.
    m_dsps->setCommandClearDelay(-1);
    const int sleepsBefore = m_clock.sleeps;
    EXPECT_EQ(m_layer->PioSelectBank(0, 1), 0);
    EXPECT_EQ(m_clock.sleeps - sleepsBefore, CDspBoard::kWaitReads);
    EXPECT_EQ(m_layer->PioSync(0), 0);
    EXPECT_EQ(m_layer->PioQueryReady(0), 0);
    const auto picture = randomPicture(5000, 13);
    // The send returns 1 even though no piece went out; only lastPieceCount shows it.
    EXPECT_EQ(m_layer->PioSendPicture(0, picture.data(), int(picture.size())), 1);
    EXPECT_EQ(m_layer->lastPieceCount(), 0);
}

TEST_F(PortBoardTest, WithoutPortAccessTheLoadFails)
{
    writeFirmware("adsp601.exe");
    useBoards({});
    // Takes the place of the layer useBoards made, this time without the simulated ports.
    m_layer = std::make_unique<CDspBoard>(&m_clock, nullptr); // the program's refusing ports
    ASSERT_EQ(m_layer->BoardInit(), -1);
    EXPECT_EQ(m_layer->LoadFirmware(0, CDspBoard::kDefaultPortBase), 0);
    EXPECT_EQ(m_layer->BoardRelease(), 1);
    // After the failed load and the release no base is kept.
    EXPECT_EQ(m_layer->portBase(0), 0);
}

} // namespace

}  // namespace dsp_board_test
