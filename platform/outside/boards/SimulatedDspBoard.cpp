/*
 * Models the DSPs behind a simulated bridge's BAR 2 and I/O ports, so that loading firmware,
 * sending mailbox commands and transferring picture blocks can be tested without hardware. Both
 * access routes end in writeWord and readWord, which move an auto-incrementing address through
 * program or data memory. Writing program word 0 may boot the firmware, and writing certain data
 * words acts as a command. A block transfer needs an earlier slot command, and finished pictures
 * are collected for the tests to inspect. One mutex guards the DSPs and the fault settings,
 * because the bridge driver calls in outside its own lock.
 */
#include "platform/outside/boards/SimulatedDspBoard.h"

#include <cstdio>
#include <iterator>

namespace oxp::plx {

namespace {
// Data-memory indices of the mailbox words (an address's low 14 bits).
constexpr uint16_t kIndexMask = 0x3FFF;
// Bit 14 of an address selects data memory and the low 14 bits are the index, so 0x7FDF means data
// index 0x3FDF.
constexpr uint16_t kDataSpace = 0x4000;
constexpr uint16_t kCommand = 0x7FDF & kIndexMask;
constexpr uint16_t kHandshake = 0x7FDE & kIndexMask;
constexpr uint16_t kStatus = 0x7FD0 & kIndexMask;
constexpr uint16_t kBlockStatus = 0x7FDD & kIndexMask;
constexpr uint16_t kSum = 0x7DE6 & kIndexMask;
constexpr uint16_t kRing = 0x7DE7 & kIndexMask;
constexpr uint16_t kSlotBase = 0x7DE8 & kIndexMask;
constexpr uint16_t kRingLengthHalf = 0x7DF8 & kIndexMask;
constexpr uint16_t kStateWord = 0x7FD6 & kIndexMask;
constexpr uint16_t kMarkerC0 = 0x7FC0 & kIndexMask;
constexpr uint16_t kMarkerC1 = 0x7FC1 & kIndexMask;
constexpr uint16_t kLengthHalf = 0x7FDB & kIndexMask;
constexpr uint16_t kWindow = 0x6000 & kIndexMask;
constexpr uint16_t kWindowWords = 512;
constexpr uint16_t kHandshakeBoot = 0x5555;
constexpr uint16_t kHandshakeReady = 0x20;
constexpr int kRingEntries = 6;

// Registers of a DSP in its 64-byte window of BAR 2.
constexpr uint32_t kDataRegister = 0;
constexpr uint32_t kAddressRegister = 4;
constexpr uint32_t kBlockDataRegister = 8;
constexpr uint32_t kResetRegister = 12;

// The test firmware's program: address 0 and a few words after it.
constexpr uint32_t kFirmwareWords[] = {0x0A1B2C, 0x123456, 0xABCDEF, 0x00FF00, 0x777777};
// These words are loaded but not checked at boot; startProgram compares program words alone.
constexpr uint16_t kFirmwareData[] = {0x0102, 0x0304};
constexpr uint16_t kFirmwareDataStart = 0x1000;

// Commands that are acknowledged as soon as they are written, unlike 0x17xx, which waits for its
// block.
bool isPortCommand(uint16_t command)
{
    return (command & 0xFF00) == 0x2F00 || command == 0x1104 || (command & 0xFF00) == 0x1200;
}
} // namespace

// Builds the text form of the firmware: a program section with six hex digits per word, then a
// data section with four, each starting with its address and ending with "#". It uses the same
// tables as startProgram, so the loaded image and the boot check can't drift apart.
std::string SimulatedDspBoard::testFirmwareText()
{
    char line[16];
    std::string text = "; test firmware\n@PA\n0000\n";
    for (uint32_t word : kFirmwareWords) {
        std::snprintf(line, sizeof line, "%06X\n", word);
        text += line;
    }
    text += "#\n@DA\n";
    std::snprintf(line, sizeof line, "%04X\n", kFirmwareDataStart);
    text += line;
    for (uint16_t word : kFirmwareData) {
        std::snprintf(line, sizeof line, "%04X\n", word);
        text += line;
    }
    text += "#\n";
    return text;
}

SimulatedDspBoard::SimulatedDspBoard() = default;

// Null for an index out of range; callers turn that into a refused access.
SimulatedDspBoard::Dsp* SimulatedDspBoard::dspAt(int index)
{
    return index >= 0 && index < kMaxDsps ? &m_dsps[size_t(index)] : nullptr;
}

// Memory, the address and collected pieces survive a reset. Only the half-written program word,
// the awaited block and the pending acknowledgement are dropped.
void SimulatedDspBoard::reset(Dsp& dsp)
{
    ++dsp.resets;
    dsp.programHigh = true;
    dsp.pendingSlot = -1;
    dsp.commandPending = false;
}

// Runs when program word 0 is written, so the other firmware words must already be in memory by
// then. A mismatch leaves the DSP silent: no handshake and no boot counted.
void SimulatedDspBoard::startProgram(Dsp& dsp)
{
    if (m_mute)
        return;
    for (size_t i = 0; i < std::size(kFirmwareWords); ++i)
        if (dsp.program[i] != kFirmwareWords[i])
            return;
    ++dsp.boots;
    dsp.data[kHandshake] = kHandshakeBoot;
    dsp.data[kCommand] = 0;
    dsp.data[kStatus] = m_status11Boots > 0 ? 11 : 0;
    if (m_status11Boots > 0)
        --m_status11Boots;
    // The firmware lays its ring entries over the 32 block slots.
    for (int r = 0; r < kRingEntries; ++r)
        dsp.data[kSlotBase + r] = uint16_t(r * 6);
}

// Arms the acknowledgement and leaves the command word as it is; readWord zeroes it later, after
// the configured number of reads.
void SimulatedDspBoard::clearCommand(Dsp& dsp)
{
    dsp.commandPending = true;
    dsp.commandReads = 0;
}

// Stores a data word and acts on it if it is a mailbox word. The access kind matters: bulk writes
// are stored and nothing more, and a ring write shows a picture only when it comes through the
// register window.
void SimulatedDspBoard::writeData(Dsp& dsp, uint16_t index, uint16_t value, Access access)
{
    dsp.data[index] = value;
    // Runs of words (memory clears, pictures) carry no mailbox meaning.
    if (access == Access::eBulk)
        return;
    if (index == kCommand) {
        dsp.commands.push_back(value);
        dsp.commandPending = false;
        // The low five bits name the slot for the next block. The command stays unacknowledged
        // until dma() delivers that block.
        if ((value & 0xFF00) == 0x1700) {
            dsp.pendingSlot = value & 0x1F;
        } else if (value == 0xF000) {
            clearCommand(dsp);
        } else if (isPortCommand(value)) {
            // Sets the ready bit without losing the boot pattern: 0x5555 becomes 0x5575.
            if (value == 0x2F08)
                dsp.data[kHandshake] |= kHandshakeReady;
            if ((value & 0xFF00) == 0x1200) {
                // Each 0x12xx command appends the whole window, low byte first, which adds 1024
                // bytes to the picture being built.
                for (uint16_t i = 0; i < kWindowWords; ++i) {
                    const uint16_t word = dsp.data[uint16_t(kWindow + i)];
                    dsp.pieces.push_back(uint8_t(word));
                    dsp.pieces.push_back(uint8_t(word >> 8));
                }
            }
            // Closes the picture built from the window pieces, taking its length and markers from
            // data memory as they stand now, so those must be written before this command. With no
            // pieces collected, nothing is recorded.
            clearCommand(dsp);
        } else if ((value == 0x1102 || value == 0x1100) && !dsp.pieces.empty()) {
            Picture picture;
            picture.bytes = std::move(dsp.pieces);
            picture.lengthHalf = dsp.data[kLengthHalf];
            picture.markerC0 = dsp.data[kMarkerC0];
            picture.markerC1 = dsp.data[kMarkerC1];
            dsp.pictures.push_back(std::move(picture));
            // A moved-from vector has no guaranteed contents, so it is emptied explicitly before
            // the next picture.
            dsp.pieces.clear();
        }
    } else if (index == kRing && access == Access::eRegister && value < kRingEntries) {
        Picture picture;
        picture.ring = value;
        picture.lengthHalf = dsp.data[uint16_t(kRingLengthHalf + value)];
        const uint16_t base = dsp.data[uint16_t(kSlotBase + value)];
        // A picture is four consecutive slots, wrapping at 32: base 30 takes slots 30, 31, 0 and
        // 1.
        for (int k = 0; k < 4; ++k) {
            const auto& slot = dsp.slots[size_t((base + k) & 0x1F)];
            picture.bytes.insert(picture.bytes.end(), slot.begin(), slot.end());
        }
        dsp.pictures.push_back(std::move(picture));
    }
}

// A data word takes one write. A program word takes two, the upper 16 bits and then the low 8, so
// 0x0A1B2C arrives as 0x0A1B and 0x2C. The address moves on only after the second half.
void SimulatedDspBoard::writeWord(Dsp& dsp, uint16_t value, Access access)
{
    const uint16_t index = dsp.address & kIndexMask;
    if (dsp.address & kDataSpace) {
        writeData(dsp, index, value, access);
        // The increment wraps inside data memory: 0x7FFF is followed by 0x4000, not by a program
        // address.
        dsp.address = uint16_t(kDataSpace | ((index + 1) & kIndexMask));
        return;
    }
    if (dsp.programHigh) {
        dsp.programLatch = uint32_t(value) << 8;
        dsp.programHigh = false;
        return;
    }
    dsp.program[index] = dsp.programLatch | (value & 0xFF);
    dsp.programHigh = true;
    dsp.address = uint16_t((index + 1) & kIndexMask);
    if (index == 0)
        startProgram(dsp);
}

// Reading has side effects: it advances the address, may acknowledge a command and uses up a ring
// corruption. In program space each read returns the upper 16 bits of a word and moves to the next
// one, so the low byte isn't visible here.
uint16_t SimulatedDspBoard::readWord(Dsp& dsp)
{
    const uint16_t index = dsp.address & kIndexMask;
    uint16_t value = 0;
    if (dsp.address & kDataSpace) {
        // With a delay of 2, two reads still return the command and the third returns 0. A
        // negative delay leaves the command standing.
        if (index == kCommand && dsp.commandPending && m_clearDelay >= 0 &&
            dsp.commandReads++ >= m_clearDelay) {
            dsp.data[kCommand] = 0;
            dsp.commandPending = false;
        }
        if (index == kRing && m_corruptRing >= 0) {
            value = uint16_t(m_corruptRing);
            m_corruptRing = -1;
        } else if (index == kStateWord) {
            value = m_state;
        } else {
            value = dsp.data[index];
        }
        dsp.address = uint16_t(kDataSpace | ((index + 1) & kIndexMask));
    } else {
        value = uint16_t(dsp.program[index] >> 8);
        dsp.address = uint16_t((index + 1) & kIndexMask);
    }
    return value;
}

bool SimulatedDspBoard::read(int board, int bar, uint32_t offset, unsigned widthBytes, uint32_t& value)
{
    if (bar != 2)
        return false;
    std::lock_guard lock(m_mutex);
    Dsp* dsp = dspAt(board * kDspsPerBoard + int(offset / kWindowStride));
    if (!dsp || offset % kWindowStride != kDataRegister)
        return false;
    value = readWord(*dsp);
    // A 32-bit read is two successive words, the lower address in the low half.
    if (widthBytes == 4)
        value |= uint32_t(readWord(*dsp)) << 16;
    return true;
}

bool SimulatedDspBoard::write(int board, int bar, uint32_t offset, unsigned widthBytes, uint32_t value)
{
    if (bar != 2)
        return false;
    std::lock_guard lock(m_mutex);
    Dsp* dsp = dspAt(board * kDspsPerBoard + int(offset / kWindowStride));
    if (!dsp)
        return false;
    switch (offset % kWindowStride) {
    case kDataRegister:
        // A 32-bit write is two words, low half first, and counts as bulk, so it can't trigger a
        // mailbox command even when it passes over the command word.
        if (widthBytes == 4) {
            writeWord(*dsp, uint16_t(value), Access::eBulk);
            writeWord(*dsp, uint16_t(value >> 16), Access::eBulk);
        } else {
            writeWord(*dsp, uint16_t(value), Access::eRegister);
        }
        return true;
    // Setting the address also abandons a half-written program word, so the next write is taken as
    // an upper half.
    case kAddressRegister:
        dsp->address = uint16_t(value);
        dsp->programHigh = true;
        return true;
    case kResetRegister: {
        // Only a change from 0 to nonzero resets; holding the level high does not repeat it. The
        // reset port in out8 shares this level.
        const int level = value ? 1 : 0;
        if (level && !dsp->resetLevel)
            reset(*dsp);
        dsp->resetLevel = level;
        return true;
    }
    default:
        return false;
    }
}

// Accepts a block for the slot named by the last 0x17xx command; without one the bytes are
// dropped. Sum and status are stored before the acknowledgement is armed, so a caller that sees
// the command word cleared finds both ready.
void SimulatedDspBoard::dma(int board, int bar, uint32_t offset, std::span<const uint8_t> bytes)
{
    if (bar != 2 || offset % kWindowStride != kBlockDataRegister)
        return;
    std::lock_guard lock(m_mutex);
    Dsp* dsp = dspAt(board * kDspsPerBoard + int(offset / kWindowStride));
    if (!dsp || dsp->pendingSlot < 0)
        return;
    dsp->slots[size_t(dsp->pendingSlot)].assign(bytes.begin(), bytes.end());
    // The sum adds little-endian 16-bit words modulo 65536 and ignores an odd last byte: 01 02 03
    // 04 gives 0x0201 + 0x0403 = 0x0604.
    uint16_t sum = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        sum = uint16_t(sum + (bytes[i] | bytes[i + 1] << 8));
    if (m_wrongSums > 0) {
        --m_wrongSums;
        ++sum;
    }
    dsp->data[kSum] = sum;
    dsp->data[kBlockStatus] = m_badStatus > 0 ? 1 : 0;
    if (m_badStatus > 0)
        --m_badStatus;
    ++dsp->blocks;
    // Each block needs its own slot command.
    dsp->pendingSlot = -1;
    clearCommand(*dsp);
}

// Finds the DSP whose port range holds this port. Ports lie at even offsets, so base + 4 gives
// which = 2. A base of 0 means no range is assigned, and `which` is left alone when nothing
// matches.
SimulatedDspBoard::Dsp* SimulatedDspBoard::portOwner(uint16_t port, int& which)
{
    for (auto& dsp : m_dsps) {
        if (dsp.portBase && port >= dsp.portBase && port < dsp.portBase + 8 && (port - dsp.portBase) % 2 == 0) {
            which = (port - dsp.portBase) / 2;
            return &dsp;
        }
    }
    return nullptr;
}

bool SimulatedDspBoard::out8(uint16_t port, uint8_t value)
{
    std::lock_guard lock(m_mutex);
    if (port >= kSelectPortBase && (port - kSelectPortBase) % kSelectPortStride == 0) {
        Dsp* dsp = dspAt((port - kSelectPortBase) / kSelectPortStride);
        if (!dsp)
            return false;
        dsp->selects.push_back(value);
        // The selected value becomes the high byte of the port base: 0x03 puts the DSP's ports at
        // 0x0300 to 0x0306. Until this is done its ports answer nothing.
        dsp->portBase = uint16_t(value << 8);
        return true;
    }
    int which = 0;
    Dsp* dsp = portOwner(port, which);
    if (!dsp)
        return false;
    if (which == 2) { // reset port: a rising level restarts the DSP
        const int level = value ? 1 : 0;
        if (level && !dsp->resetLevel)
            reset(*dsp);
        dsp->resetLevel = level;
    }
    // The fourth port accepts a byte without effect; the data and address ports refuse bytes
    // because they take 16-bit writes.
    return which == 2 || which == 3;
}

bool SimulatedDspBoard::out16(uint16_t port, uint16_t value)
{
    std::lock_guard lock(m_mutex);
    int which = 0;
    Dsp* dsp = portOwner(port, which);
    if (!dsp)
        return false;
    if (which == 0) {
        // Port writes can issue commands but do not trigger ring pictures.
        writeWord(*dsp, value, Access::ePort);
    } else if (which == 1) {
        dsp->address = value;
        dsp->programHigh = true;
    } else {
        return false;
    }
    return true;
}

bool SimulatedDspBoard::in16(uint16_t port, uint16_t& value)
{
    std::lock_guard lock(m_mutex);
    int which = 0;
    Dsp* dsp = portOwner(port, which);
    // Set first, so a refused read still yields 0.
    value = 0;
    if (!dsp || which != 0)
        return false;
    value = readWord(*dsp);
    return true;
}

void SimulatedDspBoard::setMuteFirmware(bool mute)
{
    std::lock_guard lock(m_mutex);
    m_mute = mute;
}

void SimulatedDspBoard::setStatus11Boots(int boots)
{
    std::lock_guard lock(m_mutex);
    m_status11Boots = boots;
}

void SimulatedDspBoard::setCommandClearDelay(int reads)
{
    std::lock_guard lock(m_mutex);
    m_clearDelay = reads;
}

// The count is shared by all DSPs and drops by one with each accepted block, whichever DSP
// receives it.
void SimulatedDspBoard::setWrongSums(int blocks)
{
    std::lock_guard lock(m_mutex);
    m_wrongSums = blocks;
}

void SimulatedDspBoard::setBadStatus(int blocks)
{
    std::lock_guard lock(m_mutex);
    m_badStatus = blocks;
}

void SimulatedDspBoard::corruptRingIndex(uint16_t value)
{
    std::lock_guard lock(m_mutex);
    m_corruptRing = value;
}

void SimulatedDspBoard::setStateWord(uint16_t state)
{
    std::lock_guard lock(m_mutex);
    m_state = state;
}

// Runs `get` under the lock and returns its result by value, so tests hold a copy that later
// traffic can't change. An index out of range gives an empty or zero result. `get` must not call a
// locking method of this class.
template <class T, class Get>
T SimulatedDspBoard::query(int dsp, Get get) const
{
    std::lock_guard lock(m_mutex);
    return dsp >= 0 && dsp < kMaxDsps ? get(m_dsps[size_t(dsp)]) : T{};
}

std::vector<SimulatedDspBoard::Picture> SimulatedDspBoard::pictures(int dsp) const
{
    return query<std::vector<Picture>>(dsp, [](const Dsp& d) { return d.pictures; });
}

int SimulatedDspBoard::boots(int dsp) const
{
    return query<int>(dsp, [](const Dsp& d) { return d.boots; });
}

int SimulatedDspBoard::resets(int dsp) const
{
    return query<int>(dsp, [](const Dsp& d) { return d.resets; });
}

int SimulatedDspBoard::blocks(int dsp) const
{
    return query<int>(dsp, [](const Dsp& d) { return d.blocks; });
}

// Looks at stored memory directly, without moving the address or acknowledging a command. A state
// set by setStateWord doesn't show here, since readWord substitutes it only on a bus read.
uint16_t SimulatedDspBoard::dataWord(int dsp, uint16_t address) const
{
    return query<uint16_t>(dsp, [&](const Dsp& d) { return d.data[address & kIndexMask]; });
}

uint32_t SimulatedDspBoard::programWord(int dsp, uint16_t address) const
{
    return query<uint32_t>(dsp, [&](const Dsp& d) { return d.program[address & kIndexMask]; });
}

std::vector<uint16_t> SimulatedDspBoard::commands(int dsp) const
{
    return query<std::vector<uint16_t>>(dsp, [](const Dsp& d) { return d.commands; });
}

std::vector<uint8_t> SimulatedDspBoard::selects(int dsp) const
{
    return query<std::vector<uint8_t>>(dsp, [](const Dsp& d) { return d.selects; });
}

} // namespace oxp::plx
