/*
 * Starts the DSPs on up to three PCI boards, loads their firmware and sends them pictures, or does
 * so through I/O ports when board 0 does not open. BoardInit picks the path, and the firmware and
 * picture calls follow m_portIo. Commands, checksums and the ring index travel through mailbox
 * words in DSP memory, reached by an address register and a data register. On PCI a picture goes
 * from m_staging through board 0's common buffer by DMA, block by block. LoadFirmware must come
 * first, since recovery reboots from the path it stored.
 */
#include "boards/DspBoard.h"

#include "core/log/Trace.h"
#include "platform/kernel/Event.h"
#include "platform/kernel/Paths.h"
#include "platform/outside/boards/PortSpace.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace ox::boards {

namespace {

// Combined with the address by OR: bit 14 set means data memory, clear means program memory. Data
// address 0x0010 goes out as 0x4010.
constexpr uint16_t kDataSpace = 0x4000;
constexpr uint16_t kProgramSpace = 0;
// Tells the word writers to leave the address register alone, so the word follows the one before
// it. It can therefore not be used as a real address.
constexpr uint16_t kKeepAddress = 0xFFFF;
constexpr uint16_t kDeviceIdFirst = 0x2769;
constexpr uint16_t kDeviceIdSecond = 0x0440;
constexpr uint16_t kVendorPlx = 0x10B5;
constexpr uint32_t kDmaChannel = 3;
constexpr uint32_t kDmaAbort = 3;
constexpr uint32_t kDmaChannelMode = 0x20045;
constexpr uint32_t kDmaFlagsCleared = (1u << 2) | (1u << 3);
// Ring indices run from 0 to 5.
constexpr int kRingEntries = 6;
constexpr size_t kBlocks = 4;
constexpr uint16_t kHandshakeBoot = 0x5555;
constexpr uint16_t kCommandStatus11 = 0xF000;
constexpr uint16_t kCommandFirstDone = 0x1100;
constexpr uint16_t kCommandBlock = 0x1700;
constexpr uint16_t kCommandBank = 0x2F00;
constexpr uint16_t kCommandQueryReady = 0x2F08;
constexpr uint16_t kCommandSync = 0x1104;
constexpr uint16_t kCommandPictureEnd = 0x1102;
constexpr uint16_t kReadyBit = 1u << 5;
// The two patterns are each other's complement, so between them every bit of the tested word is
// seen as 0 and as 1.
constexpr uint16_t kMemoryTest1 = 0x55AA;
constexpr uint16_t kMemoryTest2 = 0xAA55;
constexpr unsigned kBootPauseMs = 100;
constexpr size_t kPieceBytes = 1024;
// Four parts of 16 pieces make the 64 of kMaxPieces, 65536 bytes in all.
constexpr size_t kPiecesPerPart = 16;
constexpr size_t kMaxPieces = 64;
constexpr uint16_t kPieceWindow = 0x6000;
// DSP n is selected at 0x8000 + 0x800 * n; the highest, 15, gives 0xF800 and still fits a 16-bit
// port number.
constexpr uint16_t kSelectPortBase = 0x8000;
constexpr uint16_t kSelectPortStride = 0x800;
constexpr size_t kMaxFirmwareBytes = 4u << 20;
constexpr size_t kMaxSectionWords = 0x4000;
// DSP n's registers in its 64-byte window of BAR 2.
constexpr uint32_t kRegData = 0;
constexpr uint32_t kRegAddress = 4;
constexpr uint32_t kRegBlockData = 8;
constexpr uint32_t kRegReset = 12;

const char* const kFirmwarePci = "adsp4611.exe";
const char* const kFirmwarePort = "adsp601.exe";
const char* const kBackground = "backpal.wlt";
const char* const kBackgroundOther = "back_lo";

// The attribute lets the compiler check the arguments against the format.
void line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void line(const char* fmt, ...)
{
    // Longer text is cut to 255 characters; vsnprintf still ends it with a zero.
    char text[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    // Passed as an argument, not as the format, so a percent sign in the finished text is not read
    // again.
    Trace("%s", text);
}

// The clock used when the constructor was given none; another IBoardClock can take the place of
// real waiting.
class RealClock final : public IBoardClock {
public:
    void sleepMs(unsigned ms) override { oxp::sleepMs(ms); }
};

// A hexadecimal number as the board tools read it: blanks, an optional 0x,
// digits up to the first other character; none gives 0.
uint32_t hexValue(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    // The length check makes a lone "0" a digit and not the start of a prefix.
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X'))
        i += 2;
    uint32_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        // Four bits per digit; beyond eight digits the leading ones are shifted out, so
        // "123456789" gives 0x23456789.
        value = value << 4 | uint32_t(digit);
    }
    return value;
}

// The text cut as reads of at most 11 characters, each ending at a line end.
std::vector<std::string_view> reads(std::string_view text)
{
    std::vector<std::string_view> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t len = 0;
        // A line of up to 10 characters and its line end is one read. One of 11 characters fills a
        // read by itself, and its line end then becomes a second read, which hexValue turns into
        // 0.
        while (pos + len < text.size() && len < 11) {
            ++len;
            if (text[pos + len - 1] == '\n')
                break;
        }
        out.push_back(text.substr(pos, len));
        pos += len;
    }
    return out;
}

// False means no path or a file that could not be opened. An empty file still gives true with no
// bytes, so callers who need content check the size.
bool readFile(const std::string& path, size_t limit, std::vector<uint8_t>& bytes)
{
    if (path.empty())
        return false;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    // Room for the limit is made first and cut back to what was read; anything past the limit is
    // left out without a message.
    bytes.resize(limit);
    const size_t got = std::fread(bytes.data(), 1, limit, file);
    std::fclose(file);
    bytes.resize(got);
    return true;
}

} // namespace

// Goes over the same reads twice, once for each marker. The reads "@PA", "0010", "0A0B0C" and one
// with '#' give a program section at 0x10 with the single word 0x0A0B0C. Text outside a section is
// skipped.
std::vector<FirmwareSection> parseFirmwareText(std::string_view text)
{
    const std::vector<std::string_view> lines = reads(text);
    std::vector<FirmwareSection> sections;
    // All program sections first, then all data sections.
    for (const bool program : {true, false}) {
        const char* marker = program ? "@PA" : "@DA";
        // Program words are 24 bits wide and data words 16; higher digits are masked off.
        const uint32_t wordMask = program ? 0xFFFFFFu : 0xFFFFu;
        // Declared inside the loop, so the data pass starts afresh even if the last program
        // section had no closing '#'.
        enum { eLooking, eAddress, eWords } state = eLooking;
        for (std::string_view read : lines) {
            switch (state) {
            case eLooking:
                if (read.find(marker) != std::string_view::npos)
                    state = eAddress;
                break;
            case eAddress:
                if (read.find('#') != std::string_view::npos) {
                    state = eLooking; // an empty section
                    break;
                }
                // The section is added as soon as its address is read, so eWords can rely on
                // back() being the current one.
                sections.push_back(FirmwareSection{program, uint16_t(hexValue(read)), {}});
                state = eWords;
                break;
            case eWords:
                if (read.find('#') != std::string_view::npos) {
                    state = eLooking;
                    break;
                }
                // Words past 16384 are dropped, but the state stays until '#', so the rest of a
                // long section is not mistaken for something else.
                if (sections.back().words.size() < kMaxSectionWords)
                    sections.back().words.push_back(hexValue(read) & wordMask);
                break;
            }
        }
    }
    return sections;
}

CDspBoard::CDspBoard(IBoardClock* clock, oxp::plx::IPortSpace* ports)
    : m_clock(clock), m_ports(ports)
{
    for (int board = 0; board < 3; ++board) {
        PlxDeviceLocation& location = m_locations[board];
        // Bus and slot are the same for all three entries; the serial number is what tells the
        // boards apart.
        location.busNumber = 0xFF;
        location.slotNumber = 0xFF;
        location.deviceId = kDeviceIdFirst;
        location.vendorId = kVendorPlx;
        std::snprintf(location.serialNumber, sizeof location.serialNumber, "Pci9054-%d", board);
    }
}

// Closes whatever is still open. BoardRelease sets the handle it closes to null, so board 0 is not
// closed a second time here.
CDspBoard::~CDspBoard()
{
    for (PlxHandle& device : m_devices) {
        if (device)
            PlxPciDeviceClose(device);
        device = nullptr;
    }
}

void CDspBoard::sleepMs(unsigned ms)
{
    // The cast gives both arms of the choice the common interface type.
    static RealClock real;
    (m_clock ? *m_clock : static_cast<IBoardClock&>(real)).sleepMs(ms);
}

oxp::plx::IPortSpace& CDspBoard::ports()
{
    return m_ports ? *m_ports : oxp::plx::portSpace();
}

// Four DSPs share a board, 64 bytes apart. DSP 5 is the second one on board 1, so its reset
// register lies at m_bar2[1] + 64 + 12. The number is not checked here; callers ask IsPresent
// first.
uint32_t CDspBoard::dspRegister(int n, uint32_t offset) const
{
    return m_bar2[n / 4] + 64u * uint32_t(n % 4) + offset;
}

PlxHandle CDspBoard::deviceOf(int n) const
{
    return n >= 0 && n <= kMaxDsp ? m_devices[n / 4] : nullptr;
}

int CDspBoard::IsPresent(int n) const
{
    if (n < 0 || n > kMaxDsp)
        return 0;
    // Presence is known per board: when a board was opened, all four of its DSP numbers count as
    // present.
    return m_boardFound[n / 4] ? 1 : 0;
}

// --- register access -----------------------------------------------------------

void CDspBoard::WriteData(int n, size_t count, const uint16_t* source, uint16_t address)
{
    if (!IsPresent(n) || !source || count == 0)
        return;
    // The address is set once; the data register then takes the following words in order.
    plxMappedWrite16(dspRegister(n, kRegAddress), uint16_t(address | kDataSpace));
    const uint32_t data = dspRegister(n, kRegData);
    if (count == 1) {
        plxMappedWrite16(data, source[0]);
        return;
    }
    size_t i = 0;
    // Two words go in one 32-bit access, the first in the low half: 0x1111 and 0x2222 are written
    // as 0x22221111.
    for (; i + 1 < count; i += 2)
        plxMappedWrite32(data, uint32_t(source[i]) | uint32_t(source[i + 1]) << 16);
    if (i < count) // an odd count: the tail word alone
        plxMappedWrite16(data, source[i]);
}

void CDspBoard::ReadData(int n, size_t count, uint16_t* target, uint16_t address)
{
    if (!target || count == 0)
        return;
    if (!IsPresent(n)) {
        // An absent DSP reads as zeros, so the caller never works with an unset buffer.
        std::fill(target, target + count, 0);
        return;
    }
    plxMappedWrite16(dspRegister(n, kRegAddress), uint16_t(address | kDataSpace));
    const uint32_t data = dspRegister(n, kRegData);
    if (count == 1) {
        target[0] = plxMappedRead16(data);
        return;
    }
    size_t i = 0;
    for (; i + 1 < count; i += 2) {
        const uint32_t pair = plxMappedRead32(data);
        // The low half is the earlier word, matching the order WriteData uses.
        target[i] = uint16_t(pair);
        target[i + 1] = uint16_t(pair >> 16);
    }
    if (i < count)
        target[i] = plxMappedRead16(data);
}

void CDspBoard::WriteMemoryWord(int n, uint16_t space, uint16_t address, uint32_t value)
{
    if (!IsPresent(n))
        return;
    // With kKeepAddress the word lands after the previous one, which is only right if nothing else
    // has set this DSP's address in between.
    if (address != kKeepAddress)
        plxMappedWrite16(dspRegister(n, kRegAddress), uint16_t(space | address));
    const uint32_t data = dspRegister(n, kRegData);
    if (space == kProgramSpace) {
        // A 24-bit program word takes two writes, the upper 16 bits first: 0x123456 goes out as
        // 0x1234 and then 0x56.
        plxMappedWrite16(data, uint16_t(value >> 8));
        plxMappedWrite16(data, uint16_t(value & 0xFF));
    } else {
        plxMappedWrite16(data, uint16_t(value));
    }
}

uint16_t CDspBoard::ReadWord(int n, uint16_t address)
{
    uint16_t value = 0;
    ReadData(n, 1, &value, address);
    return value;
}

// The register goes to 1, 0 and back to 1; the last write matters as much as the 0, since it ends
// the pulse.
void CDspBoard::ResetPulse(int n)
{
    if (!IsPresent(n))
        return;
    const uint32_t reset = dspRegister(n, kRegReset);
    plxMappedWrite16(reset, 1);
    plxMappedWrite16(reset, 0);
    plxMappedWrite16(reset, 1);
}

// A sum of low-byte-first 16-bit words that wraps at 65536: the bytes 01 02 FF FF give 0x0201 +
// 0xFFFF = 0x0200. The count is in words, so twice as many bytes must be readable.
uint16_t CDspBoard::Checksum(const uint8_t* words, size_t count)
{
    uint16_t sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum = uint16_t(sum + (words[2 * i] | words[2 * i + 1] << 8));
    return sum;
}

// --- probe and init ------------------------------------------------------------

bool CDspBoard::openBoard(int board)
{
    PlxDeviceLocation& location = m_locations[board];
    PlxHandle handle = nullptr;
    // The handle and the found flag are set together and only on success, so a board marked found
    // has an open device.
    if (PlxPciDeviceOpen(&location, &handle) != kPlxSuccess || !handle)
        return false;
    m_devices[board] = handle;
    m_boardFound[board] = true;
    return true;
}

bool CDspBoard::ProbePciBoards()
{
    // Tries a board under the first device id and, failing that, under the second. Each try is
    // noted in m_probeAttempts before the open, so failed ones are recorded too.
    auto tryIds = [&](int board, bool tryFirst) {
        if (tryFirst) {
            m_locations[board].deviceId = kDeviceIdFirst;
            m_probeAttempts.emplace_back(board, kDeviceIdFirst);
            if (openBoard(board))
                return true;
        }
        m_locations[board].deviceId = kDeviceIdSecond;
        m_probeAttempts.emplace_back(board, kDeviceIdSecond);
        return openBoard(board);
    };
    // Without board 0 the probe fails at once; the other two are optional and their results show
    // only in m_boardFound.
    if (!tryIds(0, true))
        return false;
    tryIds(1, true);
    // Board 2 is tried under the first id only when board 1 was found; otherwise the second id
    // alone is tried.
    tryIds(2, m_boardFound[1]);

    // dspRegister adds its offsets to these bases, so the mapping has to precede any register
    // access.
    for (int board = 0; board < 3; ++board)
        if (m_boardFound[board])
            PlxPciBarMap(m_devices[board], 2, &m_bar2[board]);
    // Only board 0's common buffer is used, for transfers to the DSPs of every board. Without a
    // mapping the probe still succeeds, but TransferBlock refuses while m_common is null.
    PlxPhysicalMemory common{};
    if (PlxPciCommonBufferProperties(m_devices[0], &common) == kPlxSuccess) {
        m_commonPhysical = common.physicalAddress;
        m_commonSize = common.size;
        void* mapped = nullptr;
        if (PlxPciCommonBufferMap(m_devices[0], &mapped) == kPlxSuccess)
            m_common = static_cast<uint8_t*>(mapped);
    }
    // The DMA channel is opened once for each board found and stays open for the block transfers.
    for (int board = 0; board < 3; ++board) {
        if (!m_boardFound[board])
            continue;
        PlxDmaChannelDescriptor descriptor{{kDmaChannelMode, 0, 0}};
        PlxDmaBlockChannelOpen(m_devices[board], kDmaChannel, &descriptor);
    }
    return true;
}

// Gives 1 for PCI boards. The -1 also switches the later calls to the port path, so a caller may
// go on with LoadFirmware and a port base.
int CDspBoard::BoardInit()
{
    m_portIo = false;
    if (!ProbePciBoards()) {
        m_portIo = true;
        return -1;
    }
    return 1;
}

// On the port path there is no device to close, so only the tables are cleared. On PCI this closes
// board 0; handles of the other boards are left to the destructor.
int CDspBoard::BoardRelease()
{
    if (m_portIo) {
        std::fill(std::begin(m_portBases), std::end(m_portBases), 0);
        std::fill(std::begin(m_portTable), std::end(m_portTable), Ports{});
        return 1;
    }
    if (m_devices[0])
        PlxPciDeviceClose(m_devices[0]);
    m_devices[0] = nullptr;
    m_boardFound[0] = false;
    // The mapping belongs to board 0's device; with the pointer null, TransferBlock sends nothing.
    m_common = nullptr;
    return 1;
}

// --- firmware -------------------------------------------------------------------

template <class WriteWord>
void CDspBoard::loadFirmwareSections(const std::vector<FirmwareSection>& sections, WriteWord writeWord)
{
    // Holds back program word 0. For a section at 0 with words A, B, C, B goes to address 1, C
    // follows it, and A is written at the very end. If no section starts at 0, a zero is written
    // there instead.
    uint32_t word0 = 0;
    for (const FirmwareSection& section : sections) {
        size_t first = 0;
        uint16_t address = section.start;
        if (section.program && section.start == 0 && !section.words.empty()) {
            word0 = section.words[0];
            first = 1;
            address = 1;
        }
        const uint16_t space = section.program ? kProgramSpace : kDataSpace;
        // Only the first word of a section carries an address; the others rely on the DSP moving
        // on by itself.
        for (size_t i = first; i < section.words.size(); ++i)
            writeWord(space, i == first ? address : kKeepAddress, section.words[i]);
    }
    // Program word 0 last of all: writing it starts the DSP.
    writeWord(kProgramSpace, 0, word0);
}

// Shared by both paths, which differ only in the word writer passed in. Gives -1 when the file
// cannot be opened and 0 otherwise, even if the text held no section.
template <class WriteWord>
int CDspBoard::loadFirmwareFile(const std::string& path, WriteWord writeWord)
{
    std::vector<uint8_t> bytes;
    if (!readFile(path, kMaxFirmwareBytes, bytes))
        return -1;
    loadFirmwareSections(
        parseFirmwareText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())), writeWord);
    return 0;
}

int CDspBoard::ParseFirmwareFile(int n, const std::string& path)
{
    return loadFirmwareFile(path, [&](uint16_t space, uint16_t address, uint32_t value) {
        WriteMemoryWord(n, space, address, value);
    });
}

int CDspBoard::BootFirmware(int n, const std::string& path)
{
    const std::vector<uint16_t> zero(kBlockWords, 0);
    WriteData(n, kBlockWords, zero.data(), 0x0000);
    WriteData(n, kBlockWords, zero.data(), 0x2000);
    WriteData(n, kBlockWords - 2, zero.data(), 0x4002);
    WriteData(n, kBlockWords, zero.data(), 0x6000);

    // One complete load. The mailbox words are set after the reset and before the firmware,
    // because the load's last word starts the DSP. A DSP that is up answers by clearing the
    // command and putting 0x5555 in the handshake word.
    auto load = [&] {
        ResetPulse(n);
        WriteMemoryWord(n, kDataSpace, kMailCommand, kHandshakeBoot);
        WriteMemoryWord(n, kDataSpace, kMailHandshake, 0);
        ParseFirmwareFile(n, path);
    };
    // A load and a pause come before the counted attempts, so the firmware is loaded at least
    // twice.
    load();
    sleepMs(kBootPauseMs);
    uint16_t handshake = 0;
    for (int attempt = 1; attempt <= kBootTries; ++attempt) {
        load();
        // Status 11 gets a command of its own, and the DSP is given up to kWaitReads reads to
        // change it before the handshake is looked at.
        if (ReadWord(n, kMailStatus) == 11) {
            WriteMemoryWord(n, kDataSpace, kMailCommand, kCommandStatus11);
            int reads = 0;
            while (ReadWord(n, kMailCommand) == kCommandStatus11 && ++reads < kWaitReads)
                sleepMs(kWaitPauseMs);
        }
        const uint16_t command = ReadWord(n, kMailCommand);
        handshake = ReadWord(n, kMailHandshake);
        line("command = %x handshake = %x loops = %i\n", command, handshake, attempt);
        ++m_bootLines;
        // Both words must be right to stop early. After the last attempt the handshake alone
        // decides the result.
        if (command == 0 && handshake == kHandshakeBoot)
            break;
    }
    return handshake == kHandshakeBoot ? 1 : 0;
}

// Gives 1 when the DSP booted, 0 when the memory test or the boot failed, and -1 when the DSP is
// absent. The port base matters only on the port path.
int CDspBoard::LoadFirmware(int n, int portBase)
{
    if (m_portIo)
        return PioLoadFirmware(n, portBase);
    if (!IsPresent(n))
        return -1;
    // Kept in a member because RecoverBoard boots from it later. A missing file is only logged
    // here; the boot then fails at the handshake.
    m_firmwarePath = oxp::findReadOnlyFile(kFirmwarePci);
    if (m_firmwarePath.empty())
        line("Firmware %s not found\n", kFirmwarePci);
    ResetPulse(n);
    WriteMemoryWord(n, kDataSpace, kMailBeforeReset, 0);
    // Writes a pattern to the command word and reads it back, then does the same with the
    // complement. If either comes back changed, no firmware is loaded.
    WriteMemoryWord(n, kDataSpace, kMailCommand, kMemoryTest1);
    const bool first = ReadWord(n, kMailCommand) == kMemoryTest1;
    WriteMemoryWord(n, kDataSpace, kMailCommand, kMemoryTest2);
    const bool second = ReadWord(n, kMailCommand) == kMemoryTest2;
    const int result = first && second ? BootFirmware(n, m_firmwarePath) : 0;
    // Written after the boot, whose loading would otherwise come later and could replace them;
    // they are written even when the boot failed.
    WriteMemoryWord(n, kDataSpace, kMailDspNumber, uint16_t(n));
    WriteMemoryWord(n, kDataSpace, kMailFlag1, 1);
    WriteMemoryWord(n, kDataSpace, kMailFlag2, 1);
    return result;
}

// --- pictures -----------------------------------------------------------------

bool CDspBoard::LoadBackgroundFile(std::vector<uint8_t>& buffer, size_t& length)
{
    // The second name is tried only if the first is not found, not if the first cannot be read.
    std::string path = oxp::findReadOnlyFile(kBackground);
    if (path.empty())
        path = oxp::findReadOnlyFile(kBackgroundOther);
    length = 0;
    if (!readFile(path, kMaxPictureBytes, buffer)) {
        line("No background picture\n");
        return false;
    }
    length = buffer.size();
    return length > 0;
}

// Sends one block and gives the number of words moved, or 0 for any failure, so sendBlocks needs
// to test only one value.
int CDspBoard::TransferBlock(int n, size_t words, const uint8_t* source, uint16_t slot)
{
    if (!IsPresent(n) || !m_common || words * 2 > m_commonSize)
        return 0;
    // The DMA reads the common buffer, so the block must be there before the DSP is told and the
    // transfer starts.
    std::memcpy(m_common, source, words * 2);
    // Only the low five bits of the slot go into the command: slot 3 gives 0x1703, slot 33 gives
    // 0x1701.
    WriteMemoryWord(n, kDataSpace, kMailCommand, uint16_t(kCommandBlock + (slot & 0x1F)));
    PlxDmaTransfer transfer{};
    transfer.words[0] = m_commonPhysical;
    transfer.words[1] = 0;
    transfer.words[2] = dspRegister(n, kRegBlockData);
    transfer.words[4] = uint32_t(words * 2);
    transfer.words[6] &= ~kDmaFlagsCleared;
    PlxHandle device = deviceOf(n);
    // A transfer that fails is aborted so the channel is not left busy. The mailbox is still read,
    // and it decides the result.
    if (PlxDmaBlockTransfer(device, kDmaChannel, &transfer, 0) != kPlxSuccess)
        PlxDmaControl(device, kDmaChannel, kDmaAbort);
    uint16_t command = 0;
    // Three reads with a pause after the first two; the DSP shows it has taken the block by
    // clearing the command.
    for (int read = 0; read < 3; ++read) {
        command = ReadWord(n, kMailCommand);
        if (command == 0)
            break;
        if (read < 2)
            sleepMs(kWaitPauseMs);
    }
    if (command != 0)
        return 0;
    return ReadWord(n, kMailBlockStatus) == 0 ? int(words) : 0;
}

// Sends the four blocks of m_staging and repeats a block until it was moved and the DSP's checksum
// matches the host's. A first picture gives up with 0 when a block uses up its tries; for other
// pictures the board is recovered and the result stays 1.
int CDspBoard::sendBlocks(int n, uint16_t slotBase, int blockLimit, bool firstPicture)
{
    for (size_t k = 0; k < kBlocks; ++k) {
        const uint8_t* block = m_staging.data() + k * kBlockWords * 2;
        const uint16_t sum = Checksum(block, kBlockWords);
        int failures = 0;
        for (;;) {
            const int moved = TransferBlock(n, kBlockWords, block, uint16_t(slotBase + k));
            const uint16_t dspSum = ReadWord(n, kMailBlockSum);
            // The first picture's block 0 counts by its length alone.
            const bool sumsAgree = (firstPicture && k == 0) || dspSum == sum;
            if (moved != 0 && sumsAgree)
                break;
            // The limit is the number of failures allowed before giving up: with a limit of 2, the
            // third failure ends the tries.
            if (++failures > blockLimit) {
                if (firstPicture) {
                    line("First picture: block %zu not accepted\n", k);
                    return 0;
                }
                line("Block %zu failed %d times: recovering the board\n", k, failures);
                ++m_recoveries;
                RecoverBoard(n);
                // Goes on with the next block; the failed one is not sent again after the
                // recovery.
                break;
            }
        }
    }
    return 1;
}

void CDspBoard::writeLengthWords(int n, size_t length, bool pio)
{
    // 20000 bytes are reported as 5000 and 10000. The half fits 16 bits up to 131071 bytes.
    const uint16_t quarter = uint16_t(length / 4);
    const uint16_t half = uint16_t(length / 2);
    auto write = [&](uint16_t address, uint16_t value) {
        if (pio)
            pioWriteWord(n, address, value);
        else
            WriteMemoryWord(n, kDataSpace, address, value);
    };
    write(kMailLength4, quarter);
    write(kMailLength2, half);
    write(kMailZero1, 0);
    write(kMailZero2, 0);
}

int CDspBoard::SendFirstPicture(int n, const uint8_t* data, int length)
{
    if (m_portIo)
        return PioSendFirstPicture(n, data, length);
    // The sign is tested before the cast, since a negative length would turn into a huge size.
    if (!data || length < 0 || size_t(length) > kMaxPictureBytes) {
        line("First picture of %d bytes refused\n", length);
        return 0;
    }
    // Into a copy first: `data` may be the staging area itself.
    std::vector<uint8_t> picture(data, data + length);
    std::copy(picture.begin(), picture.end(), m_staging.begin());
    // The DSP keeps the current index and the picture takes the next one, with 5 followed by 0. An
    // index outside the ring is treated as 0, so entry 1 is used.
    uint16_t ring = ReadWord(n, kMailRing);
    if (ring >= kRingEntries) {
        line("Ring index %u refused\n", ring);
        ring = 0;
    }
    ring = uint16_t((ring + 1) % kRingEntries);
    // The DSP holds the first slot of every ring entry; the four blocks go to this slot and the
    // three after it.
    m_slotBase = ReadWord(n, uint16_t(kMailSlotBase + ring));
    // One less than for other pictures, so a block gets exactly kBlockAttempts tries.
    if (!sendBlocks(n, m_slotBase, kBlockAttempts - 1, true))
        return 0;
    // The lowest bit of the picture's eighth byte.
    WriteMemoryWord(n, kDataSpace, kMailFieldBit, m_staging[7] & 1);
    WriteMemoryWord(n, kDataSpace, uint16_t(kMailRingLength4 + ring), uint16_t(length / 4));
    WriteMemoryWord(n, kDataSpace, uint16_t(kMailRingLength2 + ring), uint16_t(length / 2));
    writeLengthWords(n, size_t(length), false);
    // The index moves on only after the blocks and lengths of the entry are in place, so it does
    // not point at a half-written picture.
    WriteMemoryWord(n, kDataSpace, kMailRing, ring);
    m_ring = ring;
    WriteMemoryWord(n, kDataSpace, kMailCommand, kCommandFirstDone);
    // Sum of the last block, which is the one the DSP's sum word still describes. It is only
    // logged and does not affect the result.
    const uint16_t hostSum = Checksum(m_staging.data() + 3 * kBlockWords * 2, kBlockWords);
    line("checksum = %x checksum DSP = %x \n", hostSum, ReadWord(n, kMailBlockSum));
    return 1;
}

int CDspBoard::SendPicture(int n, const uint8_t* data, int length)
{
    if (m_portIo)
        return PioSendPicture(n, data, length);
    std::vector<uint8_t> picture;
    // A missing, oversized or very short picture is replaced by the background. Without one, 50
    // valid bytes are still sent as they are, while a null pointer or a bad length gives 0.
    if (!data || length < 100 || size_t(length) > kMaxPictureBytes) {
        size_t backgroundLength = 0;
        if (LoadBackgroundFile(picture, backgroundLength)) {
            picture.resize(backgroundLength);
        } else if (!data || length < 0 || size_t(length) > kMaxPictureBytes) {
            line("Picture of %d bytes not sent\n", length);
            return 0;
        } else {
            picture.assign(data, data + length);
        }
    } else {
        picture.assign(data, data + length);
    }
    const size_t size = picture.size();
    std::copy(picture.begin(), picture.end(), m_staging.begin());

    uint16_t ring = ReadWord(n, kMailRing);
    if (ring >= kRingEntries) {
        line("Ring index %u refused\n", ring);
        ring = 0;
    }
    ring = uint16_t((ring + 1) % kRingEntries);
    // A recovery on the way sends a first picture of its own; this picture's
    // blocks keep their slots.
    const uint16_t slotBase = ReadWord(n, uint16_t(kMailSlotBase + ring));
    m_slotBase = slotBase;
    // The result is not needed: with firstPicture false a failing block leads to recovery and not
    // to a refusal.
    sendBlocks(n, slotBase, kBlockAttempts, false);
    WriteMemoryWord(n, kDataSpace, kMailFieldBit, m_staging[7] & 1);
    WriteMemoryWord(n, kDataSpace, uint16_t(kMailRingLength4 + ring), uint16_t(size / 4));
    WriteMemoryWord(n, kDataSpace, uint16_t(kMailRingLength2 + ring), uint16_t(size / 2));
    writeLengthWords(n, size, false);
    WriteMemoryWord(n, kDataSpace, kMailRing, ring);
    m_ring = ring;
    return 1;
}

// Boots the DSP again from the stored path and gives it the background as its new first picture.
// Without a background file the DSP is left booted and without one.
void CDspBoard::RecoverBoard(int n)
{
    BootFirmware(n, m_firmwarePath);
    std::vector<uint8_t> background;
    size_t length = 0;
    // No recursion: a first picture that fails here stays failed.
    if (LoadBackgroundFile(background, length))
        SendFirstPicture(n, background.data(), int(length));
}

// --- port-I/O method --------------------------------------------------------------

int CDspBoard::PioSetPorts(int n, uint16_t base)
{
    if (n < 0 || n >= 16)
        return 0;
    // Four ports, two apart: base 0x1200 gives 0x1200, 0x1202, 0x1204 and 0x1206.
    m_portTable[n] = Ports{base, uint16_t(base + 2), uint16_t(base + 4), uint16_t(base + 6)};
    return 0;
}

// The port counterpart of WriteMemoryWord, with the same rules for kKeepAddress and for splitting
// program words into 16 and 8 bits.
int CDspBoard::PioWriteMemoryWord(int n, uint16_t space, uint16_t address, uint32_t value)
{
    if (n < 0 || n >= 16)
        return 0;
    const Ports& port = m_portTable[n];
    if (address != kKeepAddress)
        ports().out16(port.address, uint16_t(address | space));
    if (space == kProgramSpace) {
        ports().out16(port.data, uint16_t(value >> 8));
        ports().out16(port.data, uint16_t(value & 0xFF));
    } else {
        ports().out16(port.data, uint16_t(value));
    }
    return 0;
}

int CDspBoard::PioWriteData(int n, size_t count, const uint16_t* source, uint16_t address)
{
    if (n < 0 || n >= 16 || !source || count == 0)
        return 0;
    if (count == 1)
        return PioWriteMemoryWord(n, kDataSpace, address, source[0]);
    const Ports& port = m_portTable[n];
    ports().out16(port.address, address);
    for (size_t i = 0; i < count; ++i)
        ports().out16(port.data, source[i]);
    return 0;
}

int CDspBoard::PioReadData(int n, size_t count, uint16_t* target, uint16_t address)
{
    if (n < 0 || n >= 16 || !target)
        return 0;
    const Ports& port = m_portTable[n];
    // Sets the address once and then takes one 16-bit word per read; there are no paired reads as
    // on PCI.
    ports().out16(port.address, uint16_t(address | kDataSpace));
    for (size_t i = 0; i < count; ++i)
        ports().in16(port.data, target[i]);
    return 0;
}

void CDspBoard::pioWriteWord(int n, uint16_t address, uint16_t value)
{
    PioWriteMemoryWord(n, kDataSpace, address, value);
}

uint16_t CDspBoard::pioReadWord(int n, uint16_t address)
{
    uint16_t value = 0;
    PioReadData(n, 1, &value, address);
    return value;
}

int CDspBoard::PioResetDsp(int n)
{
    if (n < 0 || n >= 16)
        return 0;
    const Ports& port = m_portTable[n];
    // The same high, low, high pulse as on PCI, but in bytes; the DSP is enabled only once the
    // pulse is over.
    ports().out8(port.reset, 0xFF);
    ports().out8(port.reset, 0x00);
    ports().out8(port.reset, 0xFF);
    ports().out8(port.enable, 1);
    return 0;
}

int CDspBoard::PioParseFirmwareFile(int n, const std::string& path)
{
    return loadFirmwareFile(path, [&](uint16_t space, uint16_t address, uint32_t value) {
        PioWriteMemoryWord(n, space, address, value);
    });
}

int CDspBoard::PioBootFirmware(int n, const std::string& path)
{
    const std::vector<uint16_t> zero(kBlockWords, 0);
    for (uint16_t address : {uint16_t(0x0000), uint16_t(0x2000), uint16_t(0x4000), uint16_t(0x6000)})
        PioWriteData(n, kBlockWords, zero.data(), address);
    uint16_t handshake = 0;
    // Up to three loads, each from a fresh reset, with the same answer expected as in
    // BootFirmware.
    for (int attempt = 0; attempt < 3; ++attempt) {
        PioResetDsp(n);
        pioWriteWord(n, kMailCommand, kHandshakeBoot);
        pioWriteWord(n, kMailHandshake, 0);
        PioParseFirmwareFile(n, path);
        const uint16_t command = pioReadWord(n, kMailCommand);
        handshake = pioReadWord(n, kMailHandshake);
        if (command == 0 && handshake == kHandshakeBoot)
            break;
    }
    return handshake == kHandshakeBoot ? 1 : 0;
}

int CDspBoard::PioLoadFirmware(int n, int portBase)
{
    if (n < 0 || n >= 16)
        return 0;
    uint16_t base = uint16_t(portBase);
    // Bases whose low ten bits are 0x300 are moved up by 0xF00: 0x300 becomes 0x1200. Others are
    // used as given.
    if ((base & 0x3FF) == 0x300)
        base = uint16_t(base + 0xF00);
    m_portBases[n] = base;
    // The select port receives the high byte of the base, 0x12 for 0x1200, before the first access
    // through the new ports.
    ports().out8(uint16_t(kSelectPortBase + kSelectPortStride * n), uint8_t(base >> 8));
    PioSetPorts(n, base);
    m_firmwarePath = oxp::findReadOnlyFile(kFirmwarePort);
    PioResetDsp(n);
    pioWriteWord(n, kMailCommand, kMemoryTest1);
    const bool first = pioReadWord(n, kMailCommand) == kMemoryTest1;
    pioWriteWord(n, kMailCommand, kMemoryTest2);
    const bool second = pioReadWord(n, kMailCommand) == kMemoryTest2;
    const int result = first && second ? PioBootFirmware(n, m_firmwarePath) : 0;
    pioWriteWord(n, kMailDspNumber, uint16_t(n));
    pioWriteWord(n, kMailFlag1, 1);
    // This flag is 0 here, whereas the PCI path writes 1.
    pioWriteWord(n, kMailFlag2, 0);
    return result;
}

// Any value other than the one written counts as taken, since the DSP may answer with something
// besides 0. Waiting ends after kWaitReads reads, with a log line and false.
bool CDspBoard::pioWaitChange(int n, uint16_t written)
{
    for (int read = 0; read < kWaitReads; ++read) {
        if (pioReadWord(n, kMailCommand) != written)
            return true;
        sleepMs(kWaitPauseMs);
    }
    line("DSP %d: command %x not taken\n", n, written);
    return false;
}

int CDspBoard::PioSelectBank(int n, int bank)
{
    const uint16_t command = uint16_t(kCommandBank + bank);
    pioWriteWord(n, kMailCommand, command);
    return pioWaitChange(n, command) ? 1 : 0;
}

int CDspBoard::PioQueryReady(int n)
{
    pioWriteWord(n, kMailCommand, kCommandQueryReady);
    if (!pioWaitChange(n, kCommandQueryReady))
        return 0;
    // The answer is bit 5 of the handshake word, read only after the DSP has taken the query.
    return (pioReadWord(n, kMailHandshake) & kReadyBit) ? 1 : 0;
}

int CDspBoard::PioSync(int n)
{
    pioWriteWord(n, kMailCommand, kCommandSync);
    return pioWaitChange(n, kCommandSync) ? 1 : 0;
}

int CDspBoard::PioReadCommand(int n)
{
    // The value is dropped; only the read itself is wanted.
    pioReadWord(n, kMailCommand);
    return 1;
}

int CDspBoard::PioTransferPicture(int n, const uint8_t* data, size_t length)
{
    if (!data && length > 0)
        return 0;
    // Always one piece more than the full kilobytes: 2500 bytes make 3 pieces, and 2048 also make
    // 3, the last all filler. The cap of 64 means bytes from 65536 on are not sent.
    const size_t pieces = std::min((length >> 10) + 1, kMaxPieces);
    m_lastPieces = 0;
    if (!PioSelectBank(n, 0))
        return 0;
    PioQueryReady(n);
    struct Part {
        int bank;
        uint16_t command;
        bool readStatus;
    };
    // The command is the part's base plus the piece within it: piece 0 sends 0x1210, piece 17
    // sends 0x1221, and piece 48 sends 0x1210 again but in bank 1.
    constexpr Part kParts[4] = {{0, 0x1210, true}, {0, 0x1220, true}, {0, 0x1200, false}, {1, 0x1210, true}};
    uint16_t words[kPieceBytes / 2];
    size_t piece = 0;
    for (size_t part = 0; part < 4 && piece < pieces; ++part) {
        // The bank changes only when a picture reaches piece 48; shorter ones stay in bank 0.
        if (part == 3) {
            if (!PioSelectBank(n, 1))
                return 0;
            PioQueryReady(n);
        }
        for (size_t i = 0; i < kPiecesPerPart && piece < pieces; ++i, ++piece) {
            // The last piece is a full kilobyte: filler after the picture.
            uint8_t bytes[kPieceBytes] = {};
            const size_t offset = piece * kPieceBytes;
            if (offset < length)
                std::memcpy(bytes, data + offset, std::min(kPieceBytes, length - offset));
            for (size_t w = 0; w < kPieceBytes / 2; ++w)
                words[w] = uint16_t(bytes[2 * w] | bytes[2 * w + 1] << 8);
            // The piece must be in the window before the command that tells the DSP to take it;
            // the wait that follows keeps the next piece from overwriting it.
            PioWriteData(n, kPieceBytes / 2, words, kPieceWindow);
            const uint16_t command = uint16_t(kParts[part].command + i);
            pioWriteWord(n, kMailCommand, command);
            if (!pioWaitChange(n, command))
                return 0;
            ++m_lastPieces;
            if (kParts[part].readStatus) {
                pioReadWord(n, kMailStatus);
                pioReadWord(n, kMailStatus2);
            }
            PioQueryReady(n);
        }
    }
    // Goes back to bank 0 for the mailbox traffic that follows; this last command also gives the
    // result.
    return PioSelectBank(n, 0);
}

int CDspBoard::PioSendPicture(int n, const uint8_t* data, int length)
{
    if (length < 0 || (!data && length > 0))
        return 0;
    PioReadCommand(n);
    PioSync(n);
    PioTransferPicture(n, data, size_t(length));
    writeLengthWords(n, size_t(length), true);
    const uint16_t state = pioReadWord(n, kMailState);
    // The length is checked first because the marker is the eighth byte.
    if (length > 7 && state <= 1) {
        const uint8_t marker = data[7];
        if (marker == 0x40 || marker == 0x41) {
            // True for marker 0x40 with state 0 and for 0x41 with state 1; the other two pairings
            // swap the two values written.
            const bool low = (marker == 0x40) == (state == 0);
            pioWriteWord(n, kMailMarkerC1, low ? 0x4000 : 0x4100);
            pioWriteWord(n, kMailMarkerC0, low ? 0x4100 : 0x4000);
        }
    }
    // Comes last, once the blocks, lengths and marker words have been written.
    pioWriteWord(n, kMailCommand, kCommandPictureEnd);
    return 1;
}

int CDspBoard::PioSendFirstPicture(int n, const uint8_t* data, int length)
{
    if (length < 0 || (!data && length > 0))
        return 0;
    PioSync(n);
    // The whole picture goes over twice, and both passes end with their own lengths and done
    // command.
    for (int pass = 0; pass < 2; ++pass) {
        PioTransferPicture(n, data, size_t(length));
        writeLengthWords(n, size_t(length), true);
        pioWriteWord(n, kMailCommand, kCommandFirstDone);
        pioReadWord(n, kMailStatus);
    }
    return 1;
}

// One board object for the whole program, made on first use with the real clock and the default
// port space. The functions below all work on it, so they share its path choice and firmware path.
CDspBoard& dspBoard()
{
    static CDspBoard board;
    return board;
}

} // namespace ox::boards

// Call this before the other functions: until it has run no board is open. A result of -1 means
// the port path is in use.
int DspBoardInit()
{
    return ox::boards::dspBoard().BoardInit();
}

int DspLoadFirmware(int n, int portBase)
{
    return ox::boards::dspBoard().LoadFirmware(n, portBase);
}

int DspSendFirstPicture(int n, const uint8_t* data, int length)
{
    return ox::boards::dspBoard().SendFirstPicture(n, data, length);
}

int DspSendPicture(int n, const uint8_t* data, int length)
{
    return ox::boards::dspBoard().SendPicture(n, data, length);
}

// After this, DSPs 0 to 3 count as absent on the PCI path until DspBoardInit opens board 0 again.
int DspBoardRelease()
{
    return ox::boards::dspBoard().BoardRelease();
}

int DspIsPresent(int n)
{
    return ox::boards::dspBoard().IsPresent(n);
}
