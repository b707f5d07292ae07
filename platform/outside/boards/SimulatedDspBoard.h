// A simulated wavelet decoder board: four DSPs per board, reached through
// the register windows of BAR 2 (as a board model of the simulated bridge
// driver) or through host I/O ports (as a port space).
//
// Per DSP: 16K words of program memory (24-bit words, two accesses each)
// and 16K words of data memory (bit 14 of an address selects it); the
// address register advances after each word. A reset pulse restarts the DSP;
// writing program word 0 starts the loaded program, and when that is the
// test firmware the DSP answers the boot handshake (0x5555 to 0x7FDE, 0 to
// 0x7FDF). Blocks arrive by DMA after a 0x17nn command: the DSP stores them
// in slot nn, puts their sum in 0x7DE6 and its status in 0x7FDD, and clears
// the command. Writing the ring index 0x7DE7 assembles a picture from the
// four slots of that ring entry. Over ports, pictures arrive as 1 KB pieces
// through the window at 0x6000, announced by 0x12xx commands.
// Knobs make the DSP misbehave the ways the host must survive.
#pragma once

#include "platform/outside/boards/PortSpace.h"
#include "platform/outside/boards/SimulatedBridgeDriver.h"

#include <array>
#include <mutex>
#include <string>
#include <vector>

namespace oxp::plx {

class SimulatedDspBoard final : public IBoardModel, public IPortSpace {
public:
    static constexpr int kDspsPerBoard = 4;
    static constexpr int kMaxDsps = 16;
    static constexpr uint32_t kWindowStride = 64; // DSP n's registers in BAR 2
    static constexpr uint16_t kSelectPortBase = 0x8000;
    static constexpr uint16_t kSelectPortStride = 0x800;

    struct Picture {
        std::vector<uint8_t> bytes; // what the DSP received for it
        uint16_t lengthHalf = 0;    // the host's length / 2 word
        int ring = -1;              // ring entry (DMA pictures)
        uint16_t markerC0 = 0;      // 0x7FC0 and 0x7FC1 (port pictures)
        uint16_t markerC1 = 0;
    };

    // The firmware text the simulated DSPs recognise, and its program image.
    static std::string testFirmwareText();

    SimulatedDspBoard();

    // IBoardModel
    bool read(int board, int bar, uint32_t offset, unsigned widthBytes, uint32_t& value) override;
    bool write(int board, int bar, uint32_t offset, unsigned widthBytes, uint32_t value) override;
    void dma(int board, int bar, uint32_t offset, std::span<const uint8_t> bytes) override;
    // IPortSpace
    bool out8(uint16_t port, uint8_t value) override;
    bool out16(uint16_t port, uint16_t value) override;
    bool in16(uint16_t port, uint16_t& value) override;

    // --- knobs ---------------------------------------------------------------
    void setMuteFirmware(bool mute);
    // The next `boots` boots leave status 11 in 0x7FD0.
    void setStatus11Boots(int boots);
    // Commands are cleared only after this many reads of 0x7FDF (-1: never).
    void setCommandClearDelay(int reads);
    // The next `blocks` blocks report a wrong sum / a non-zero status.
    void setWrongSums(int blocks);
    void setBadStatus(int blocks);
    // The DSP's ring index reads this once (a corrupt value).
    void corruptRingIndex(uint16_t value);
    // The state word 0x7FD6 of the port method.
    void setStateWord(uint16_t state);

    // --- what happened -------------------------------------------------------
    std::vector<Picture> pictures(int dsp) const;
    int boots(int dsp) const;
    int resets(int dsp) const;
    int blocks(int dsp) const;
    uint16_t dataWord(int dsp, uint16_t address) const;
    uint32_t programWord(int dsp, uint16_t address) const;
    // Commands written to 0x7FDF, in order.
    std::vector<uint16_t> commands(int dsp) const;
    // Writes to the select port of a DSP (port method).
    std::vector<uint8_t> selects(int dsp) const;

private:
    struct Dsp {
        std::vector<uint32_t> program = std::vector<uint32_t>(0x4000, 0);
        std::vector<uint16_t> data = std::vector<uint16_t>(0x4000, 0);
        uint16_t address = 0;
        bool programHigh = true; // next program access is the upper 16 bits
        uint32_t programLatch = 0;
        int resetLevel = 1;
        int boots = 0;
        int resets = 0;
        int blocks = 0;
        int pendingSlot = -1;
        int commandReads = 0;
        bool commandPending = false;
        std::vector<std::vector<uint8_t>> slots = std::vector<std::vector<uint8_t>>(32);
        std::vector<Picture> pictures;
        std::vector<uint16_t> commands;
        std::vector<uint8_t> selects;
        std::vector<uint8_t> pieces; // port method: pieces of the picture being sent
        uint16_t portBase = 0;
    };

    // How a word arrives: a single register access, part of a 32-bit run,
    // or through a port.
    enum class Access { eRegister, eBulk, ePort };

    Dsp* dspAt(int index);
    // A value of one DSP under the lock; T{} for a number out of range.
    template <class T, class Get>
    T query(int dsp, Get get) const;
    void writeWord(Dsp& dsp, uint16_t value, Access access);
    uint16_t readWord(Dsp& dsp);
    void writeData(Dsp& dsp, uint16_t index, uint16_t value, Access access);
    void reset(Dsp& dsp);
    void startProgram(Dsp& dsp);
    void clearCommand(Dsp& dsp);
    // Port method: which DSP a port belongs to and which of its four ports.
    Dsp* portOwner(uint16_t port, int& which);

    mutable std::mutex m_mutex; // guards everything below
    std::array<Dsp, kMaxDsps> m_dsps;
    bool m_mute = false;
    int m_status11Boots = 0;
    int m_clearDelay = 0;
    int m_wrongSums = 0;
    int m_badStatus = 0;
    int m_corruptRing = -1;
    uint16_t m_state = 0;
};

} // namespace oxp::plx
