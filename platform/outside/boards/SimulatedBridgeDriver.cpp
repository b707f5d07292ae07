/*
 * Answers bridge driver requests from memory for a set of simulated boards. open() hands out a
 * device number for a board's name; request() finds the board by that number and handle() answers
 * the request block in place. requestAsync() finishes a DMA transfer at once, parks it on its
 * channel until an abort or completeLateDma(), or queues an interrupt wait until raiseInterrupt().
 * One mutex, m_mutex, guards the shared state. It is released before the board model is called, so
 * that the model can call back into the driver.
 */
#include "platform/outside/boards/SimulatedBridgeDriver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace oxp::plx {

namespace {
constexpr uint32_t kSuccess = 512;
constexpr int kBars = 7;
constexpr int kDmaChannels = 8;
constexpr uint32_t kRegisterSpaceBytes = 0x200;
constexpr uint32_t kEepromBytes = 256;
constexpr uint32_t kVpdBytes = 256;
constexpr uint32_t kStatusDmaInProgress = 0x221;
constexpr uint8_t kChipRevision = 0xAC;

// BAR sizes of a board: 0 local registers, 1 I/O ports, 2 the board's
// register window; the others are absent.
constexpr uint32_t kBarRange[kBars] = {0x200, 0x100, 0x1000, 0, 0, 0, 0};
constexpr bool kBarIsIo[kBars] = {false, true, false, false, false, false, false};
// Board n's BAR b is mapped at kMappedBase + n * 0x01000000 + b * 0x00100000. Seven BARs take up
// 0x700000 of a board's 0x1000000 and the largest window is 0x1000, so windows cannot overlap.
constexpr uint32_t kMappedBase = 0x10000000u;
constexpr uint32_t kMappedBoardStride = 0x01000000u;
constexpr uint32_t kMappedBarStride = 0x00100000u;

// Offsets in the request block.
constexpr size_t kParam = 4;
constexpr size_t kValue = 8;
// Start of the larger structures: either a device location (bus, slot, device id, vendor id, 12
// name bytes) or a memory description (user address, physical address, size), depending on the
// request.
constexpr size_t kExtra = 12;

// The value a BAR register shows in PCI configuration space, as opposed to the mapped address from
// barAddress(). An absent BAR gives 0. Bit 0 marks an I/O BAR: board 2, BAR 1 gives 0xE000 + 0x200
// + 1 = 0xE201, while board 1, BAR 2 gives 0xFE120000.
uint32_t pciBarValue(int board, int bar)
{
    if (kBarRange[bar] == 0)
        return 0;
    if (kBarIsIo[bar])
        return 0xE000u + uint32_t(board) * 0x100u + 1u;
    return 0xFE000000u + uint32_t(board) * 0x100000u + uint32_t(bar) * 0x10000u;
}

std::string hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}
} // namespace

// State that belongs to the board, not to an open device: two devices opened on one board share
// it, and closing a device leaves it as it is. The register maps hold only addresses used so far;
// a new entry starts as 0.
struct SimulatedBridgeDriver::BoardState {
    Board kind;
    int index = 0;   // among all boards
    int number = 0;  // n of "<chip>-<n>"
    uint8_t bus = 0;
    uint8_t slot = 0;
    DmaOutcome dma = DmaOutcome::eComplete;
    bool barMapped[kBars] = {};
    // One-shot faults: set by failBarMap(), cleared by the next map request for that BAR.
    bool barMapFails[kBars] = {};
    std::map<uint32_t, uint32_t> localRegisters;
    std::map<uint32_t, uint32_t> configSpace;
    std::map<uint32_t, uint32_t> ioPorts;
    uint32_t mailbox[8] = {};
    uint32_t doorbell = 0;
    uint32_t muInbound = 0;
    uint32_t muOutbound = 0;
    uint32_t muHostOutboundIndex = 0;
    uint32_t powerLevel = 0;
    uint32_t interruptWords[2] = {};
    // Filled with 0xFF, the way an erased EEPROM reads.
    std::vector<uint8_t> eeprom = std::vector<uint8_t>(kEepromBytes, 0xFF);
    std::vector<uint8_t> vpd = std::vector<uint8_t>(kVpdBytes, 0);
    std::vector<uint8_t> local = std::vector<uint8_t>(kLocalMemoryBytes, 0);
    bool channelOpen[kDmaChannels] = {};
    // At most one parked transfer per channel. A non-null entry means in progress: it refuses a
    // second transfer and keeps the channel from being closed.
    std::shared_ptr<PendingRequest> dmaPending[kDmaChannels];
    std::vector<std::shared_ptr<PendingRequest>> interruptWaits;

    std::string name() const { return kind.chip + "-" + std::to_string(number); }
};

// Limited to 16 boards because barAddress() has no window for a board index above 15.
SimulatedBridgeDriver::SimulatedBridgeDriver(int count)
    : SimulatedBridgeDriver(std::vector<Board>(size_t(std::clamp(count, 0, 16))))
{
}

SimulatedBridgeDriver::SimulatedBridgeDriver(std::vector<Board> boards)
    : m_common(kCommonBufferBytes, 0)
{
    std::map<std::string, int> perChip;
    for (size_t i = 0; i < boards.size(); ++i) {
        auto state = std::make_unique<BoardState>();
        state->kind = boards[i];
        state->index = int(i);
        // A negative number means the next one for that chip. Explicit numbers do not advance the
        // counter: three boards of one chip with -1, 5, -1 become 0, 5 and 1.
        state->number = boards[i].number >= 0 ? boards[i].number : perChip[boards[i].chip]++;
        state->bus = uint8_t(1 + i);
        state->slot = uint8_t(4 + i);
        // Standard PCI header layout: the device id sits above the vendor id at offset 0, the
        // class code above the revision byte at offset 8, and six BARs follow from 0x10 to 0x24.
        // The seventh BAR of kBars has no register there.
        state->configSpace[0] = uint32_t(state->kind.vendorId) | uint32_t(state->kind.deviceId) << 16;
        state->configSpace[8] = 0x06800000u | kChipRevision;
        for (int bar = 0; bar < 6; ++bar)
            state->configSpace[0x10 + 4 * bar] = pciBarValue(int(i), bar);
        m_boards.push_back(std::move(state));
    }
}

// Defined here, where BoardState is complete, because m_boards owns its boards through unique
// pointers.
SimulatedBridgeDriver::~SimulatedBridgeDriver() = default;

// Board 1, BAR 2 gives 0x10000000 + 0x01000000 + 0x00200000 = 0x11200000. The result 0 means no
// window (index out of range, absent BAR or I/O BAR), and callers test for it before they compare
// addresses.
uint32_t SimulatedBridgeDriver::barAddress(int board, int bar)
{
    if (board < 0 || board > 15 || bar < 0 || bar >= kBars || kBarRange[bar] == 0 || kBarIsIo[bar])
        return 0;
    return kMappedBase + uint32_t(board) * kMappedBoardStride + uint32_t(bar) * kMappedBarStride;
}

// Called with m_mutex held.
void SimulatedBridgeDriver::log(std::string line)
{
    m_trace.push_back(std::move(line));
}

DeviceId SimulatedBridgeDriver::open(std::string_view name)
{
    std::lock_guard lock(m_mutex);
    for (auto& board : m_boards) {
        if (board->name() == name) {
            // Each open gets its own number, so a board can be open several times and each device
            // is closed separately.
            DeviceId device = m_nextDevice++;
            m_open[device] = board->index;
            log("open " + std::string(name) + " -> " + std::to_string(device));
            return device;
        }
    }
    log("open " + std::string(name) + " -> none");
    return 0;
}

void SimulatedBridgeDriver::close(DeviceId device)
{
    std::lock_guard lock(m_mutex);
    // An unknown or already closed number is ignored and leaves no trace line.
    if (m_open.erase(device))
        log("close " + std::to_string(device));
}

// Called with m_mutex held. Null for a number that was not opened or has been closed.
SimulatedBridgeDriver::BoardState* SimulatedBridgeDriver::boardOf(DeviceId device)
{
    auto it = m_open.find(device);
    return it == m_open.end() ? nullptr : m_boards[size_t(it->second)].get();
}

const SimulatedBridgeDriver::BoardState* SimulatedBridgeDriver::boardAt(int index) const
{
    return index >= 0 && size_t(index) < m_boards.size() ? m_boards[size_t(index)].get() : nullptr;
}

// Finds the host bytes behind a simulated physical address, first in the common buffer, then in
// the allocated blocks. The whole range has to lie inside one block; a range that runs from one
// block into the next gives null.
uint8_t* SimulatedBridgeDriver::physicalToHost(uint32_t physical, uint32_t size)
{
    // The sums are 64-bit because a 32-bit one could wrap: 0xFFFFF000 + 0x2000 would come out as
    // 0x1000 and pass the check.
    if (physical >= kCommonBufferPhysical &&
        uint64_t(physical) + size <= uint64_t(kCommonBufferPhysical) + m_common.size())
        return m_common.data() + (physical - kCommonBufferPhysical);
    for (auto& [start, memory] : m_allocated) {
        if (physical >= start && uint64_t(physical) + size <= uint64_t(start) + memory.size())
            return memory.data() + (physical - start);
    }
    return nullptr;
}

void SimulatedBridgeDriver::request(DeviceId device, uint32_t code, RequestBlock* block,
                                    std::span<uint8_t> data)
{
    std::lock_guard lock(m_mutex);
    // Counted before the device is looked up, so requests that fail on an unknown device show up
    // in requestCount() too.
    ++m_requestCounts[code];
    BoardState* board = boardOf(device);
    if (!board) {
        log("request " + hex(code) + " on unknown device");
        if (block)
            block->setStatus(kStatusFailed);
        return;
    }
    // Without a block there is nothing to read or answer, so the request is only counted and
    // logged.
    if (!block) {
        log("request " + hex(code) + " " + board->name());
        return;
    }
    handle(*board, code, block, data);
    log("request " + hex(code) + " " + board->name() + " status " + std::to_string(block->status()));
}

// Searches the boards of one chip type, the type of the board the request was sent to. The value
// field works both ways: it brings the index of the wanted match and returns the number of
// matches. With two matches, indexes 0 and 1 return a location, while index 2 returns only the
// count, still with success.
void SimulatedBridgeDriver::find(const std::string& chip, RequestBlock& block)
{
    const uint32_t wanted = block.u32(kValue);
    const uint8_t bus = block.u8(kExtra);
    const uint8_t slot = block.u8(kExtra + 1);
    const uint16_t deviceId = block.u16(kExtra + 2);
    const uint16_t vendorId = block.u16(kExtra + 4);
    // One byte longer than the field, so the text ends in a zero even when all 12 bytes are used.
    char serial[13] = {};
    std::memcpy(serial, block.bytes().data() + kExtra + 6, 12);
    std::vector<const BoardState*> matches;
    for (auto& board : m_boards) {
        if (board->kind.chip != chip)
            continue;
        // All ones in a numeric field and an empty name are wildcards; the other criteria must all
        // match.
        if ((bus != 0xFF && bus != board->bus) || (slot != 0xFF && slot != board->slot) ||
            (deviceId != 0xFFFF && deviceId != board->kind.deviceId) ||
            (vendorId != 0xFFFF && vendorId != board->kind.vendorId) ||
            (serial[0] && board->name() != serial))
            continue;
        matches.push_back(board.get());
    }
    block.setU32(kValue, uint32_t(matches.size()));
    block.setStatus(kSuccess);
    if (wanted < matches.size()) {
        const BoardState& found = *matches[wanted];
        block.setU8(kExtra, found.bus);
        block.setU8(kExtra + 1, found.slot);
        block.setU16(kExtra + 2, found.kind.deviceId);
        block.setU16(kExtra + 4, found.kind.vendorId);
        auto bytes = block.bytes().subspan(kExtra + 6, 12);
        std::fill(bytes.begin(), bytes.end(), 0);
        const std::string name = found.name();
        // At most 11 characters, so the last of the 12 bytes stays zero and ends the string.
        std::memcpy(bytes.data(), name.data(), std::min<size_t>(name.size(), 11));
    }
}

// Answers one synchronous request in the caller's block; request() holds m_mutex around it and
// logs the status afterwards, also after an early return through fail(). The switch works on param
// and value as they were sent, even once the answer has overwritten these fields. Requests with a
// 16-bit offset or index read it again with u16(), which ignores the upper half of the word.
void SimulatedBridgeDriver::handle(BoardState& board, uint32_t code, RequestBlock* blockPtr,
                                   std::span<uint8_t> data)
{
    RequestBlock& block = *blockPtr;
    const uint32_t param = block.u32(kParam);
    const uint32_t value = block.u32(kValue);
    auto ok = [&] { block.setStatus(kSuccess); };
    auto fail = [&] { block.setStatus(kStatusFailed); };
    switch (code) {
    case kDeviceOpen: {
        block.setU8(kExtra, board.bus);
        block.setU8(kExtra + 1, board.slot);
        block.setU16(kExtra + 2, board.kind.deviceId);
        block.setU16(kExtra + 4, board.kind.vendorId);
        auto bytes = block.bytes().subspan(kExtra + 6, 12);
        std::fill(bytes.begin(), bytes.end(), 0);
        const std::string name = board.name();
        std::memcpy(bytes.data(), name.data(), std::min<size_t>(name.size(), 11));
        ok();
        break;
    }
    case kDriverVersion:
        block.setU8(10, 3);
        block.setU8(9, 5);
        block.setU8(8, 0);
        ok();
        break;
    case kChipTypeGet:
        block.setU32(kParam, 0x9054);
        block.setU8(8, kChipRevision);
        ok();
        break;
    case kDeviceFind:
        find(board.kind.chip, block);
        break;
    case kBarGet:
    case kBarRangeGet:
        if (param >= kBars)
            return fail();
        // An absent BAR is not an error: it reports value 0 and size 0. Only an index of 7 or more
        // fails.
        block.setU32(kValue, code == kBarGet ? pciBarValue(board.index, int(param)) : kBarRange[param]);
        block.setU8(kExtra, kBarIsIo[param] ? 1 : 0);
        ok();
        break;
    case kBarMap: {
        const uint16_t bar = block.u16(kParam);
        const uint32_t address = bar < kBars ? barAddress(board.index, bar) : 0;
        // The address is 0 for an index out of range, and this test comes first so that
        // barMapFails is not read past its end.
        if (address == 0 || board.barMapFails[bar]) {
            if (bar < kBars)
                board.barMapFails[bar] = false;
            // A failed map hands back address 0, and the fault is used up by then, so a second
            // attempt can succeed.
            block.setU32(kValue, 0);
            return fail();
        }
        board.barMapped[bar] = true;
        block.setU32(kValue, address);
        ok();
        break;
    }
    case kBarUnmap:
        // The caller has to return the very address the map request gave. A second unmap fails
        // because the first cleared barMapped.
        if (param >= kBars || !board.barMapped[param] || value != barAddress(board.index, int(param)))
            return fail();
        board.barMapped[param] = false;
        ok();
        break;
    case kPhysicalMemoryAllocate: {
        const uint32_t size = block.u32(kExtra + 8);
        if (size == 0 || size > (64u << 20))
            return fail();
        const uint32_t physical = m_nextPhysical;
        // Addresses advance in whole 4 KiB pages, so each block starts on its own page: a size of
        // 0x1001 moves the next address by 0x2000. The block itself keeps the exact size, which
        // physicalToHost() checks against.
        m_nextPhysical += (size + 0xFFFu) & ~0xFFFu;
        m_allocated[physical] = std::vector<uint8_t>(size, 0);
        block.setU32(kExtra, 0);
        block.setU32(kExtra + 4, physical);
        ok();
        break;
    }
    case kPhysicalMemoryFree:
        // Only the start address returned by the allocation frees a block; an address inside it
        // fails.
        if (!m_allocated.erase(block.u32(kExtra + 4)))
            return fail();
        ok();
        break;
    case kPhysicalMemoryMap: {
        const uint32_t physical = block.u32(kExtra + 4);
        const uint32_t size = block.u32(kExtra + 8);
        uint8_t* host = physicalToHost(physical, size);
        if (!host || size == 0)
            return fail();
        // The handle is a key for hostMemory(), not a real address. It grows by 0x1000 whatever
        // the size, and mapping the same memory twice gives two independent handles.
        const uint32_t user = m_nextUser;
        m_nextUser += 0x1000;
        m_userMaps[user] = Mapping{physical, size, host};
        block.setU32(kExtra, user);
        ok();
        break;
    }
    case kPhysicalMemoryUnmap:
        if (!m_userMaps.erase(block.u32(kExtra)))
            return fail();
        block.setU32(kExtra, 0);
        ok();
        break;
    case kCommonBufferProperties:
        block.setU32(kExtra + 4, kCommonBufferPhysical);
        block.setU32(kExtra + 8, uint32_t(m_common.size()));
        ok();
        break;
    case kConfigRegisterRead:
    case kConfigRegisterWrite:
    case kPciRegisterReadUnsupported:
    case kPciRegisterWriteUnsupported: {
        const uint8_t bus = block.u8(kExtra);
        const uint8_t slot = block.u8(kExtra + 1);
        // The bus and slot in the block choose the board, not the device the request was sent on,
        // so one open device reaches the configuration space of all boards.
        BoardState* target = nullptr;
        for (auto& other : m_boards)
            if (other->bus == bus && other->slot == slot)
                target = other.get();
        if (!target || param > 0xFC || param % 4) {
            // All ones, as a PCI configuration read returns when no device answers.
            block.setU32(kValue, 0xFFFFFFFFu);
            return fail();
        }
        if (code == kConfigRegisterRead || code == kPciRegisterReadUnsupported)
            block.setU32(kValue, target->configSpace[param]);
        else
            target->configSpace[param] = value;
        ok();
        break;
    }
    case kRegisterRead:
    case kRegisterWrite: {
        const uint16_t offset = block.u16(kParam);
        // Registers are 32 bits wide, so offsets go in steps of 4 up to 0x1FC. One that was not
        // written before reads as 0.
        if (offset >= kRegisterSpaceBytes || offset % 4)
            return fail();
        if (code == kRegisterRead)
            block.setU32(kValue, board.localRegisters[offset]);
        else
            board.localRegisters[offset] = value;
        ok();
        break;
    }
    case kIntrEnable:
        // Enable and disable change only the bits set in the request: with 0x3 enabled, disabling
        // 0x1 leaves 0x2. The status request returns these same words; raiseInterrupt() does not
        // look at them.
        board.interruptWords[0] |= block.u32(kExtra);
        board.interruptWords[1] |= block.u32(kExtra + 4);
        ok();
        break;
    case kIntrDisable:
        board.interruptWords[0] &= ~block.u32(kExtra);
        board.interruptWords[1] &= ~block.u32(kExtra + 4);
        ok();
        break;
    case kIntrStatusGet:
        block.setU32(kExtra, board.interruptWords[0]);
        block.setU32(kExtra + 4, board.interruptWords[1]);
        ok();
        break;
    case kBusIopRead:
    case kBusIopWrite: {
        const uint32_t address = value;
        const uint32_t size = block.u32(kExtra + 4);
        // Both ends are checked before any byte moves: the caller's buffer and, with a 64-bit sum
        // that cannot wrap, the board's local memory.
        if (size > data.size() || uint64_t(address) + size > board.local.size())
            return fail();
        if (code == kBusIopRead)
            std::memcpy(data.data(), board.local.data() + address, size);
        else
            std::memcpy(board.local.data() + address, data.data(), size);
        ok();
        break;
    }
    case kIoPortRead:
        block.setU32(kExtra, board.ioPorts[value]);
        ok();
        break;
    case kIoPortWrite:
        board.ioPorts[value] = block.u32(kExtra);
        ok();
        break;
    case kPowerLevelSet:
        board.powerLevel = value;
        ok();
        break;
    case kPowerLevelGet:
        block.setU32(kValue, board.powerLevel);
        ok();
        break;
    // Fixed PCI capability ids and next pointers. A next pointer of 0 ends the list, so VPD is the
    // last capability.
    case kPmIdRead: block.setU8(8, 0x01); ok(); break;
    case kPmNcpRead: block.setU8(8, 0x48); ok(); break;
    case kHotSwapIdRead: block.setU8(8, 0x06); ok(); break;
    case kHotSwapNcpRead: block.setU8(8, 0x4C); ok(); break;
    case kHotSwapStatus: block.setU8(8, 0x00); ok(); break;
    case kVpdIdRead: block.setU8(8, 0x03); ok(); break;
    case kVpdNcpRead: block.setU8(8, 0x00); ok(); break;
    case kVpdRead:
    case kVpdWrite: {
        const uint16_t offset = block.u16(kParam);
        // The last whole word starts at 252. Words are little-endian: bytes 11 22 33 44 (hex) read
        // as 0x44332211, and the write splits a value the same way, so both agree with byte
        // access.
        if (offset > kVpdBytes - 4 || offset % 4)
            return fail();
        if (code == kVpdRead) {
            uint32_t word = 0;
            for (int i = 3; i >= 0; --i)
                word = word << 8 | board.vpd[offset + size_t(i)];
            block.setU32(kValue, word);
        } else {
            for (int i = 0; i < 4; ++i)
                board.vpd[offset + size_t(i)] = uint8_t(value >> (8 * i));
        }
        ok();
        break;
    }
    case kSerialEepromPresent:
        block.setU8(kExtra, 1);
        ok();
        break;
    case kSerialEepromRead:
    case kSerialEepromWrite: {
        const uint32_t size = value;
        // Whole transfers start at EEPROM offset 0, and the value field holds the byte count. A
        // size beyond the caller's buffer or the 256 bytes fails without a partial copy.
        if (size > data.size() || size > kEepromBytes)
            return fail();
        if (code == kSerialEepromRead)
            std::memcpy(data.data(), board.eeprom.data(), size);
        else
            std::memcpy(board.eeprom.data(), data.data(), size);
        ok();
        break;
    }
    case kSerialEepromReadByOffset:
    case kSerialEepromWriteByOffset: {
        const uint16_t offset = block.u16(kParam);
        // Same word rules as for VPD: aligned offsets up to 252, low byte first.
        if (offset > kEepromBytes - 4 || offset % 4)
            return fail();
        if (code == kSerialEepromReadByOffset) {
            uint32_t word = 0;
            for (int i = 3; i >= 0; --i)
                word = word << 8 | board.eeprom[offset + size_t(i)];
            block.setU32(kValue, word);
        } else {
            for (int i = 0; i < 4; ++i)
                board.eeprom[offset + size_t(i)] = uint8_t(value >> (8 * i));
        }
        ok();
        break;
    }
    case kMailboxRead:
    case kMailboxWrite: {
        const uint16_t mailbox = block.u16(kParam);
        if (mailbox >= 8)
            return fail();
        if (code == kMailboxRead)
            block.setU32(kValue, board.mailbox[mailbox]);
        else
            board.mailbox[mailbox] = value;
        ok();
        break;
    }
    case kDoorbellRead: block.setU32(kValue, board.doorbell); ok(); break;
    // Setting adds bits to those already there: 0x1 and then 0x4 read back as 0x5.
    case kDoorbellSet: board.doorbell |= value; ok(); break;
    case kMuInboundPortRead: block.setU32(kValue, board.muInbound); ok(); break;
    case kMuInboundPortWrite: board.muInbound = value; ok(); break;
    case kMuOutboundPortRead: block.setU32(kValue, board.muOutbound); ok(); break;
    case kMuOutboundPortWrite: board.muOutbound = value; ok(); break;
    case kMuHostOutboundIndexRead: block.setU32(kValue, board.muHostOutboundIndex); ok(); break;
    case kMuHostOutboundIndexWrite: board.muHostOutboundIndex = value; ok(); break;
    case kDmaControl: {
        if (param >= kDmaChannels)
            return fail();
        // An abort takes the parked request off its channel and completes it with the aborted
        // status, which frees the channel for the next transfer. With nothing parked, or with
        // another command, the request still succeeds and changes nothing.
        if (value == kDmaCommandAbort && board.dmaPending[param]) {
            auto pending = std::move(board.dmaPending[param]);
            pending->complete(kStatusDmaAborted);
            log("dma abort " + board.name() + " channel " + std::to_string(param));
        }
        ok();
        break;
    }
    case kDmaStatus:
        if (param >= kDmaChannels)
            return fail();
        // The answer is in the status itself: in progress while a request is parked on the
        // channel, success otherwise, also for a channel that is not open.
        block.setStatus(board.dmaPending[param] ? kStatusDmaInProgress : kSuccess);
        break;
    case kDmaBlockChannelOpen:
    case kDmaSglChannelOpen:
        if (param >= kDmaChannels)
            return fail();
        // Block and scatter-gather channels share one flag per channel number, and opening an open
        // channel succeeds.
        board.channelOpen[param] = true;
        ok();
        break;
    case kDmaBlockChannelClose:
    case kDmaSglChannelClose:
        // A parked transfer has to be completed or aborted first; closing a channel that is not
        // open fails.
        if (param >= kDmaChannels || !board.channelOpen[param] || board.dmaPending[param])
            return fail();
        board.channelOpen[param] = false;
        ok();
        break;
    case kAbortAddrRead:
        block.setU32(kValue, 0);
        ok();
        break;
    default:
        // Interrupt attach and the DMA transfers also end here: they are accepted only through
        // requestAsync().
        fail();
        break;
    }
}

// Carries out one transfer and returns its final status; called with m_mutex held. The local side
// is either a mapped register window or the board's local memory. Data for a window is only
// collected in toModel, because the model may not be called under the lock; the caller passes it
// to deliver() afterwards.
uint32_t SimulatedBridgeDriver::runDma(BoardState& board, const RequestBlock& block,
                                       std::vector<WindowWrite>& toModel)
{
    const uint32_t pci = block.u32(8);
    const uint32_t local = block.u32(16);
    const uint32_t count = block.u32(24);
    const uint32_t flags = block.u32(32);
    // The whole host range is checked before anything is copied, so a failed transfer moves no
    // data.
    uint8_t* host = physicalToHost(pci, count);
    if (!host || count == 0)
        return kStatusFailed;
    // A local address inside a mapped window feeds that register.
    for (int bar = 0; bar < kBars; ++bar) {
        const uint32_t base = barAddress(board.index, bar);
        if (base && board.barMapped[bar] && local >= base && local - base < kBarRange[bar]) {
            // Register windows only take data; a transfer from the board out of one fails.
            if (flags & kDmaLocalToPci)
                return kStatusFailed;
            // All bytes go to the one register at the start address, like a FIFO: 64 bytes sent to
            // offset 0x10 append 64 bytes to that register's stream and leave offset 0x14 alone.
            auto& stream = m_registerStreams[local];
            stream.insert(stream.end(), host, host + count);
            toModel.push_back({board.index, bar, local - base, std::vector<uint8_t>(host, host + count)});
            return kSuccess;
        }
    }
    if (uint64_t(local) + count > board.local.size())
        return kStatusFailed;
    if (flags & kDmaLocalToPci)
        std::memcpy(host, board.local.data() + local, count);
    else
        std::memcpy(board.local.data() + local, host, count);
    return kSuccess;
}

// Decides under m_mutex what becomes of the request, but delivers the data and completes the
// request after releasing it. A request that is parked or queued returns uncompleted, and the
// shared pointer stored with the board keeps it alive.
void SimulatedBridgeDriver::requestAsync(DeviceId device, uint32_t code,
                                         std::shared_ptr<PendingRequest> request)
{
    if (!request)
        return;
    std::vector<WindowWrite> toModel;
    std::shared_ptr<IBoardModel> model;
    uint32_t completeWith = 0;
    bool completeNow = false;
    {
        std::lock_guard lock(m_mutex);
        ++m_requestCounts[code];
        BoardState* board = boardOf(device);
        // The block is copied under the request's own mutex. The order is m_mutex first, then the
        // request's mutex; taking them the other way round elsewhere could deadlock.
        RequestBlock copy;
        {
            std::lock_guard requestLock(request->mutex);
            copy = request->block;
        }
        if (!board) {
            completeNow = true;
            completeWith = kStatusFailed;
        } else if (code == kIntrAttach) {
            // Attaching the same request again while it waits keeps a single entry, so one
            // interrupt completes it once.
            auto& waits = board->interruptWaits;
            if (std::find(waits.begin(), waits.end(), request) == waits.end())
                waits.push_back(request);
            log("interrupt attach " + board->name());
        } else if (code == kDmaBlockTransfer || code == kDmaSglTransfer) {
            const uint32_t channel = copy.u32(kParam);
            // The channel has to be open and free. The range test comes first because it protects
            // the two array accesses.
            if (channel >= kDmaChannels || !board->channelOpen[channel] || board->dmaPending[channel]) {
                completeNow = true;
                completeWith = kStatusFailed;
            } else {
                switch (board->dma) {
                case DmaOutcome::eComplete:
                    completeNow = true;
                    completeWith = runDma(*board, copy, toModel);
                    break;
                case DmaOutcome::eMapFailure:
                case DmaOutcome::eError:
                    completeNow = true;
                    completeWith = kStatusFailed;
                    break;
                // Both outcomes park the request without moving data. They differ later:
                // completeLateDma() handles boards set to eLate, while under eTimeout the request
                // stays until it is aborted.
                case DmaOutcome::eTimeout:
                case DmaOutcome::eLate:
                    board->dmaPending[channel] = request;
                    break;
                }
            }
            log("dma " + board->name() + " channel " + std::to_string(channel) + " bytes " +
                std::to_string(copy.u32(24)) +
                (completeNow ? " status " + std::to_string(completeWith) : " pending"));
        } else {
            completeNow = true;
            completeWith = kStatusFailed;
        }
        // The copied pointer keeps the model alive during the calls below, even if setBoardModel()
        // replaces it meanwhile.
        model = m_model;
    }
    // The board sees the data before the caller sees the completion.
    deliver(toModel, model);
    if (completeNow)
        request->complete(completeWith);
}

// Runs and completes the parked transfers of all boards set to eLate, and returns how many were
// completed, including those that ended with a failed status. The data moves now, so the transfer
// takes the host memory as it is at this call, not as it was when requested.
int SimulatedBridgeDriver::completeLateDma()
{
    std::vector<std::pair<std::shared_ptr<PendingRequest>, uint32_t>> done;
    std::vector<WindowWrite> toModel;
    std::shared_ptr<IBoardModel> model;
    {
        std::lock_guard lock(m_mutex);
        for (auto& board : m_boards) {
            // The present outcome counts, not the one at parking time: a board switched from
            // eTimeout to eLate has its parked transfers completed here.
            if (board->dma != DmaOutcome::eLate)
                continue;
            for (auto& pending : board->dmaPending) {
                if (!pending)
                    continue;
                RequestBlock copy;
                {
                    std::lock_guard requestLock(pending->mutex);
                    copy = pending->block;
                }
                // Emptying the slot under the lock frees the channel before the caller is woken,
                // so a new transfer can start at once.
                done.emplace_back(std::move(pending), runDma(*board, copy, toModel));
                pending.reset();
            }
        }
        model = m_model;
    }
    deliver(toModel, model);
    for (auto& [request, status] : done)
        request->complete(status);
    return int(done.size());
}

// Completes the interrupt waits of one board with success. An index out of range does nothing, and
// an interrupt without waiters is not remembered for a later attach.
void SimulatedBridgeDriver::raiseInterrupt(int index)
{
    std::vector<std::shared_ptr<PendingRequest>> waits;
    {
        std::lock_guard lock(m_mutex);
        if (index < 0 || size_t(index) >= m_boards.size())
            return;
        // Taking the whole list makes every attach good for one interrupt. A caller that attaches
        // again when woken lands in the new, empty list and is not completed by this same
        // interrupt.
        waits.swap(m_boards[size_t(index)]->interruptWaits);
    }
    for (auto& wait : waits)
        wait->complete(kSuccess);
}

// Takes the exact handle from the map request; a handle plus an offset is not found. A size below
// the mapping's is accepted.
uint8_t* SimulatedBridgeDriver::hostMemory(uint32_t userAddress, uint32_t sizeBytes)
{
    std::lock_guard lock(m_mutex);
    auto it = m_userMaps.find(userAddress);
    if (it == m_userMaps.end() || sizeBytes > it->second.size)
        return nullptr;
    return it->second.host;
}

// Splits a mapped address into board, BAR and offset; called with m_mutex held. With that BAR
// mapped, 0x11200010 gives board 1, BAR 2, offset 0x10. An address in an unmapped BAR is not
// found, and the outputs then keep their values.
bool SimulatedBridgeDriver::locate(uint32_t address, int& boardIndex, int& barIndex, uint32_t& offset) const
{
    for (auto& board : m_boards)
        for (int bar = 0; bar < kBars; ++bar) {
            const uint32_t base = barAddress(board->index, bar);
            if (base && board->barMapped[bar] && address >= base && address - base < kBarRange[bar]) {
                boardIndex = board->index;
                barIndex = bar;
                offset = address - base;
                return true;
            }
        }
    return false;
}

// Called without m_mutex. Writes go out in the order they were collected; without a model they are
// dropped, though registerStream() still has the bytes.
void SimulatedBridgeDriver::deliver(std::vector<WindowWrite>& writes, const std::shared_ptr<IBoardModel>& model)
{
    if (model)
        for (auto& write : writes)
            model->dma(write.board, write.bar, write.offset, write.bytes);
}

// The model is asked first, without the lock, and may decline by returning false. The value last
// stored for this address then answers, or 0 if there is none.
uint32_t SimulatedBridgeDriver::readMapped(uint32_t address, unsigned widthBytes)
{
    int board = 0, bar = 0;
    uint32_t offset = 0;
    std::shared_ptr<IBoardModel> model;
    {
        std::lock_guard lock(m_mutex);
        if (!locate(address, board, bar, offset))
            return 0xFFFFFFFFu;
        model = m_model;
    }
    uint32_t value = 0;
    if (model && model->read(board, bar, offset, widthBytes, value))
        return value;
    std::lock_guard lock(m_mutex);
    // Keyed by the full mapped address and kept apart from the localRegisters that the register
    // requests use.
    auto it = m_registers.find(address);
    value = it == m_registers.end() ? 0 : it->second;
    return widthBytes == 2 ? value & 0xFFFF : value;
}

// Mirrors readMapped(): a write the model accepts is not stored here, so a later read depends on
// the model for its value.
void SimulatedBridgeDriver::writeMapped(uint32_t address, uint32_t value, unsigned widthBytes)
{
    int board = 0, bar = 0;
    uint32_t offset = 0;
    std::shared_ptr<IBoardModel> model;
    {
        std::lock_guard lock(m_mutex);
        if (!locate(address, board, bar, offset))
            return;
        model = m_model;
    }
    if (model && model->write(board, bar, offset, widthBytes, value))
        return;
    std::lock_guard lock(m_mutex);
    // The entry is replaced as a whole: writing 0x1234 with width 2 over 0xAABBCCDD leaves
    // 0x00001234 for a 4-byte read.
    m_registers[address] = widthBytes == 2 ? value & 0xFFFF : value;
}

// Applies to transfers requested from now on; for those already parked it decides whether
// completeLateDma() picks them up.
void SimulatedBridgeDriver::setDmaOutcome(int board, DmaOutcome outcome)
{
    std::lock_guard lock(m_mutex);
    if (board >= 0 && size_t(board) < m_boards.size())
        m_boards[size_t(board)]->dma = outcome;
}

void SimulatedBridgeDriver::failBarMap(int board, int bar)
{
    std::lock_guard lock(m_mutex);
    // Marks only the next map request of this BAR to fail; indexes out of range are ignored.
    if (board >= 0 && size_t(board) < m_boards.size() && bar >= 0 && bar < kBars)
        m_boards[size_t(board)]->barMapFails[bar] = true;
}

// Takes the mapped address, as from barAddress() plus an offset, and returns the bytes of all DMA
// transfers to it so far, joined in order. Single writes through writeMapped() are not part of it.
std::vector<uint8_t> SimulatedBridgeDriver::registerStream(uint32_t address) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_registerStreams.find(address);
    return it == m_registerStreams.end() ? std::vector<uint8_t>{} : it->second;
}

// Returns a copy taken under the lock, so later transfers do not change it; empty for an unknown
// board.
std::vector<uint8_t> SimulatedBridgeDriver::localMemory(int board) const
{
    std::lock_guard lock(m_mutex);
    const BoardState* state = boardAt(board);
    return state ? state->local : std::vector<uint8_t>{};
}

int SimulatedBridgeDriver::requestCount(uint32_t code) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_requestCounts.find(code);
    return it == m_requestCounts.end() ? 0 : it->second;
}

int SimulatedBridgeDriver::openDevices() const
{
    std::lock_guard lock(m_mutex);
    return int(m_open.size());
}

std::vector<std::string> SimulatedBridgeDriver::trace() const
{
    std::lock_guard lock(m_mutex);
    return m_trace;
}

void SimulatedBridgeDriver::setBoardModel(std::shared_ptr<IBoardModel> model)
{
    std::lock_guard lock(m_mutex);
    // Calls that already copied the old model finish with it; later ones use the new one. Null
    // leaves register access to the stored values alone.
    m_model = std::move(model);
}

} // namespace oxp::plx
