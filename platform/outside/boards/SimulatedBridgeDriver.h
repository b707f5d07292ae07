// A simulated PCI bridge driver with up to a few boards, so every path of the
// bridge functions runs without hardware.
//
// Each board answers the bridge requests from its own state: configuration
// space, local registers, mailboxes, doorbell, BAR windows (registers kept in
// a table, reached through readMapped/writeMapped), 64 KiB of local memory,
// DMA channels 0..7 and interrupt waits. The driver owns one common buffer
// with a made-up physical address; physical memory is plain host memory.
// DMA outcomes can be chosen per board to test the callers' failure paths.
// Every request is traced.
#pragma once

#include "platform/outside/boards/BridgeDriver.h"

#include <map>
#include <string>
#include <vector>

namespace oxp::plx {

// What sits behind a board's mapped windows: a model of the board's own
// logic. Called outside the driver's lock, on the caller's thread.
class IBoardModel {
public:
    virtual ~IBoardModel() = default;
    // A register access at `offset` inside `bar` of `board`; false leaves it
    // to the driver's plain register table.
    virtual bool read(int board, int bar, uint32_t offset, unsigned widthBytes, uint32_t& value) = 0;
    virtual bool write(int board, int bar, uint32_t offset, unsigned widthBytes, uint32_t value) = 0;
    // Bytes a DMA transfer wrote to a register.
    virtual void dma(int board, int bar, uint32_t offset, std::span<const uint8_t> bytes) = 0;
};

class SimulatedBridgeDriver final : public IBridgeDriver {
public:
    struct Board {
        std::string chip = "Pci9054"; // driver name; devices are "<chip>-<n>"
        uint16_t deviceId = 0x2769;
        uint16_t vendorId = 0x10B5;
        int number = -1; // n of "<chip>-<n>"; -1: the next of its chip
    };

    // What a DMA transfer does.
    enum class DmaOutcome {
        eComplete,   // moves the bytes and completes at once
        eMapFailure, // the request fails before it starts
        eError,      // completes with an error status, moves nothing
        eTimeout,    // never completes until the channel is aborted
        eLate,       // moves the bytes when completeLateDma() is called
    };

    // Flag of a transfer's flags word (word 6): local bus to PCI; clear
    // means PCI to local bus.
    static constexpr uint32_t kDmaLocalToPci = 1u << 3;
    // Status the driver gives to requests it refuses.
    static constexpr uint32_t kStatusFailed = 513;
    // Status of a transfer aborted with the DMA control request.
    static constexpr uint32_t kStatusDmaAborted = 0x220;
    // DMA control command that aborts the channel's transfer.
    static constexpr uint32_t kDmaCommandAbort = 3;
    static constexpr uint32_t kLocalMemoryBytes = 64 * 1024;
    static constexpr uint32_t kCommonBufferBytes = 64 * 1024;
    static constexpr uint32_t kCommonBufferPhysical = 0x0F000000u;

    // `count` boards of the default kind ("Pci9054-0" ...).
    explicit SimulatedBridgeDriver(int count = 1);
    explicit SimulatedBridgeDriver(std::vector<Board> boards);
    ~SimulatedBridgeDriver() override;

    DeviceId open(std::string_view name) override;
    void close(DeviceId device) override;
    void request(DeviceId device, uint32_t code, RequestBlock* block,
                 std::span<uint8_t> data) override;
    void requestAsync(DeviceId device, uint32_t code,
                      std::shared_ptr<PendingRequest> request) override;
    uint8_t* hostMemory(uint32_t userAddress, uint32_t sizeBytes) override;
    uint32_t readMapped(uint32_t address, unsigned widthBytes) override;
    void writeMapped(uint32_t address, uint32_t value, unsigned widthBytes) override;

    // --- test controls -----------------------------------------------------
    // The base address a BAR of a board maps to (0 when it has none).
    static uint32_t barAddress(int board, int bar);
    void setDmaOutcome(int board, DmaOutcome outcome);
    // Completes the transfers held by eLate; returns how many.
    int completeLateDma();
    // Fails the next map request of this BAR.
    void failBarMap(int board, int bar);
    // Signals every interrupt wait attached on the board.
    void raiseInterrupt(int board);
    // Bytes a DMA transfer wrote to a mapped register, in order.
    std::vector<uint8_t> registerStream(uint32_t address) const;
    // The board's local memory.
    std::vector<uint8_t> localMemory(int board) const;
    // The host view of the common buffer.
    uint8_t* commonBuffer() { return m_common.data(); }
    // How many requests the driver has seen with this code.
    int requestCount(uint32_t code) const;
    // Devices currently open.
    int openDevices() const;
    std::vector<std::string> trace() const;
    // The model behind the boards' windows (null: plain registers).
    void setBoardModel(std::shared_ptr<IBoardModel> model);

private:
    struct BoardState;
    struct Mapping {
        uint32_t physical = 0;
        uint32_t size = 0;
        uint8_t* host = nullptr;
    };

    BoardState* boardOf(DeviceId device);
    const BoardState* boardAt(int index) const;
    void handle(BoardState& board, uint32_t code, RequestBlock* block, std::span<uint8_t> data);
    void find(const std::string& chip, RequestBlock& block);
    struct WindowWrite {
        int board = 0;
        int bar = 0;
        uint32_t offset = 0;
        std::vector<uint8_t> bytes;
    };
    uint32_t runDma(BoardState& board, const RequestBlock& block, std::vector<WindowWrite>& toModel);
    // The board, BAR and offset of a mapped address; false when unmapped.
    bool locate(uint32_t address, int& board, int& bar, uint32_t& offset) const;
    void deliver(std::vector<WindowWrite>& writes, const std::shared_ptr<IBoardModel>& model);
    uint8_t* physicalToHost(uint32_t physical, uint32_t size);
    void log(std::string line);

    mutable std::mutex m_mutex; // guards everything below
    std::vector<std::unique_ptr<BoardState>> m_boards;
    std::map<DeviceId, int> m_open; // device -> board index
    DeviceId m_nextDevice = 1;
    std::vector<uint8_t> m_common;
    std::map<uint32_t, std::vector<uint8_t>> m_allocated; // physical -> memory
    uint32_t m_nextPhysical = 0x20000000u;
    std::map<uint32_t, Mapping> m_userMaps; // user address handle -> mapping
    uint32_t m_nextUser = 0x1000;
    std::map<uint32_t, uint32_t> m_registers; // mapped address -> value
    std::map<uint32_t, std::vector<uint8_t>> m_registerStreams;
    std::map<uint32_t, int> m_requestCounts;
    std::vector<std::string> m_trace;
    std::shared_ptr<IBoardModel> m_model;
};

} // namespace oxp::plx
