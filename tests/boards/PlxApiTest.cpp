// The PCI bridge functions against the simulated bridge driver.
#include "boards/BridgeSetup.h"
#include "boards/PlxApi.h"
#include "platform/kernel/DeviceConfig.h"
#include "platform/kernel/Event.h"
#include "platform/outside/boards/SimulatedBridgeDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

namespace plx_api_test {

namespace {

using oxp::plx::SimulatedBridgeDriver;
namespace code = oxp::plx;

// Checks the bridge functions by their status codes and by what the simulated driver saw: requests
// made, devices open, registers written and DMA bytes delivered. The fixture installs a driver
// with two boards as the global one, replaces the DMA wait by a look at the event, and closes the
// handles still on its list before the driver is taken away. Request counts matter as much as
// results, since they show which calls are answered from a cache or refused before they reach the
// driver. A test that closes a handle itself must also take it off the list.
PlxDeviceLocation named(const char* serial)
{
    PlxDeviceLocation location{};
    // All bits set in a field matches any board; a test narrows the search by setting one field,
    // mostly the device id.
    location.busNumber = 0xFF;
    location.slotNumber = 0xFF;
    location.deviceId = 0xFFFF;
    location.vendorId = 0xFFFF;
    // The copy is cut to the field and adds no terminator. Shorter serials end in a zero because
    // the structure was cleared above.
    std::memcpy(location.serialNumber, serial, std::min(std::strlen(serial), sizeof location.serialNumber));
    return location;
}

// strnlen stops at the end of the field, since a serial that fills it has no terminator.
std::string serialOf(const PlxDeviceLocation& location)
{
    return std::string(location.serialNumber, strnlen(location.serialNumber, sizeof location.serialNumber));
}

class PlxApi : public ::testing::Test {
protected:
    // Besides installing the driver globally the fixture keeps it, so that tests can set faults
    // and read counts.
    void install(std::shared_ptr<SimulatedBridgeDriver> driver)
    {
        m_driver = driver;
        oxp::plx::setBridgeDriver(driver);
    }
    void SetUp() override
    {
        // Both boards get serials from their position, Pci9054-0 and Pci9054-1.
        install(std::make_shared<SimulatedBridgeDriver>(2));
        // A DMA wait that never sleeps: it reports what is set right now.
        ox::boards::setPlxEventWaiter([this](oxp::Event& event, unsigned timeoutMs) {
            // Each wait leaves its timeout here, so an empty list proves that no wait took place.
            m_waitedMs.push_back(timeoutMs);
            // False makes the transfer count as timed out, without any real delay.
            return event.isSet();
        });
    }
    // The handles are closed while their driver is still installed; only then do the request
    // blocks and the driver go.
    void TearDown() override
    {
        for (PlxHandle handle : m_handles)
            PlxPciDeviceClose(handle);
        freeCardMem();
        // The waiter captured this fixture, so it must not stay behind once the fixture is
        // destroyed.
        ox::boards::setPlxEventWaiter({});
        oxp::plx::setBridgeDriver(nullptr);
    }
    // Opens by serial and puts the handle on the list that TearDown closes. A failure is recorded
    // but does not stop the test, and null is returned.
    PlxHandle open(const char* serial)
    {
        PlxDeviceLocation location = named(serial);
        PlxHandle handle = nullptr;
        EXPECT_EQ(PlxPciDeviceOpen(&location, &handle), kPlxSuccess) << serial;
        if (handle)
            m_handles.push_back(handle);
        return handle;
    }
    PlxDmaTransfer toLocal(uint32_t local, uint32_t bytes)
    {
        PlxDmaTransfer transfer{};
        // The host side is given by the physical address of the common buffer, the board side by
        // the local address in word 2, and the length in bytes in word 4. The other words stay 0.
        transfer.words[0] = SimulatedBridgeDriver::kCommonBufferPhysical;
        transfer.words[2] = local;
        transfer.words[4] = bytes;
        return transfer;
    }
    void openChannel(PlxHandle handle, uint32_t channel)
    {
        PlxDmaChannelDescriptor descriptor{{0x20045, 0, 0}};
        // A failure here leaves this helper and is recorded; the calling test goes on.
        ASSERT_EQ(PlxDmaBlockChannelOpen(handle, channel, &descriptor), kPlxSuccess);
    }

    std::shared_ptr<SimulatedBridgeDriver> m_driver;
    // Handles that are still open. One closed by a test must be removed, or TearDown would close
    // it a second time.
    std::vector<PlxHandle> m_handles;
    std::vector<unsigned> m_waitedMs;
};

// --- find and count ---------------------------------------------------------

struct FindCase {
    const char* name;
    std::vector<SimulatedBridgeDriver::Board> boards;
    bool noDriver;
    uint16_t deviceId;
    // The zero-based position among the matching boards, or kPlxFindCount to ask for their number.
    uint32_t index;
    PlxStatus status;
    // The number of matches after a count; after a find, successful or not, the index as it was
    // passed in.
    uint32_t indexAfter;
    const char* serial; // found device, or "" when none
};

class PlxFind : public PlxApi, public ::testing::WithParamInterface<FindCase> {};

TEST_P(PlxFind, CountsAndFindsAcrossDrivers)
{
    const FindCase& c = GetParam();
    if (c.noDriver)
        oxp::plx::setBridgeDriver(nullptr);
    else
        install(std::make_shared<SimulatedBridgeDriver>(c.boards));
    PlxDeviceLocation location = named("");
    location.deviceId = c.deviceId;
    uint32_t index = c.index;
    EXPECT_EQ(PlxPciDeviceFind(&location, &index), c.status);
    EXPECT_EQ(index, c.indexAfter);
    // A count and a failed find both leave the serial empty.
    EXPECT_EQ(serialOf(location), c.serial);
}

const SimulatedBridgeDriver::Board k9054{"Pci9054", 0x2769, 0x10B5};
// Differs from the board above in its device id alone, so a search by that id has something to
// skip.
const SimulatedBridgeDriver::Board k9054b{"Pci9054", 0x0440, 0x10B5};
const SimulatedBridgeDriver::Board k9056{"Pci9056", 0x9056, 0x10B5};

// Serials are numbered per chip, while the search index runs across chips. With a 9054 and a 9056,
// index 1 therefore gives Pci9056-0. With device id 0x2769 the first board is skipped, so index 0
// gives Pci9054-1. A count without matches stores 0 and returns kPlxOpenFailed, not success.
INSTANTIATE_TEST_SUITE_P(
    Boards, PlxFind,
    ::testing::Values(
        FindCase{"CountTwo9054", {k9054, k9054}, false, 0xFFFF, kPlxFindCount, kPlxSuccess, 2, ""},
        FindCase{"CountWithoutDriver", {}, true, 0xFFFF, kPlxFindCount, kPlxNoDriver, 0, ""},
        FindCase{"FindWithoutDriver", {}, true, 0xFFFF, 0, kPlxNoDriver, 0, ""},
        FindCase{"CountNoneMatching", {k9054b}, false, 0x2769, kPlxFindCount, kPlxOpenFailed, 0, ""},
        FindCase{"CountAcrossChips", {k9054, k9056}, false, 0xFFFF, kPlxFindCount, kPlxSuccess, 2, ""},
        FindCase{"SecondOfTwo", {k9054, k9054}, false, 0xFFFF, 1, kPlxSuccess, 1, "Pci9054-1"},
        FindCase{"IndexBeyondMatches", {k9054, k9054}, false, 0xFFFF, 2, kPlxOpenFailed, 2, ""},
        FindCase{"SecondDriversBoard", {k9054, k9056}, false, 0xFFFF, 1, kPlxSuccess, 1, "Pci9056-0"},
        FindCase{"ByDeviceId", {k9054b, k9054}, false, 0x2769, 0, kPlxSuccess, 0, "Pci9054-1"}),
    [](const ::testing::TestParamInfo<FindCase>& info) { return std::string(info.param.name); });

// --- open and close -----------------------------------------------------------

TEST_F(PlxApi, OpenBySerialOpensThatDeviceWithoutAFind)
{
    PlxHandle handle = open("Pci9054-1");
    ASSERT_NE(handle, nullptr);
    // The serial alone names the device, so no search request may be made.
    EXPECT_EQ(m_driver->requestCount(code::kDeviceFind), 0);
    EXPECT_EQ(m_driver->requestCount(code::kDeviceOpen), 1);
}

TEST_F(PlxApi, OpenByFindCompletesTheLocation)
{
    PlxDeviceLocation location = named("");
    // With an empty serial the device id selects the board, and the open fills in serial, vendor
    // and bus of the one it found.
    location.deviceId = 0x2769;
    PlxHandle handle = nullptr;
    ASSERT_EQ(PlxPciDeviceOpen(&location, &handle), kPlxSuccess);
    // This handle did not come from the helper, so it has to be put on the list by hand.
    m_handles.push_back(handle);
    EXPECT_EQ(serialOf(location), "Pci9054-0");
    EXPECT_EQ(location.vendorId, 0x10B5);
    EXPECT_EQ(location.busNumber, 1);
}

TEST_F(PlxApi, OpenFailures)
{
    PlxDeviceLocation missing = named("Pci9054-7");
    // Starts as a value other than null, so the check below proves that a failed open clears it.
    PlxHandle handle = reinterpret_cast<PlxHandle>(1);
    EXPECT_EQ(PlxPciDeviceOpen(&missing, &handle), kPlxOpenFailed);
    EXPECT_EQ(handle, nullptr);
    // A serial field filled to the last byte is read within its 12 bytes.
    PlxDeviceLocation full{};
    std::memset(full.serialNumber, 'P', sizeof full.serialNumber);
    EXPECT_EQ(PlxPciDeviceOpen(&full, &handle), kPlxOpenFailed);
    PlxDeviceLocation noMatch = named("");
    // No simulated board has this id, so here it is the search that fails rather than a serial.
    noMatch.deviceId = 0x1234;
    EXPECT_EQ(PlxPciDeviceOpen(&noMatch, &handle), kPlxOpenFailed);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(PlxPciDeviceOpen(nullptr, &handle), kPlxNullParameter);
}

TEST_F(PlxApi, ClosingOneOfTwoDevicesLeavesTheOtherUsable)
{
    PlxHandle first = open("Pci9054-0");
    PlxHandle second = open("Pci9054-1");
    ASSERT_EQ(PlxRegisterWrite(second, 0x40, 0xCAFE), kPlxSuccess);
    ASSERT_EQ(PlxPciDeviceClose(first), kPlxSuccess);
    // The first handle is already closed; TearDown may close just the second.
    m_handles.erase(m_handles.begin());
    PlxStatus status = 0;
    EXPECT_EQ(PlxRegisterRead(second, 0x40, &status), 0xCAFEu);
    EXPECT_EQ(status, kPlxSuccess);
    // A read through a closed handle returns all bits set, and only the status tells this from a
    // register that really holds that value.
    EXPECT_EQ(PlxRegisterRead(first, 0x40, &status), 0xFFFFFFFFu);
    EXPECT_EQ(status, kPlxBadHandle);
    // Three different results for closing: success for an open device, kPlxOpenFailed for one
    // closed before, kPlxFailed for null.
    EXPECT_EQ(PlxPciDeviceClose(first), kPlxOpenFailed);
    EXPECT_EQ(PlxPciDeviceClose(nullptr), kPlxFailed);
    EXPECT_EQ(m_driver->openDevices(), 1);
}

TEST_F(PlxApi, CloseUndoesTheMappings)
{
    PlxHandle handle = open("Pci9054-0");
    uint32_t bar2 = 0;
    ASSERT_EQ(PlxPciBarMap(handle, 2, &bar2), kPlxSuccess);
    PlxPhysicalMemory common{};
    // Getting the common buffer maps it as well, which gives the close a second mapping to undo.
    ASSERT_EQ(PlxPciCommonBufferGet(handle, &common), kPlxSuccess);
    ASSERT_EQ(PlxPciDeviceClose(handle), kPlxSuccess);
    m_handles.clear();
    // The test unmaps nothing itself, so both requests come from the close.
    EXPECT_EQ(m_driver->requestCount(code::kBarUnmap), 1);
    EXPECT_EQ(m_driver->requestCount(code::kPhysicalMemoryUnmap), 1);
    // The old address no longer belongs to a mapping, and reading it gives all bits set instead of
    // the register.
    EXPECT_EQ(ox::boards::plxMappedRead32(bar2), 0xFFFFFFFFu);
}

// --- BARs --------------------------------------------------------------------

TEST_F(PlxApi, BarMapIsCachedAndAFailedMapIsNotRetried)
{
    PlxHandle handle = open("Pci9054-0");
    uint32_t first = 0, again = 0;
    ASSERT_EQ(PlxPciBarMap(handle, 2, &first), kPlxSuccess);
    ASSERT_EQ(PlxPciBarMap(handle, 2, &again), kPlxSuccess);
    EXPECT_EQ(first, again);
    EXPECT_EQ(first, SimulatedBridgeDriver::barAddress(0, 2));
    // The second call got the same address without another request to the driver.
    EXPECT_EQ(m_driver->requestCount(code::kBarMap), 1);

    m_driver->failBarMap(0, 0);
    uint32_t failed = 0;
    // The first try reaches the driver and returns its error. The second is answered with
    // kPlxFailed from memory, so the count goes from 1 to 2 and no further.
    EXPECT_NE(PlxPciBarMap(handle, 0, &failed), kPlxSuccess);
    EXPECT_EQ(PlxPciBarMap(handle, 0, &failed), kPlxFailed);
    EXPECT_EQ(m_driver->requestCount(code::kBarMap), 2);
    // 7 is no valid BAR number, which has a status of its own.
    EXPECT_EQ(PlxPciBarMap(handle, 7, &failed), kPlxBadBar);
}

TEST_F(PlxApi, BarUnmapNeedsACurrentMapping)
{
    PlxHandle handle = open("Pci9054-0");
    uint32_t unknown = 0x1234;
    EXPECT_EQ(PlxPciBarUnmap(handle, &unknown), kPlxNotMapped);
    // Zero gets the same answer as an address that was never mapped.
    uint32_t zero = 0;
    EXPECT_EQ(PlxPciBarUnmap(handle, &zero), kPlxNotMapped);
    uint32_t address = 0;
    ASSERT_EQ(PlxPciBarMap(handle, 2, &address), kPlxSuccess);
    EXPECT_EQ(PlxPciBarUnmap(handle, &address), kPlxSuccess);
    // The caller's variable is cleared, so the old address cannot be used by mistake.
    EXPECT_EQ(address, 0u);
}

TEST_F(PlxApi, MappedRegistersAreReachedThroughTheDriver)
{
    PlxHandle handle = open("Pci9054-1");
    uint32_t addresses[7] = {};
    ASSERT_EQ(PlxPciBaseAddressesGet(handle, addresses), kPlxSuccess);
    ASSERT_NE(addresses[2], 0u);
    EXPECT_EQ(addresses[3], 0u); // the board has no BAR 3
    // A mapped address is not read as a pointer here; these two functions take it and pass the
    // access on to the simulated registers.
    ox::boards::plxMappedWrite32(addresses[2] + 64 + 4, 0x7FDF);
    EXPECT_EQ(ox::boards::plxMappedRead32(addresses[2] + 64 + 4), 0x7FDFu);
    uint32_t range = 0;
    EXPECT_EQ(PlxPciBarRangeGet(handle, 2, &range), kPlxSuccess);
    EXPECT_EQ(range, 0x1000u);
    uint32_t pciAddress = 0;
    // Set to neither 0 nor 1, so the check shows that the call wrote it. BAR 1 of the simulated
    // board is an I/O range.
    uint8_t isIo = 9;
    EXPECT_EQ(PlxPciBarGet(handle, 1, &pciAddress, &isIo), kPlxSuccess);
    EXPECT_EQ(isIo, 1);
}

// --- common buffer and physical memory -------------------------------------------

TEST_F(PlxApi, CommonBufferPropertiesMapAndUnmap)
{
    PlxHandle handle = open("Pci9054-0");
    PlxPhysicalMemory memory{};
    ASSERT_EQ(PlxPciCommonBufferProperties(handle, &memory), kPlxSuccess);
    EXPECT_EQ(memory.physicalAddress, SimulatedBridgeDriver::kCommonBufferPhysical);
    EXPECT_EQ(memory.size, SimulatedBridgeDriver::kCommonBufferBytes);
    // Asking for the properties does not map the buffer, so there is no user address yet.
    EXPECT_EQ(memory.userAddress, 0u);

    void* mapped = nullptr;
    ASSERT_EQ(PlxPciCommonBufferMap(handle, &mapped), kPlxSuccess);
    EXPECT_EQ(mapped, m_driver->commonBuffer());
    void* again = nullptr;
    ASSERT_EQ(PlxPciCommonBufferMap(handle, &again), kPlxSuccess);
    EXPECT_EQ(again, mapped);
    // The second map was answered with the existing mapping.
    EXPECT_EQ(m_driver->requestCount(code::kPhysicalMemoryMap), 1);
    ASSERT_EQ(PlxPciCommonBufferProperties(handle, &memory), kPlxSuccess);
    EXPECT_EQ(memory.userAddress, reinterpret_cast<uint64_t>(mapped));
    // The properties are fetched from the driver once; the user address is added to them after the
    // mapping.
    EXPECT_EQ(m_driver->requestCount(code::kCommonBufferProperties), 1);

    // An address inside the buffer is not enough: unmapping takes the exact start of the mapping.
    void* other = m_driver->commonBuffer() + 16;
    EXPECT_EQ(PlxPciCommonBufferUnmap(handle, &other), kPlxNotMapped);
    EXPECT_EQ(PlxPciCommonBufferUnmap(handle, &mapped), kPlxSuccess);
    EXPECT_EQ(mapped, nullptr);
}

TEST_F(PlxApi, PhysicalMemoryAllocateMapFree)
{
    PlxHandle handle = open("Pci9054-0");
    // Asks for 8192 bytes; the two addresses are filled in by the allocation and the mapping.
    PlxPhysicalMemory memory{0, 0, 8192};
    ASSERT_EQ(PlxPciPhysicalMemoryAllocate(handle, &memory, 1), kPlxSuccess);
    ASSERT_NE(memory.physicalAddress, 0u);
    ASSERT_EQ(PlxPciPhysicalMemoryMap(handle, &memory), kPlxSuccess);
    ASSERT_NE(memory.userAddress, 0u);
    // Writes the whole range, which would fail here if the mapping were shorter than the size
    // reported.
    std::memset(reinterpret_cast<void*>(memory.userAddress), 0x5A, memory.size);
    ASSERT_EQ(PlxPciPhysicalMemoryFree(handle, &memory), kPlxSuccess);
    EXPECT_EQ(memory.userAddress, 0u); // a mapped buffer is unmapped first
    EXPECT_EQ(memory.physicalAddress, 0u);
    EXPECT_EQ(memory.size, 0u);
    // Without a physical address there is nothing to map or unmap, and both calls say so with the
    // same status.
    PlxPhysicalMemory empty{0, 0, 0};
    EXPECT_EQ(PlxPciPhysicalMemoryMap(handle, &empty), kPlxBadPhysical);
    EXPECT_EQ(PlxPciPhysicalMemoryUnmap(handle, &empty), kPlxBadPhysical);
}

// --- DMA -----------------------------------------------------------------------

TEST_F(PlxApi, OnlyChannelsTwoToFiveCanTransfer)
{
    PlxHandle handle = open("Pci9054-0");
    // All eight channels are opened first, so a refusal below is due to the channel number and not
    // to a closed channel.
    for (uint32_t channel : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u})
        openChannel(handle, channel);
    for (uint32_t channel : {0u, 1u, 6u, 7u}) {
        PlxDmaTransfer transfer = toLocal(0, 16);
        EXPECT_EQ(PlxDmaBlockTransfer(handle, channel, &transfer, 0), kPlxNoDmaBlock) << channel;
    }
    for (uint32_t channel : {2u, 3u, 4u, 5u}) {
        PlxDmaTransfer transfer = toLocal(0, 16);
        EXPECT_EQ(PlxDmaBlockTransfer(handle, channel, &transfer, 0), kPlxSuccess) << channel;
    }
}

TEST_F(PlxApi, TransferLandsAtItsLocalAddress)
{
    PlxHandle handle = open("Pci9054-0");
    PlxPhysicalMemory common{};
    ASSERT_EQ(PlxPciCommonBufferGet(handle, &common), kPlxSuccess);
    // The same memory that toLocal names by its physical address, here as the test can write it.
    auto* host = reinterpret_cast<uint8_t*>(common.userAddress);
    // The bytes count up from 1 and wrap after 255, so the 300th is 44. A shifted or shortened
    // transfer would not match.
    std::iota(host, host + 300, uint8_t(1));
    openChannel(handle, 3);
    PlxDmaTransfer transfer = toLocal(0x100, 300);
    ASSERT_EQ(PlxDmaBlockTransfer(handle, 3, &transfer, 0), kPlxSuccess);
    const std::vector<uint8_t> local = m_driver->localMemory(0);
    EXPECT_TRUE(std::equal(host, host + 300, local.begin() + 0x100));
    // The byte right behind the transfer must be untouched.
    EXPECT_EQ(local[0x100 + 300], 0);

    // A local address inside a mapped window feeds that register.
    uint32_t bar2 = 0;
    ASSERT_EQ(PlxPciBarMap(handle, 2, &bar2), kPlxSuccess);
    const uint32_t blockData = bar2 + 64 + 8;
    PlxDmaTransfer toRegister = toLocal(blockData, 64);
    ASSERT_EQ(PlxDmaBlockTransfer(handle, 3, &toRegister, 0), kPlxSuccess);
    // All 64 bytes went in order into the one register address, not into the local memory behind
    // it.
    EXPECT_EQ(m_driver->registerStream(blockData), std::vector<uint8_t>(host, host + 64));
}

TEST_F(PlxApi, TimedOutTransferKeepsItsBlockUntilAbortCompletesIt)
{
    PlxHandle handle = open("Pci9054-0");
    openChannel(handle, 3);
    m_driver->setDmaOutcome(0, SimulatedBridgeDriver::DmaOutcome::eTimeout);
    PlxDmaTransfer transfer = toLocal(0, 32);
    // The test's waiter finds the event not set, which the transfer reports as a timeout.
    EXPECT_EQ(PlxDmaBlockTransfer(handle, 3, &transfer, 0), kPlxDmaTimeout);
    ASSERT_EQ(m_waitedMs.size(), 1u);
    EXPECT_EQ(m_waitedMs[0], 1000u);
    // The driver still holds the block: it is not reused.
    EXPECT_EQ(PlxDmaBlockTransfer(handle, 3, &transfer, 0), kPlxFailed);
    // Still one request: the second transfer was refused before it reached the driver, because the
    // block of the first is pending.
    EXPECT_EQ(m_driver->requestCount(code::kDmaBlockTransfer), 1);
    // The abort completes it; the channel works again.
    m_driver->setDmaOutcome(0, SimulatedBridgeDriver::DmaOutcome::eComplete);
    EXPECT_EQ(PlxDmaControl(handle, 3, SimulatedBridgeDriver::kDmaCommandAbort), kPlxSuccess);
    // Success shows that the abort gave the block back.
    EXPECT_EQ(PlxDmaBlockTransfer(handle, 3, &transfer, 0), kPlxSuccess);
}

TEST_F(PlxApi, ReturnImmediatelyLeavesTheTransferWithTheDriver)
{
    PlxHandle handle = open("Pci9054-0");
    openChannel(handle, 2);
    // The driver takes the transfer but finishes it only when completeLateDma is called.
    m_driver->setDmaOutcome(0, SimulatedBridgeDriver::DmaOutcome::eLate);
    PlxDmaTransfer transfer = toLocal(0x40, 8);
    m_driver->commonBuffer()[0] = 0xEE;
    // The last argument, 1, makes the call return without waiting; the empty list of waits below
    // confirms it.
    EXPECT_EQ(PlxDmaBlockTransfer(handle, 2, &transfer, 1), kPlxSuccess);
    EXPECT_TRUE(m_waitedMs.empty());
    // As long as the driver holds the transfer the status is not success, and it changes once the
    // driver completes it.
    EXPECT_NE(PlxDmaStatus(handle, 2), kPlxSuccess);
    EXPECT_EQ(m_driver->completeLateDma(), 1);
    EXPECT_EQ(PlxDmaStatus(handle, 2), kPlxSuccess);
    EXPECT_EQ(m_driver->localMemory(0)[0x40], 0xEE);
}

TEST_F(PlxApi, FailedTransfersReturnTheDriversStatus)
{
    PlxHandle handle = open("Pci9054-0");
    openChannel(handle, 3);
    for (auto outcome : {SimulatedBridgeDriver::DmaOutcome::eMapFailure,
                         SimulatedBridgeDriver::DmaOutcome::eError}) {
        m_driver->setDmaOutcome(0, outcome);
        PlxDmaTransfer transfer = toLocal(0, 32);
        // The driver's own status comes through unchanged. The second round also shows that the
        // failed first transfer left the block free.
        EXPECT_EQ(PlxDmaBlockTransfer(handle, 3, &transfer, 0), SimulatedBridgeDriver::kStatusFailed);
    }
    // Both failures were known at once, so there was nothing to wait for.
    EXPECT_TRUE(m_waitedMs.empty());
    // A transfer beyond the board's memory fails; the block is free again.
    m_driver->setDmaOutcome(0, SimulatedBridgeDriver::DmaOutcome::eComplete);
    // Starts 4 bytes before the end of the local memory but asks for 8, so half of it would lie
    // outside.
    PlxDmaTransfer tooFar = toLocal(SimulatedBridgeDriver::kLocalMemoryBytes - 4, 8);
    EXPECT_NE(PlxDmaBlockTransfer(handle, 3, &tooFar, 0), kPlxSuccess);
    PlxDmaTransfer fits = toLocal(0, 8);
    EXPECT_EQ(PlxDmaBlockTransfer(handle, 3, &fits, 0), kPlxSuccess);
}

// --- ports, registers and the request-block pool --------------------------------

TEST_F(PlxApi, IoPortAccessTypes)
{
    PlxHandle handle = open("Pci9054-0");
    uint32_t value = 0xA1B2C3D4;
    // Access types are 0, 1 and 2; 3 is refused, and no request block may stay taken by it.
    EXPECT_EQ(PlxIoPortRead(handle, 0xE000, 3, &value), kPlxBadAccessType);
    EXPECT_EQ(PlxIoPortWrite(handle, 0xE000, 3, &value), kPlxBadAccessType);
    EXPECT_EQ(ox::boards::plxRequestBlocksInUse(), 0);
    struct Case {
        uint32_t access;
        uint32_t written;
        uint32_t read;
    };
    // The types stand for 1, 2 and 4 bytes. Of 0xA1B2C3D4 the low part is kept: 0xD4, 0xC3D4 and
    // the whole value.
    for (const Case& c : {Case{0, 0xA1B2C3D4, 0xD4}, Case{1, 0xA1B2C3D4, 0xC3D4},
                          Case{2, 0xA1B2C3D4, 0xA1B2C3D4}}) {
        ASSERT_EQ(PlxIoPortWrite(handle, 0xE010, c.access, &c.written), kPlxSuccess);
        // Cleared for each round, because a narrow read fills the low bytes and the rest must
        // compare as 0.
        uint32_t back = 0;
        ASSERT_EQ(PlxIoPortRead(handle, 0xE010, c.access, &back), kPlxSuccess);
        EXPECT_EQ(back, c.read) << c.access;
    }
    EXPECT_EQ(ox::boards::plxRequestBlocksInUse(), 0);
}

TEST_F(PlxApi, RequestBlocksAreReusedAndReleased)
{
    PlxHandle handle = open("Pci9054-0");
    PlxStatus status = 0;
    for (int i = 0; i < 50; ++i)
        PlxRegisterDoorbellRead(handle, &status);
    // Fifty calls, each returning its block before the next one starts, need a single block.
    EXPECT_EQ(ox::boards::plxRequestBlockCount(), 1);
    EXPECT_EQ(ox::boards::plxRequestBlocksInUse(), 0);
    freeCardMem();
    // The release empties the pool but does not end its use: the next call gets a new block and
    // succeeds.
    EXPECT_EQ(ox::boards::plxRequestBlockCount(), 0);
    PlxRegisterDoorbellRead(handle, &status);
    EXPECT_EQ(status, kPlxSuccess);
}

TEST_F(PlxApi, ValuesRoundTripThroughTheBoard)
{
    PlxHandle handle = open("Pci9054-0");
    PlxStatus status = 0;
    EXPECT_EQ(PlxRegisterMailboxWrite(handle, 3, 77), kPlxSuccess);
    EXPECT_EQ(PlxRegisterMailboxRead(handle, 3, &status), 77u);
    EXPECT_EQ(PlxVpdWrite(handle, 8, 0x01020304), kPlxSuccess);
    EXPECT_EQ(PlxVpdRead(handle, 8, &status), 0x01020304u);
    EXPECT_EQ(PlxSerialEepromWriteByOffset(handle, 4, 0xBEEF), kPlxSuccess);
    uint32_t word = 0;
    EXPECT_EQ(PlxSerialEepromReadByOffset(handle, 4, &word), kPlxSuccess);
    EXPECT_EQ(word, 0xBEEFu);
    // The offset is outside the EEPROM. The output is still written, with all bits set, so the old
    // 0xBEEF does not look like a fresh reading.
    EXPECT_NE(PlxSerialEepromReadByOffset(handle, 1000, &word), kPlxSuccess);
    EXPECT_EQ(word, 0xFFFFFFFFu);
    uint32_t eeprom[4] = {};
    // A size of 0 has its own status and is checked even though the buffer is valid.
    EXPECT_EQ(PlxSerialEepromRead(handle, 0, eeprom, 0), kPlxEepromSizeZero);
    EXPECT_EQ(PlxSerialEepromRead(handle, 0, eeprom, sizeof eeprom), kPlxSuccess);
    // The word written at byte offset 4 is the second one of the array.
    EXPECT_EQ(eeprom[1], 0xBEEFu);
    EXPECT_EQ(PlxSerialEepromPresent(handle, &status), 1);
    uint32_t port = 5;
    EXPECT_EQ(PlxMuInboundPortWrite(handle, &port), kPlxSuccess);
    // Cleared in between, so the 5 can only come from the read.
    port = 0;
    EXPECT_EQ(PlxMuInboundPortRead(handle, &port), kPlxSuccess);
    EXPECT_EQ(port, 5u);
    uint8_t major = 0, minor = 0, revision = 9;
    EXPECT_EQ(PlxDriverVersion(handle, &major, &minor, &revision), kPlxSuccess);
    // Version 3.5.0 gives 300 + 50 + 0. The revision started at 9, so its 0 was really written.
    EXPECT_EQ(major * 100 + minor * 10 + revision, 350);
    uint32_t type = 0;
    EXPECT_EQ(PlxChipTypeGet(handle, &type, &revision), kPlxSuccess);
    EXPECT_EQ(type, 0x9054u);
    uint8_t buffer[16] = {1, 2, 3};
    EXPECT_EQ(PlxBusIopWrite(handle, 0, 0x200, 0, buffer, sizeof buffer, 2), kPlxSuccess);
    uint8_t back[16] = {};
    EXPECT_EQ(PlxBusIopRead(handle, 0, 0x200, 0, back, sizeof back, 2), kPlxSuccess);
    EXPECT_EQ(back[2], 3);
}

TEST_F(PlxApi, ConfigurationAccessOpensATemporaryDevice)
{
    // No handle is passed: each call names bus and slot and opens the device for itself. Register
    // 0 holds the device id in its upper half and the vendor id in its lower, so 0x2769 and 0x10B5
    // read as 0x276910B5.
    PlxStatus status = 0;
    // Board 1 of the simulation sits at bus 2, slot 5.
    EXPECT_EQ(PlxPciConfigRegisterRead(2, 5, 0, &status), 0x276910B5u);
    EXPECT_EQ(status, kPlxSuccess);
    EXPECT_EQ(PlxPciConfigRegisterWrite(2, 5, 0x40, 0x11), kPlxSuccess);
    EXPECT_EQ(PlxPciConfigRegisterRead(2, 5, 0x40, &status), 0x11u);
    // There is no board at bus 9, slot 9. The read returns all bits set and the status names the
    // failed open.
    EXPECT_EQ(PlxPciConfigRegisterRead(9, 9, 0, &status), 0xFFFFFFFFu);
    EXPECT_EQ(status, kPlxConfigOpenFailed);
    // Each of the calls closed the device it had opened.
    EXPECT_EQ(m_driver->openDevices(), 0);
}

TEST_F(PlxApi, InterruptAttachSignalsItsEventAndReArms)
{
    PlxHandle handle = open("Pci9054-0");
    PlxEvent event = nullptr;
    // With a null event the call creates one, which starts out not set.
    ASSERT_EQ(PlxIntrAttach(handle, PlxInterrupt{{1, 0}}, &event), kPlxSuccess);
    ASSERT_NE(event, nullptr);
    EXPECT_FALSE(event->isSet());
    m_driver->raiseInterrupt(0);
    EXPECT_TRUE(event->isSet());
    PlxEvent same = event;
    // Passing the event in again keeps the same object and resets it, so the next interrupt can be
    // seen as new.
    ASSERT_EQ(PlxIntrAttach(handle, PlxInterrupt{{1, 0}}, &same), kPlxSuccess);
    EXPECT_EQ(same, event);
    EXPECT_FALSE(event->isSet());
    m_driver->raiseInterrupt(0);
    EXPECT_TRUE(event->isSet());
    // This wait is not supported, even though the event is set at this moment; callers look at the
    // event itself.
    EXPECT_EQ(PlxIntrWait(handle, event, 10), kPlxUnsupported);
}

// --- argument checks -------------------------------------------------------------

TEST_F(PlxApi, NullPointersAndUnknownHandles)
{
    PlxHandle handle = open("Pci9054-0");
    // A value that no open returned. The functions must find out by looking it up, since reading
    // through it would crash.
    PlxHandle stranger = reinterpret_cast<PlxHandle>(uintptr_t(0x5555));
    uint8_t major = 0, minor = 0, revision = 0;
    EXPECT_EQ(PlxSdkVersion(&major, &minor, &revision), kPlxSuccess);
    EXPECT_EQ(major * 100 + minor * 10 + revision, 350);
    EXPECT_EQ(PlxSdkVersion(nullptr, &minor, &revision), kPlxNullParameter);

    struct Case {
        const char* name;
        PlxStatus got;
        PlxStatus expected;
    };
    uint32_t word = 0;
    // The calls run while this array is being filled, in the order listed; the loop below merely
    // compares their results.
    const Case cases[] = {
        {"BarMap null", PlxPciBarMap(handle, 0, nullptr), kPlxNullParameter},
        {"BarUnmap null", PlxPciBarUnmap(handle, nullptr), kPlxNullParameter},
        {"CommonBufferMap null", PlxPciCommonBufferMap(handle, nullptr), kPlxNullParameter},
        {"DmaTransfer null", PlxDmaBlockTransfer(handle, 3, nullptr, 0), kPlxNullParameter},
        {"ChannelOpen null", PlxDmaBlockChannelOpen(handle, 3, nullptr), kPlxNullParameter},
        {"IoPortRead null", PlxIoPortRead(handle, 0, 0, nullptr), kPlxNullParameter},
        {"EepromRead null", PlxSerialEepromRead(handle, 0, nullptr, 4), kPlxNullParameter},
        {"IntrAttach null", PlxIntrAttach(handle, PlxInterrupt{}, nullptr), kPlxNullParameter},
        {"Find null", PlxPciDeviceFind(nullptr, &word), kPlxNullParameter},
        {"BarMap stranger", PlxPciBarMap(stranger, 0, &word), kPlxBadHandle},
        {"RegisterWrite stranger", PlxRegisterWrite(stranger, 0, 1), kPlxBadHandle},
        {"DmaControl stranger", PlxDmaControl(stranger, 3, 3), kPlxBadHandle},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.name;

    PlxStatus status = 0;
    // The failure value has all bits set in the width of the result: 0xFF for this 8-bit one,
    // 0xFFFFFFFF for 32 bits. The EEPROM check answers 0, not present.
    EXPECT_EQ(PlxPmIdRead(stranger, &status), 0xFF);
    EXPECT_EQ(status, kPlxBadHandle);
    EXPECT_EQ(PlxPowerLevelGet(stranger, &status), 0xFFFFFFFFu);
    EXPECT_EQ(PlxSerialEepromPresent(stranger, &status), 0);
    // None of the refused calls above may keep a request block.
    EXPECT_EQ(ox::boards::plxRequestBlocksInUse(), 0);
}

// --- the program's choice of driver --------------------------------------------

TEST(BridgeSetup, SimulatedBoardsFromTheDeviceFile)
{
    struct Case {
        const char* text;
        int boards;
    };
    // 2 and 3 are taken as they stand. A number that is too large, negative or not a number gives
    // 0 boards, as does the right key under another section.
    for (const Case& c : {Case{"", 0}, Case{"[Boards]\nSimulated=2\n", 2}, Case{"[Boards]\nSimulated=3\n", 3},
                          Case{"[Boards]\nSimulated=4\n", 0}, Case{"[Boards]\nSimulated=-1\n", 0},
                          Case{"[Boards]\nSimulated=two\n", 0}, Case{"[Drives]\nSimulated=2\n", 0}}) {
        oxp::DeviceConfig devices;
        devices.parse(c.text);
        EXPECT_EQ(ox::boards::simulatedBoardCount(devices), c.boards) << c.text;
    }
    oxp::DeviceConfig devices;
    devices.parse("[Boards]\nSimulated=2\n");
    ASSERT_EQ(ox::boards::installBridgeDriver(devices), 2);
    PlxDeviceLocation location = named("");
    // Asking for the count through the public function shows that the driver was really installed,
    // not just the number returned.
    uint32_t count = kPlxFindCount;
    EXPECT_EQ(PlxPciDeviceFind(&location, &count), kPlxSuccess);
    EXPECT_EQ(count, 2u);
    // This test has no fixture to clean up after it, so it must remove the global driver itself.
    oxp::plx::setBridgeDriver(nullptr);
}

} // namespace

}  // namespace plx_api_test
