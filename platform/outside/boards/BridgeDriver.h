// The PCI bridge driver as the bridge functions of boards/ see it: devices
// opened by name ("Pci9054-0"), one synchronous request per call with a
// 36-byte request block, asynchronous requests (DMA transfers, interrupt
// waits) that the driver completes later, and access to what it mapped.
//
// Linux has no such driver. The default driver finds no device; the
// simulated driver (SimulatedBridgeDriver.h) stands for boards in tests and,
// when OxlenDevices.ini asks for it, in the program.
#pragma once

#include "platform/kernel/Event.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

namespace oxp::plx {

// Control codes: device type 0x22, function 0x800 + k, buffered, any access.
constexpr uint32_t controlCode(uint32_t k) { return 0x222000u + 4u * k; }

// The requests of the bridge driver, in the driver's order.
enum Code : uint32_t {
    kDeviceOpen = controlCode(0), // 0x222000
    kDriverVersion = controlCode(1), // 0x222004
    kChipTypeGet = controlCode(2), // 0x222008
    kBoardReset = controlCode(3), // 0x22200C
    kDeviceFind = controlCode(4), // 0x222010
    kBarGet = controlCode(5), // 0x222014
    kBarRangeGet = controlCode(6), // 0x222018
    kBarMap = controlCode(7), // 0x22201C
    kBarUnmap = controlCode(8), // 0x222020
    kPhysicalMemoryAllocate = controlCode(9), // 0x222024
    kPhysicalMemoryFree = controlCode(10), // 0x222028
    kPhysicalMemoryMap = controlCode(11), // 0x22202C
    kPhysicalMemoryUnmap = controlCode(12), // 0x222030
    kCommonBufferProperties = controlCode(13), // 0x222034
    kConfigRegisterRead = controlCode(14), // 0x222038
    kConfigRegisterWrite = controlCode(15), // 0x22203C
    kPciRegisterReadUnsupported = controlCode(16), // 0x222040
    kPciRegisterWriteUnsupported = controlCode(17), // 0x222044
    kRegisterRead = controlCode(18), // 0x222048
    kRegisterWrite = controlCode(19), // 0x22204C
    kIntrEnable = controlCode(20), // 0x222050
    kIntrDisable = controlCode(21), // 0x222054
    kIntrAttach = controlCode(22), // 0x222058
    kIntrStatusGet = controlCode(25), // 0x222064
    kBusIopRead = controlCode(26), // 0x222068
    kBusIopWrite = controlCode(27), // 0x22206C
    kIoPortRead = controlCode(28), // 0x222070
    kIoPortWrite = controlCode(29), // 0x222074
    kPowerLevelSet = controlCode(30), // 0x222078
    kPowerLevelGet = controlCode(31), // 0x22207C
    kPmIdRead = controlCode(32), // 0x222080
    kPmNcpRead = controlCode(33), // 0x222084
    kHotSwapIdRead = controlCode(34), // 0x222088
    kHotSwapNcpRead = controlCode(35), // 0x22208C
    kHotSwapStatus = controlCode(36), // 0x222090
    kVpdIdRead = controlCode(37), // 0x222094
    kVpdNcpRead = controlCode(38), // 0x222098
    kVpdRead = controlCode(39), // 0x22209C
    kVpdWrite = controlCode(40), // 0x2220A0
    kSerialEepromPresent = controlCode(41), // 0x2220A4
    kSerialEepromRead = controlCode(42), // 0x2220A8
    kSerialEepromReadByOffset = controlCode(43), // 0x2220AC
    kSerialEepromWrite = controlCode(44), // 0x2220B0
    kSerialEepromWriteByOffset = controlCode(45), // 0x2220B4
    kMailboxRead = controlCode(46), // 0x2220B8
    kMailboxWrite = controlCode(47), // 0x2220BC
    kDoorbellRead = controlCode(48), // 0x2220C0
    kDoorbellSet = controlCode(49), // 0x2220C4
    kMuInboundPortRead = controlCode(50), // 0x2220C8
    kMuInboundPortWrite = controlCode(51), // 0x2220CC
    kMuOutboundPortRead = controlCode(52), // 0x2220D0
    kMuOutboundPortWrite = controlCode(53), // 0x2220D4
    kMuHostOutboundIndexRead = controlCode(54), // 0x2220D8
    kMuHostOutboundIndexWrite = controlCode(55), // 0x2220DC
    kDmaControl = controlCode(56), // 0x2220E0
    kDmaStatus = controlCode(57), // 0x2220E4
    kDmaBlockChannelOpen = controlCode(58), // 0x2220E8
    kDmaBlockTransfer = controlCode(59), // 0x2220EC
    kDmaBlockChannelClose = controlCode(60), // 0x2220F0
    kDmaSglChannelOpen = controlCode(61), // 0x2220F4
    kDmaSglTransfer = controlCode(62), // 0x2220F8
    kDmaSglChannelClose = controlCode(63), // 0x2220FC
    kAbortAddrRead = controlCode(64), // 0x222100
};

// The request block sent in both directions with every request; all fields
// little-endian. Offset 0 holds the status.
class RequestBlock {
public:
    static constexpr size_t kSize = 36;

    uint32_t u32(size_t offset) const;
    uint16_t u16(size_t offset) const;
    uint8_t u8(size_t offset) const { return offset < kSize ? m_bytes[offset] : 0; }
    void setU32(size_t offset, uint32_t value);
    void setU16(size_t offset, uint16_t value);
    void setU8(size_t offset, uint8_t value)
    {
        if (offset < kSize)
            m_bytes[offset] = value;
    }
    uint32_t status() const { return u32(0); }
    void setStatus(uint32_t status) { setU32(0, status); }
    void clear() { m_bytes.fill(0); }
    std::span<uint8_t> bytes() { return m_bytes; }
    std::span<const uint8_t> bytes() const { return m_bytes; }

private:
    std::array<uint8_t, kSize> m_bytes{};
};

// A request the driver keeps until it completes it (a DMA transfer, an
// interrupt attach). The driver writes the block and sets the event under
// `mutex`; the caller reads the block only after the event was set.
struct PendingRequest {
    std::mutex mutex;          // guards block and pending
    RequestBlock block;
    bool pending = false;      // sent and not yet completed
    std::shared_ptr<oxp::Event> event; // set on completion

    // Called by the driver: writes the final status and signals.
    void complete(uint32_t status);
    bool isPending();
};

// Opaque device number from open(); 0 is none.
using DeviceId = uint64_t;

class IBridgeDriver {
public:
    virtual ~IBridgeDriver() = default;

    // Opens a device by its name; 0 when there is no such device.
    virtual DeviceId open(std::string_view name) = 0;
    virtual void close(DeviceId device) = 0;

    // One synchronous request: the driver reads and answers `block` (null
    // for requests that pass no buffer) before it returns. `data` is the
    // caller's buffer for requests that move bytes (EEPROM, local bus).
    virtual void request(DeviceId device, uint32_t code, RequestBlock* block,
                         std::span<uint8_t> data) = 0;

    // An asynchronous request: the driver keeps `request` and completes it
    // later (possibly at once, possibly never). The caller has marked it
    // pending and set its status before.
    virtual void requestAsync(DeviceId device, uint32_t code,
                              std::shared_ptr<PendingRequest> request) = 0;

    // The host view of physical memory mapped with the map request (its user
    // address handle from the block); null when the handle is unknown or the
    // size does not fit the mapping.
    virtual uint8_t* hostMemory(uint32_t userAddress, uint32_t sizeBytes) = 0;

    // Registers behind a mapped BAR address (the value the BAR map request
    // returned, plus an offset). Registers may have side effects, so they are
    // reached only through these calls. An unmapped address reads all ones
    // and ignores writes.
    // widthBytes is 2 or 4.
    virtual uint32_t readMapped(uint32_t address, unsigned widthBytes) = 0;
    virtual void writeMapped(uint32_t address, uint32_t value, unsigned widthBytes) = 0;
};

// A driver with no devices: every open fails.
class NoBridgeDriver final : public IBridgeDriver {
public:
    DeviceId open(std::string_view) override { return 0; }
    void close(DeviceId) override {}
    void request(DeviceId, uint32_t, RequestBlock*, std::span<uint8_t>) override {}
    void requestAsync(DeviceId, uint32_t, std::shared_ptr<PendingRequest> request) override;
    uint8_t* hostMemory(uint32_t, uint32_t) override { return nullptr; }
    uint32_t readMapped(uint32_t, unsigned) override { return 0xFFFFFFFFu; }
    void writeMapped(uint32_t, uint32_t, unsigned) override {}
};

// The driver the bridge functions use. Installed before the first call;
// the default is a NoBridgeDriver. Passing null restores the default.
IBridgeDriver& bridgeDriver();
void setBridgeDriver(std::shared_ptr<IBridgeDriver> driver);

} // namespace oxp::plx
