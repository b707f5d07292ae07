// The DSP board layer: drives the wavelet decoder boards, four DSPs each,
// behind a PCI 9054 bridge (the PCI method, over the bridge functions and
// the mapped register windows) or reached through host I/O ports (the
// port-I/O method, firmware "adsp601.exe"). It finds up to three boards,
// boots a DSP from a firmware text, and hands it one picture at a time
// through a mailbox in the DSP's data memory and a ring of six entries.
//
// One CDspBoard holds the layer's state. The Dsp*/Pio* functions use the
// process-wide instance; tests make their own. Everything runs on one
// thread (the wavelet board thread); the layer has no locks. Every wait for
// the DSP is bounded and sleeps through an injectable clock.
#pragma once

#include "boards/PlxApi.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oxp::plx {
class IPortSpace;
}

namespace ox::boards {

// Mailbox words in the DSP's data memory.
enum DspMailbox : uint16_t {
    kMailCommand = 0x7FDF,
    kMailHandshake = 0x7FDE,
    kMailStatus = 0x7FD0,
    kMailStatus2 = 0x7FD1,
    kMailBlockStatus = 0x7FDD,
    kMailBlockSum = 0x7DE6,
    kMailRing = 0x7DE7,
    kMailSlotBase = 0x7DE8,     // + ring entry
    kMailRingLength4 = 0x7DF0,  // + ring entry: length / 4
    kMailRingLength2 = 0x7DF8,  // + ring entry: length / 2
    kMailFieldBit = 0x7DE2,
    kMailLength4 = 0x7FD8,
    kMailLength2 = 0x7FDB,
    kMailZero1 = 0x7FD9,
    kMailZero2 = 0x7FDA,
    kMailDspNumber = 0x7FCF,
    kMailFlag1 = 0x7FB0,
    kMailFlag2 = 0x7FB1,
    kMailBeforeReset = 0x7FBE,
    kMailState = 0x7FD6,
    kMailMarkerC0 = 0x7FC0,
    kMailMarkerC1 = 0x7FC1,
};

// A firmware text: "@PA" program sections of 24-bit words, "@DA" data
// sections of 16-bit words, each with a hexadecimal start address on the
// next line and one word a line, up to a line holding "#". Lines are read
// as the board tools wrote them: at most 11 characters a read.
struct FirmwareSection {
    bool program = true;
    uint16_t start = 0;
    std::vector<uint32_t> words;
};
std::vector<FirmwareSection> parseFirmwareText(std::string_view text);

// Sleeps of the layer; tests count them instead of sleeping.
class IBoardClock {
public:
    virtual ~IBoardClock() = default;
    virtual void sleepMs(unsigned ms) = 0;
};

class CDspBoard {
public:
    static constexpr int kMaxDsp = 11;
    static constexpr size_t kStagingBytes = 65536;
    static constexpr size_t kMaxPictureBytes = 65535;
    static constexpr size_t kBlockWords = 8192;
    static constexpr int kBootTries = 11;
    static constexpr int kBlockAttempts = 10;  // failures before a recovery
    static constexpr int kWaitReads = 10;      // reads of a command word before giving up
    static constexpr unsigned kWaitPauseMs = 10;
    static constexpr uint16_t kDefaultPortBase = 0x2100;

    // Null clock: real sleeps; null ports: the program's port space.
    explicit CDspBoard(IBoardClock* clock = nullptr, oxp::plx::IPortSpace* ports = nullptr);
    ~CDspBoard();
    CDspBoard(const CDspBoard&) = delete;
    CDspBoard& operator=(const CDspBoard&) = delete;

    // --- the layer's interface -------------------------------------------
    int BoardInit();
    int LoadFirmware(int n, int portBase);
    int SendFirstPicture(int n, const uint8_t* data, int length);
    int SendPicture(int n, const uint8_t* data, int length);
    int BoardRelease();
    int IsPresent(int n) const;

    // --- PCI method internals ---------------------------------------------
    bool ProbePciBoards();
    int BootFirmware(int n, const std::string& path);
    int ParseFirmwareFile(int n, const std::string& path);
    int TransferBlock(int n, size_t words, const uint8_t* source, uint16_t slot);
    void RecoverBoard(int n);
    // Reads the background picture into `buffer` (at most 65535 bytes);
    // false when no file can be read. `length` is the bytes read.
    bool LoadBackgroundFile(std::vector<uint8_t>& buffer, size_t& length);
    static uint16_t Checksum(const uint8_t* words, size_t count);
    void WriteData(int n, size_t count, const uint16_t* source, uint16_t address);
    void ReadData(int n, size_t count, uint16_t* target, uint16_t address);
    void WriteMemoryWord(int n, uint16_t space, uint16_t address, uint32_t value);
    uint16_t ReadWord(int n, uint16_t address);
    void ResetPulse(int n);

    // --- port-I/O method ---------------------------------------------------
    int PioSetPorts(int n, uint16_t base);
    int PioWriteData(int n, size_t count, const uint16_t* source, uint16_t address);
    int PioReadData(int n, size_t count, uint16_t* target, uint16_t address);
    int PioWriteMemoryWord(int n, uint16_t space, uint16_t address, uint32_t value);
    int PioResetDsp(int n);
    int PioLoadFirmware(int n, int portBase);
    int PioBootFirmware(int n, const std::string& path);
    int PioParseFirmwareFile(int n, const std::string& path);
    int PioSendFirstPicture(int n, const uint8_t* data, int length);
    int PioSendPicture(int n, const uint8_t* data, int length);
    int PioSelectBank(int n, int bank);
    int PioQueryReady(int n);
    int PioSync(int n);
    int PioTransferPicture(int n, const uint8_t* data, size_t length);
    int PioReadCommand(int n);

    bool portIoSelected() const { return m_portIo; }
    uint16_t portBase(int n) const { return n >= 0 && n < 16 ? m_portBases[n] : 0; }
    // How many 1 KB pieces the last port-I/O picture took.
    int lastPieceCount() const { return m_lastPieces; }
    const std::string& firmwarePath() const { return m_firmwarePath; }
    // The probe's open attempts as (board, device id), in order.
    const std::vector<std::pair<int, uint16_t>>& probeAttempts() const { return m_probeAttempts; }
    // Boot tries reported ("command = ... loops = ..."), and recoveries made.
    int bootLines() const { return m_bootLines; }
    int recoveries() const { return m_recoveries; }

private:
    struct Ports {
        uint16_t data = 0, address = 0, reset = 0, enable = 0;
    };
    void sleepMs(unsigned ms);
    oxp::plx::IPortSpace& ports();
    uint32_t dspRegister(int n, uint32_t offset) const;
    PlxHandle deviceOf(int n) const;
    bool openBoard(int board);
    // Sends the staging area's four blocks; a block that fails more than
    // blockLimit times ends a first picture (0) or recovers the board.
    int sendBlocks(int n, uint16_t slotBase, int blockLimit, bool firstPicture);
    void writeLengthWords(int n, size_t length, bool pio);
    template <class WriteWord>
    void loadFirmwareSections(const std::vector<FirmwareSection>& sections, WriteWord writeWord);
    // Reads and loads a firmware file; -1 when it cannot be read.
    template <class WriteWord>
    int loadFirmwareFile(const std::string& path, WriteWord writeWord);
    bool pioWaitChange(int n, uint16_t written);
    void pioWriteWord(int n, uint16_t address, uint16_t value);
    uint16_t pioReadWord(int n, uint16_t address);

    IBoardClock* m_clock;
    oxp::plx::IPortSpace* m_ports;
    bool m_portIo = false;
    PlxDeviceLocation m_locations[3]{};
    PlxHandle m_devices[3] = {};
    bool m_boardFound[3] = {};
    uint32_t m_bar2[3] = {};
    uint32_t m_commonPhysical = 0;
    uint8_t* m_common = nullptr;
    uint32_t m_commonSize = 0;
    std::vector<uint8_t> m_staging = std::vector<uint8_t>(kStagingBytes, 0);
    uint16_t m_ring = 0;
    uint16_t m_slotBase = 0;
    std::string m_firmwarePath;
    Ports m_portTable[16];
    uint16_t m_portBases[16] = {};
    int m_lastPieces = 0;
    std::vector<std::pair<int, uint16_t>> m_probeAttempts;
    int m_bootLines = 0;
    int m_recoveries = 0;
};

// The process-wide layer.
CDspBoard& dspBoard();

} // namespace ox::boards

// The layer's functions over the process-wide instance.
int DspBoardInit();
int DspLoadFirmware(int n, int portBase);
int DspSendFirstPicture(int n, const uint8_t* data, int length);
int DspSendPicture(int n, const uint8_t* data, int length);
int DspBoardRelease();
int DspIsPresent(int n);
