/*
 * Turns the C calls of the PLX PCI bridge API into fixed-layout request blocks for the driver
 * behind bridgeDriver(). A call on a device looks its handle up in g_devices, takes a Block from
 * the pool, fills in fields by offset, sends it, and copies results back out of the same block.
 * PlxPciDeviceOpen creates the record the other handle calls depend on, and PlxPciDeviceClose
 * undoes its mappings before dropping it. DMA transfers and interrupt attaches go another way:
 * they use shared PendingRequest objects with their own mutex, because the driver may finish them
 * after the call returns.
 */
#include "boards/PlxApi.h"

#include "platform/kernel/Event.h"
#include "platform/outside/boards/BridgeDriver.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

using oxp::plx::PendingRequest;
using oxp::plx::RequestBlock;
namespace code = oxp::plx;

namespace {

// Valid BAR indexes are 0 to 6. The array handed to PlxPciBaseAddressesGet must have this many
// entries too.
constexpr int kBars = 7;
constexpr int kDmaBlocks = 4;
constexpr uint32_t kFirstDmaChannel = 2;
// Longest a blocking DMA transfer waits. When it runs out the request is still pending, so the
// channel refuses new transfers until it completes.
constexpr unsigned kDmaWaitMs = 1000;
// Driver names, one per chip kind, in the order a find asks them.
constexpr const char* kDriverNames[] = {"Pci9080", "Pci9054", "Pci480", "Pci9030",
                                        "Pci9050", "Pci9056", "Pci9656"};
// Offsets in the request block.
constexpr size_t kParam = 4;
constexpr size_t kValue = 8;
// Start of the area for larger records. Memory requests put the user address at 12, the physical
// address at 16 and the size at 20; device locations also begin here.
constexpr size_t kExtra = 12;

// One entry of the request-block pool.
struct PoolEntry {
    RequestBlock block;
    oxp::Event overlapped{oxp::EventReset::eManual};
    // Set and cleared by Block alone. releasePool relies on it to tell which entries can be freed.
    bool inUse = false;
};

// Mapping state of one BAR. Address 0 means not mapped, and attempted with address 0 means a map
// was tried and failed, which PlxPciBarMap does not try again.
struct BarEntry {
    uint32_t address = 0;
    bool attempted = false;
};

// One device opened with PlxPciDeviceOpen.
struct OpenDevice {
    // The driver's number for the device, which is also the value of the public handle. Zero is
    // what a failed open gives, so a record holds a nonzero number.
    oxp::plx::DeviceId device = 0;
    PlxDeviceLocation location{};
    BarEntry bars[kBars];
    // Host address of the mapped common buffer, null while it is not mapped.
    uint8_t* commonMapped = nullptr;
    // Nonzero once the driver has reported the common buffer. It serves as the flag that this
    // field and commonSize are filled in.
    uint32_t commonPhysical = 0;
    uint32_t commonSize = 0;
    // One entry for each event handed out by PlxIntrAttach. These references keep the events alive
    // until the device is closed.
    std::vector<std::shared_ptr<PendingRequest>> interrupts;
    std::vector<std::shared_ptr<PendingRequest>> dmaBlocks; // channels 2..5
};

// Process-wide state; callers serialise their calls.
std::list<std::unique_ptr<PoolEntry>> g_pool;
// Records are held by pointer, so an OpenDevice* from findDevice stays valid while other devices
// open and close, until its own device is closed.
std::list<std::unique_ptr<OpenDevice>> g_devices;
// Host view -> the driver's user address of physical memory mapped here.
std::map<uint64_t, uint32_t> g_userAddresses;
// Replaces the plain event wait in waitFor when set. Empty means the event's own wait is used.
ox::boards::PlxEventWaiter g_waiter;

oxp::plx::IBridgeDriver& driver()
{
    return oxp::plx::bridgeDriver();
}

// The handle is the device number cast to a pointer. There is no memory behind it, so it must not
// be dereferenced.
PlxHandle toHandle(oxp::plx::DeviceId device)
{
    return reinterpret_cast<PlxHandle>(static_cast<uintptr_t>(device));
}

// Checks a handle by searching the open devices for its number. Null, unknown and already closed
// handles give null, which callers report as kPlxBadHandle or handle in their own way.
OpenDevice* findDevice(PlxHandle handle)
{
    if (!handle)
        return nullptr;
    const auto device = static_cast<oxp::plx::DeviceId>(reinterpret_cast<uintptr_t>(handle));
    for (auto& open : g_devices)
        if (open->device == device)
            return open.get();
    return nullptr;
}

// A taken request block, released on every path.
class Block {
public:
    // Takes the first idle entry and adds a new one when all are taken. Blocks alive at the same
    // time therefore get different entries, and the pool grows to the largest number held at once.
    Block()
    {
        for (auto& entry : g_pool) {
            if (!entry->inUse) {
                m_entry = entry.get();
                break;
            }
        }
        if (!m_entry) {
            g_pool.push_back(std::make_unique<PoolEntry>());
            // The entry lives on the heap, so this raw pointer stays good when the list changes.
            m_entry = g_pool.back().get();
        }
        m_entry->overlapped.reset();
        // A reused entry still holds the last request and its reply. Clearing it keeps those
        // fields out of the next request.
        m_entry->block.clear();
        m_entry->inUse = true;
    }
    ~Block() { m_entry->inUse = false; }
    // A copy would mark the entry idle when destroyed while the other object was still using it.
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    RequestBlock& operator*() { return m_entry->block; }
    RequestBlock* operator->() { return &m_entry->block; }

private:
    PoolEntry* m_entry = nullptr;
};

// Frees idle entries and keeps taken ones, since a live Block holds a raw pointer to its entry. It
// covers the whole process, not one device.
void releasePool()
{
    g_pool.remove_if([](const std::unique_ptr<PoolEntry>& entry) { return !entry->inUse; });
}

PlxStatus statusOf(const RequestBlock& block)
{
    return static_cast<PlxStatus>(block.status());
}

// Sends one request on an open device and returns the driver's status.
PlxStatus send(OpenDevice& device, uint32_t requestCode, RequestBlock& block,
               std::span<uint8_t> data = {})
{
    // The outcome comes back inside the block, so the status has to be read after the call and
    // before the block is reused.
    driver().request(device.device, requestCode, &block, data);
    return statusOf(block);
}

// Lays the location out as bus at 12, slot at 13, device id at 14, vendor id at 16 and the name
// from 18 on. readLocation must use the same offsets.
void writeLocation(RequestBlock& block, const PlxDeviceLocation& location)
{
    block.setU8(kExtra, location.busNumber);
    block.setU8(kExtra + 1, location.slotNumber);
    block.setU16(kExtra + 2, location.deviceId);
    block.setU16(kExtra + 4, location.vendorId);
    // Copies the whole field, whether or not the name fills it.
    std::memcpy(block.bytes().data() + kExtra + 6, location.serialNumber, sizeof location.serialNumber);
}

void readLocation(const RequestBlock& block, PlxDeviceLocation& location)
{
    location.busNumber = block.u8(kExtra);
    location.slotNumber = block.u8(kExtra + 1);
    location.deviceId = block.u16(kExtra + 2);
    location.vendorId = block.u16(kExtra + 4);
    std::memcpy(location.serialNumber, block.bytes().data() + kExtra + 6, sizeof location.serialNumber);
}

// The device name from a serial field that need not end in 0.
std::string serialName(const PlxDeviceLocation& location)
{
    // Bounding the length by the field size stops the read at the end of the field when the name
    // fills it completely.
    return std::string(location.serialNumber,
                       strnlen(location.serialNumber, sizeof location.serialNumber));
}

// A request that only reads a 32-bit value at offset 8.
uint32_t readValue(PlxHandle handle, uint32_t requestCode, PlxStatus* status,
                   uint32_t param = 0, bool param16 = false)
{
    OpenDevice* device = findDevice(handle);
    if (!device) {
        if (status)
            *status = kPlxBadHandle;
        // All ones is also a value a register can hold, so a caller that must tell the two apart
        // has to pass a status pointer.
        return 0xFFFFFFFFu;
    }
    Block block;
    // Register, VPD and mailbox numbers are written as 16 bits at offset 4. The other requests
    // write a full 32-bit parameter there.
    if (param16)
        block->setU16(kParam, uint16_t(param));
    else
        block->setU32(kParam, param);
    const PlxStatus result = send(*device, requestCode, *block);
    if (status)
        *status = result;
    // The word is returned whatever the status was. After a failed request it is just what the
    // block holds, so the status decides whether it means anything.
    return block->u32(kValue);
}

// A request that only reads a byte at offset 8.
uint8_t readByte(PlxHandle handle, uint32_t requestCode, PlxStatus* status)
{
    OpenDevice* device = findDevice(handle);
    if (!device) {
        if (status)
            *status = kPlxBadHandle;
        return 0xFF;
    }
    Block block;
    const PlxStatus result = send(*device, requestCode, *block);
    if (status)
        *status = result;
    // As in readValue, the byte is handed back even when the request failed.
    return block->u8(kValue);
}

// A request that writes a value at offset 8 (and a parameter at 4).
PlxStatus writeValue(PlxHandle handle, uint32_t requestCode, uint32_t value, uint32_t param = 0,
                     bool param16 = false)
{
    OpenDevice* device = findDevice(handle);
    if (!device)
        return kPlxBadHandle;
    Block block;
    if (param16)
        block->setU16(kParam, uint16_t(param));
    else
        block->setU32(kParam, param);
    // The parameter at 4 selects what to write and this is the data. For PlxDmaControl, for
    // example, the channel is at 4 and the command at 8.
    block->setU32(kValue, value);
    return send(*device, requestCode, *block);
}

// Configuration access through a temporary device for {bus, slot}.
PlxStatus configAccess(uint32_t requestCode, uint8_t bus, uint8_t slot, uint16_t offset,
                       uint32_t& value, bool unsupportedForm)
{
    // The name is left empty, which makes PlxPciDeviceOpen search for a device instead of opening
    // one by name.
    PlxDeviceLocation location{};
    // The unsupported form passes 0xFF for both to the search. The bus and slot asked for then
    // travel only in the request block below.
    location.busNumber = unsupportedForm ? 0xFF : bus;
    location.slotNumber = unsupportedForm ? 0xFF : slot;
    location.deviceId = 0xFFFF;
    location.vendorId = 0xFFFF;
    PlxHandle handle = nullptr;
    // The reason for a failed open is folded into this one code. The register read functions test
    // for it to decide when to return all ones.
    if (PlxPciDeviceOpen(&location, &handle) != kPlxSuccess)
        return kPlxConfigOpenFailed;
    PlxStatus status = kPlxFailed;
    // The block is given back at the end of this scope, before the close below, so the close can
    // free its pool entry.
    if (OpenDevice* device = findDevice(handle)) {
        Block block;
        block->setU8(kExtra, bus);
        block->setU8(kExtra + 1, slot);
        block->setU32(kParam, offset);
        block->setU32(kValue, value);
        status = send(*device, requestCode, *block);
        // value is both input and output: the data to write goes in, and whatever the block holds
        // afterwards comes out, on failure too.
        value = block->u32(kValue);
    }
    // The device was opened for this one access, so it is closed whether or not the request
    // succeeded.
    PlxPciDeviceClose(handle);
    return status;
}

// Sends a memory record in the shared layout of user address, physical address and size. The
// caller's physical address is replaced on success and left alone on failure.
PlxStatus memoryRequest(PlxHandle handle, uint32_t requestCode, PlxPhysicalMemory& memory,
                        uint32_t userAddress)
{
    OpenDevice* device = findDevice(handle);
    if (!device)
        return kPlxBadHandle;
    Block block;
    block->setU32(kExtra, userAddress);
    block->setU32(kExtra + 4, memory.physicalAddress);
    block->setU32(kExtra + 8, memory.size);
    const PlxStatus status = send(*device, requestCode, *block);
    if (status == kPlxSuccess)
        memory.physicalAddress = block->u32(kExtra + 4);
    return status;
}

// Maps in two steps: the driver gives a 32-bit user address, then hostMemory turns that into a
// pointer this process can use. The caller's record is filled in only if both steps work.
PlxStatus mapPhysical(OpenDevice& device, PlxPhysicalMemory& memory)
{
    Block block;
    block->setU32(kParam, 0);
    block->setU32(kExtra + 4, memory.physicalAddress);
    block->setU32(kExtra + 8, memory.size);
    const PlxStatus status = send(device, code::kPhysicalMemoryMap, *block);
    if (status != kPlxSuccess)
        return status;
    const uint32_t user = block->u32(kExtra);
    uint8_t* host = driver().hostMemory(user, memory.size);
    if (!host)
        return kPlxFailed;
    memory.userAddress = reinterpret_cast<uint64_t>(host);
    // Callers see the host pointer, but the unmap request needs the driver's address. This entry
    // is the way back from one to the other.
    g_userAddresses[memory.userAddress] = user;
    return kPlxSuccess;
}

// Finds the driver's address from the host address in the record. A host address that was not
// mapped here gives kPlxNotMapped without a request being sent.
PlxStatus unmapPhysical(OpenDevice& device, PlxPhysicalMemory& memory)
{
    auto it = g_userAddresses.find(memory.userAddress);
    if (it == g_userAddresses.end())
        return kPlxNotMapped;
    Block block;
    block->setU32(kExtra, it->second);
    block->setU32(kExtra + 4, memory.physicalAddress);
    block->setU32(kExtra + 8, memory.size);
    const PlxStatus status = send(device, code::kPhysicalMemoryUnmap, *block);
    // The entry and the caller's address are kept when the driver refuses, so the same record can
    // be used to try again.
    if (status == kPlxSuccess) {
        g_userAddresses.erase(it);
        memory.userAddress = 0;
    }
    return status;
}

// Returns true when the event was signalled and false on timeout. An installed waiter decides this
// in place of the event.
bool waitFor(oxp::Event& event, unsigned timeoutMs)
{
    return g_waiter ? g_waiter(event, timeoutMs) : event.wait(timeoutMs);
}

// Returns null for a channel outside 2 to 5, and for a valid one when no channel has been opened
// on this device yet. transfer reports both cases as kPlxNoDmaBlock.
std::shared_ptr<PendingRequest> dmaBlockFor(OpenDevice& device, uint32_t channel)
{
    if (channel < kFirstDmaChannel || channel >= kFirstDmaChannel + kDmaBlocks ||
        device.dmaBlocks.size() != size_t(kDmaBlocks))
        return nullptr;
    // Channel 4 gives index 4 - 2 = 2. The returned copy of the pointer keeps the request alive
    // while the caller waits on it.
    return device.dmaBlocks[channel - kFirstDmaChannel];
}

// Opens a channel for block or SGL transfers. The three descriptor words go to offsets 8, 12 and
// 16.
PlxStatus channelOpen(PlxHandle handle, uint32_t requestCode, uint32_t channel,
                      PlxDmaChannelDescriptor* descriptor)
{
    if (!descriptor)
        return kPlxNullParameter;
    OpenDevice* device = findDevice(handle);
    if (!device)
        return kPlxBadHandle;
    // The first open of any channel creates the requests for all four, before the driver has
    // accepted anything. Later opens reuse them, and closing a channel leaves them in place.
    if (device->dmaBlocks.empty()) {
        for (int i = 0; i < kDmaBlocks; ++i) {
            auto block = std::make_shared<PendingRequest>();
            // A manual-reset event stays signalled after completion, so a transfer that finishes
            // before the wait begins is still noticed.
            block->event = std::make_shared<oxp::Event>(oxp::EventReset::eManual);
            device->dmaBlocks.push_back(std::move(block));
        }
    }
    Block block;
    block->setU32(kParam, channel);
    block->setU32(kValue, descriptor->words[0]);
    block->setU32(kExtra, descriptor->words[1]);
    block->setU32(kExtra + 4, descriptor->words[2]);
    return send(*device, requestCode, *block);
}

// Runs one transfer on the channel's own long-lived request instead of a pool block, because the
// driver may hold it after this function has returned.
PlxStatus transfer(PlxHandle handle, uint32_t requestCode, uint32_t channel,
                   PlxDmaTransfer* transferWords, uint8_t returnImmediately)
{
    if (!transferWords)
        return kPlxNullParameter;
    OpenDevice* device = findDevice(handle);
    if (!device)
        return kPlxBadHandle;
    std::shared_ptr<PendingRequest> request = dmaBlockFor(*device, channel);
    if (!request)
        return kPlxNoDmaBlock;
    {
        std::lock_guard lock(request->mutex);
        // A transfer that timed out stays with the driver until it completes
        // (after an abort): its block is not reused before.
        if (request->pending)
            return kPlxFailed;
        request->block.clear();
        // Success is filled in beforehand so that a request still under way reads as success. Any
        // other status right after submission means it failed at once.
        request->block.setStatus(kPlxSuccess);
        request->block.setU32(kParam, channel);
        // The seven words fill offsets 8 to 32 in steps of 4; word 6 lands at 8 + 24 = 32.
        for (int i = 0; i < 7; ++i)
            request->block.setU32(kValue + 4 * size_t(i), transferWords->words[i]);
        // Both steps must come before the request is submitted. Resetting the event afterwards
        // could wipe out the signal of a transfer that had already finished, and the wait would
        // then time out.
        request->pending = true;
        request->event->reset();
    }
    // The lock is released before this call, so the driver's side can take it to record a
    // completion, even one that happens during the call.
    driver().requestAsync(device->device, requestCode, request);
    PlxStatus status;
    {
        std::lock_guard lock(request->mutex);
        status = statusOf(request->block);
    }
    // A caller that does not wait learns only whether the transfer started. The final status stays
    // in the request.
    if (returnImmediately || status != kPlxSuccess)
        return status;
    // No lock is held during the wait, as completing the request may need it.
    if (!waitFor(*request->event, kDmaWaitMs))
        return kPlxDmaTimeout;
    std::lock_guard lock(request->mutex);
    // A wait can end without the transfer being finished, for instance when an installed waiter
    // returns true early. The pending flag catches that case.
    return request->pending ? kPlxFailed : statusOf(request->block);
}

// Tells the driver to close the channel. The channel's request is not touched, so one that is
// still pending goes on blocking new transfers.
PlxStatus channelClose(PlxHandle handle, uint32_t requestCode, uint32_t channel)
{
    OpenDevice* device = findDevice(handle);
    if (!device)
        return kPlxBadHandle;
    Block block;
    block->setU32(kParam, channel);
    return send(*device, requestCode, *block);
}

// Access 0, 1 and 2 stand for ports of one, two and four bytes. From 3 upwards the code is
// refused.
PlxStatus ioPortCheck(uint32_t access)
{
    return access <= 2 ? kPlxSuccess : kPlxBadAccessType;
}

} // namespace

extern "C" {

// Reports the fixed version 3.5.0 without a handle or a driver.
PlxStatus PlxSdkVersion(uint8_t* major, uint8_t* minor, uint8_t* revision)
{
    if (!major || !minor || !revision)
        return kPlxNullParameter;
    *major = 3;
    *minor = 5;
    *revision = 0;
    return kPlxSuccess;
}

// The reply holds the version from the lowest byte up: bytes 0, 5, 3 at offsets 8, 9, 10 read as
// version 3.5.0. The outputs are written even when the status is a failure.
PlxStatus PlxDriverVersion(PlxHandle handle, uint8_t* major, uint8_t* minor, uint8_t* revision)
{
    if (!major || !minor || !revision)
        return kPlxNullParameter;
    OpenDevice* device = findDevice(handle);
    if (!device)
        return kPlxBadHandle;
    Block block;
    const PlxStatus status = send(*device, code::kDriverVersion, *block);
    *major = block->u8(10);
    *minor = block->u8(9);
    *revision = block->u8(8);
    return status;
}

// The chip type comes back at offset 4, where other requests carry their parameter, and the
// revision at offset 8.
PlxStatus PlxChipTypeGet(PlxHandle handle, uint32_t* type, uint8_t* revision)
{
    if (!type || !revision)
        return kPlxNullParameter;
    OpenDevice* device = findDevice(handle);
    if (!device)
        return kPlxBadHandle;
    Block block;
    const PlxStatus status = send(*device, code::kChipTypeGet, *block);
    *type = block->u32(kParam);
    *revision = block->u8(kValue);
    return status;
}

// Has two modes. With *index equal to kPlxFindCount it adds up the matches over all chip kinds;
// otherwise it treats the matches as one list in driver-name order and fills in the location of
// entry *index.
PlxStatus PlxPciDeviceFind(PlxDeviceLocation* location, uint32_t* index)
{
    if (!location || !index)
        return kPlxNullParameter;
    const bool countMode = *index == kPlxFindCount;
    uint32_t sum = 0;
    bool anyDriver = false;
    for (const char* name : kDriverNames) {
        // Opening the first device of a kind, such as Pci9080-0, gives a driver to put the
        // question to. Kinds that cannot be opened are skipped.
        const oxp::plx::DeviceId device = driver().open(std::string(name) + "-0");
        if (!device)
            continue;
        anyDriver = true;
        RequestBlock block;
        // The index is made relative to this kind. For index 3, a first kind with 2 matches leaves
        // sum at 2, so the next kind is asked for its entry 1. The subtraction cannot go below
        // zero, as an index under sum would already have returned.
        block.setU32(kValue, countMode ? kPlxFindCount : *index - sum);
        writeLocation(block, *location);
        driver().request(device, code::kDeviceFind, &block, {});
        driver().close(device);
        if (statusOf(block) != kPlxSuccess)
            continue;
        // The reply puts the number of matches where the request had the index.
        const uint32_t matches = block.u32(kValue);
        const uint32_t before = sum;
        sum += matches;
        // Entry *index belongs to this kind when it falls in the range before to sum - 1. With
        // before 2 and sum 4, indexes 2 and 3 are found here.
        if (!countMode && *index >= before && *index < sum) {
            readLocation(block, *location);
            return kPlxSuccess;
        }
    }
    // Having no driver at all is reported separately from having drivers but no matching device.
    if (!anyDriver) {
        if (countMode)
            *index = 0;
        return kPlxNoDriver;
    }
    if (countMode) {
        *index = sum;
        // A count of zero is stored in *index, yet the call returns kPlxOpenFailed.
        return sum > 0 ? kPlxSuccess : kPlxOpenFailed;
    }
    return kPlxOpenFailed;
}

// Opens by name if the location has one, and otherwise by the first device that matches its other
// fields. Success depends on the driver giving a device number; the two requests sent after that
// do not change the result.
PlxStatus PlxPciDeviceOpen(PlxDeviceLocation* location, PlxHandle* handle)
{
    if (!location || !handle)
        return kPlxNullParameter;
    *handle = nullptr;
    if (location->serialNumber[0] == 0) {
        uint32_t index = 0;
        // A successful find overwrites the caller's location, including the name used for the open
        // below.
        const PlxStatus found = PlxPciDeviceFind(location, &index);
        if (found != kPlxSuccess) {
            *handle = nullptr;
            return found;
        }
    }
    const oxp::plx::DeviceId device = driver().open(serialName(*location));
    if (!device)
        return kPlxOpenFailed;
    auto record = std::make_unique<OpenDevice>();
    record->device = device;
    record->location = *location;
    // Moving the unique_ptr into the list does not move the record itself, so this reference stays
    // valid.
    OpenDevice& open = *record;
    // The record has to be listed before PlxDriverVersion is called, because that call looks the
    // handle up again.
    g_devices.push_back(std::move(record));
    *handle = toHandle(device);
    uint8_t major = 0, minor = 0, revision = 0;
    PlxDriverVersion(*handle, &major, &minor, &revision);
    Block block;
    send(open, code::kDeviceOpen, *block);
    // The location in the open reply replaces the caller's, and the record keeps the same copy.
    readLocation(*block, *location);
    open.location = *location;
    return kPlxSuccess;
}

// Undoes an open in a fixed order: mappings first, then waiting requests, then the driver's device
// and the record. A null handle gives kPlxFailed and an unknown one kPlxOpenFailed.
PlxStatus PlxPciDeviceClose(PlxHandle handle)
{
    if (!handle)
        return kPlxFailed;
    auto it = std::find_if(g_devices.begin(), g_devices.end(),
                           [&](const std::unique_ptr<OpenDevice>& open) {
                               return toHandle(open->device) == handle;
                           });
    if (it == g_devices.end())
        return kPlxOpenFailed;
    OpenDevice& device = **it;
    // Unmapping must happen while the record is still listed and the driver's device still open,
    // since the unmap calls look up the handle and send requests.
    for (auto& bar : device.bars) {
        if (bar.address)
            PlxPciBarUnmap(handle, &bar.address);
    }
    if (device.commonMapped) {
        // A local copy is passed because the unmap call clears the pointer it is given as well as
        // the record's own field.
        void* address = device.commonMapped;
        PlxPciCommonBufferUnmap(handle, &address);
    }
    // Entries still pending with the driver stay alive through its reference.
    device.interrupts.clear();
    device.dmaBlocks.clear();
    driver().close(device.device);
    // This destroys the record, so the device reference must not be used after it.
    g_devices.erase(it);
    releasePool();
    return kPlxSuccess;
}

// The reset carries no block, so no status comes back. An unknown handle is ignored without
// notice.
void PlxPciBoardReset(PlxHandle handle)
{
    if (OpenDevice* device = findDevice(handle)) {
        Block block; // only its overlapped record takes part
        driver().request(device->device, code::kBoardReset, nullptr, {});
    }
}

// Both outputs are written whatever the status. isIo may be null if the caller does not need it.
PlxStatus PlxPciBarGet(PlxHandle handle, uint8_t bar, uint32_t* address, uint8_t* isIo)
{
    if (!address)
        return kPlxNullParameter;
    OpenDevice* device = findDevice(handle);
    if (!device)
        return kPlxBadHandle;
    if (bar >= kBars)
        return kPlxBadBar;
    Block block;
    block->setU32(kParam, bar);
    const PlxStatus status = send(*device, code::kBarGet, *block);
    *address = block->u32(kValue);
    if (isIo)
        *isIo = block->u8(kExtra);
    return status;
}

PlxStatus PlxPciBarRangeGet(PlxHandle handle, uint8_t bar, uint32_t* range)
{
    if (!range)
        return kPlxNullParameter;
    OpenDevice* device = findDevice(handle);
    if (!device)
        return kPlxBadHandle;
    if (bar >= kBars)
        return kPlxBadBar;
    Block block;
    block->setU32(kParam, bar);
    const PlxStatus status = send(*device, code::kBarRangeGet, *block);
    *range = block->u32(kValue);
    return status;
}

// Maps a BAR once and remembers the address, so repeated calls return the same address without a
// new request. There is no use count: one unmap ends the mapping for all callers.
PlxStatus PlxPciBarMap(PlxHandle handle, uint8_t bar, uint32_t* address)
{
    if (!address)
        return kPlxNullParameter;
    OpenDevice* device = findDevice(handle);
    if (!device)
        return kPlxBadHandle;
    if (bar >= kBars)
        return kPlxBadBar;
    BarEntry& entry = device->bars[bar];
    if (entry.address) {
        *address = entry.address;
        return kPlxSuccess;
    }
    // After a failed map this returns at once and leaves *address as the caller had it, unlike the
    // first failure, which stores 0.
    if (entry.attempted)
        return kPlxFailed;
    // Set before the request is sent, so a failure also counts as an attempt.
    entry.attempted = true;
    Block block;
    block->setU16(kParam, bar);
    const PlxStatus status = send(*device, code::kBarMap, *block);
    if (status == kPlxSuccess)
        entry.address = block->u32(kValue);
    *address = entry.address;
    return status;
}

// Finds the BAR by its mapped address, not by its index, and clears the caller's address once
// found.
PlxStatus PlxPciBarUnmap(PlxHandle handle, uint32_t* address)
{
    if (!address)
        return kPlxNullParameter;
    OpenDevice* device = findDevice(handle);
    if (!device)
        return kPlxBadHandle;
    // Unmapped BARs hold address 0, so without this test a zero would match the first of them in
    // the search.
    if (*address == 0)
        return kPlxNotMapped;
    for (int bar = 0; bar < kBars; ++bar) {
        BarEntry& entry = device->bars[bar];
        if (entry.address != *address)
            continue;
        Block block;
        block->setU32(kParam, uint32_t(bar));
        block->setU32(kValue, entry.address);
        const PlxStatus status = send(*device, code::kBarUnmap, *block);
        // Reset whatever the driver answered. This also clears attempted, so a later map sends a
        // new request.
        entry = BarEntry{};
        *address = 0;
        return status;
    }
    return kPlxNotMapped;
}

// Gets the addresses by mapping each BAR, so the mappings remain afterwards. A BAR that fails does
// not change the result; its entry is 0 after the first failed attempt and is left unchanged on
// later calls.
PlxStatus PlxPciBaseAddressesGet(PlxHandle handle, uint32_t addresses[7])
{
    if (!addresses)
        return kPlxNullParameter;
    if (!findDevice(handle))
        return kPlxBadHandle;
    for (uint8_t bar = 0; bar < kBars; ++bar)
        PlxPciBarMap(handle, bar, &addresses[bar]);
    return kPlxSuccess;
}

// Asks for memory but does not map it, hence the user address of 0. The size is read back from the
// reply and may differ from the one asked for.
PlxStatus PlxPciPhysicalMemoryAllocate(PlxHandle handle, PlxPhysicalMemory* memory, uint8_t contiguous)
{
    if (!memory)
        return kPlxNullParameter;
    OpenDevice* device = findDevice(handle);
    if (!device)
        return kPlxBadHandle;
    Block block;
    block->setU8(kParam, contiguous);
    block->setU32(kExtra, 0);
    block->setU32(kExtra + 4, memory->physicalAddress);
    block->setU32(kExtra + 8, memory->size);
    const PlxStatus status = send(*device, code::kPhysicalMemoryAllocate, *block);
    memory->userAddress = 0;
    memory->physicalAddress = block->u32(kExtra + 4);
    memory->size = block->u32(kExtra + 8);
    return status;
}

PlxStatus PlxPciPhysicalMemoryFree(PlxHandle handle, PlxPhysicalMemory* memory)
{
    if (!memory)
        return kPlxNullParameter;
    OpenDevice* device = findDevice(handle);
    if (!device)
        return kPlxBadHandle;
    // A mapped buffer is unmapped before it is freed. The free goes ahead whatever the unmap
    // returned.
    if (memory->userAddress)
        unmapPhysical(*device, *memory);
    const PlxStatus status = memoryRequest(handle, code::kPhysicalMemoryFree, *memory, 0);
    // The record is emptied even if the free failed, so it cannot be used for a second try.
    memory->physicalAddress = 0;
    memory->size = 0;
    return status;
}

PlxStatus PlxPciPhysicalMemoryMap(PlxHandle handle, PlxPhysicalMemory* memory)
{
    if (!memory)
        return kPlxNullParameter;
    OpenDevice* device = findDevice(handle);
    if (!device)
        return kPlxBadHandle;
    if (memory->physicalAddress == 0 || memory->size == 0)
        return kPlxBadPhysical;
    return mapPhysical(*device, *memory);
}

PlxStatus PlxPciPhysicalMemoryUnmap(PlxHandle handle, PlxPhysicalMemory* memory)
{
    if (!memory)
        return kPlxNullParameter;
    OpenDevice* device = findDevice(handle);
    if (!device)
        return kPlxBadHandle;
    if (memory->physicalAddress == 0 || memory->size == 0)
        return kPlxBadPhysical;
    return unmapPhysical(*device, *memory);
}

// Asks the driver until one request succeeds with a nonzero address, then answers from the record.
// From then on the user address shows the current mapping, or 0 if there is none.
PlxStatus PlxPciCommonBufferProperties(PlxHandle handle, PlxPhysicalMemory* memory)
{
    if (!memory)
        return kPlxNullParameter;
    OpenDevice* device = findDevice(handle);
    if (!device)
        return kPlxBadHandle;
    if (device->commonPhysical) {
        memory->userAddress = reinterpret_cast<uint64_t>(device->commonMapped);
        memory->physicalAddress = device->commonPhysical;
        memory->size = device->commonSize;
        return kPlxSuccess;
    }
    Block block;
    const PlxStatus status = send(*device, code::kCommonBufferProperties, *block);
    memory->userAddress = 0;
    memory->physicalAddress = block->u32(kExtra + 4);
    memory->size = block->u32(kExtra + 8);
    if (status == kPlxSuccess) {
        device->commonPhysical = memory->physicalAddress;
        device->commonSize = memory->size;
    }
    return status;
}

// Needs an earlier successful PlxPciCommonBufferProperties on this device. Without it the stored
// address and size are 0 and the call returns kPlxBadPhysical.
PlxStatus PlxPciCommonBufferMap(PlxHandle handle, void** address)
{
    if (!address)
        return kPlxNullParameter;
    OpenDevice* device = findDevice(handle);
    if (!device)
        return kPlxBadHandle;
    if (device->commonMapped) {
        *address = device->commonMapped;
        return kPlxSuccess;
    }
    PlxPhysicalMemory memory{0, device->commonPhysical, device->commonSize};
    if (memory.physicalAddress == 0 || memory.size == 0)
        return kPlxBadPhysical;
    const PlxStatus status = mapPhysical(*device, memory);
    if (status == kPlxSuccess) {
        device->commonMapped = reinterpret_cast<uint8_t*>(memory.userAddress);
        *address = device->commonMapped;
    }
    return status;
}

// Accepts only the exact pointer the map call returned. The physical address and size stay stored,
// so the buffer can be mapped again without asking for them.
PlxStatus PlxPciCommonBufferUnmap(PlxHandle handle, void** address)
{
    if (!address)
        return kPlxNullParameter;
    OpenDevice* device = findDevice(handle);
    if (!device)
        return kPlxBadHandle;
    if (!*address || *address != device->commonMapped)
        return kPlxNotMapped;
    PlxPhysicalMemory memory{reinterpret_cast<uint64_t>(device->commonMapped), device->commonPhysical,
                             device->commonSize};
    const PlxStatus status = unmapPhysical(*device, memory);
    if (status == kPlxSuccess) {
        // unmapPhysical clears the address in the local copy, so the record's own field has to be
        // cleared here.
        device->commonMapped = nullptr;
        *address = nullptr;
    }
    return status;
}

// The properties must come first, since they supply the address and size that the map uses. A null
// memory pointer is caught by that first call.
PlxStatus PlxPciCommonBufferGet(PlxHandle handle, PlxPhysicalMemory* memory)
{
    PlxStatus status = PlxPciCommonBufferProperties(handle, memory);
    if (status != kPlxSuccess)
        return status;
    void* address = nullptr;
    status = PlxPciCommonBufferMap(handle, &address);
    if (status == kPlxSuccess)
        memory->userAddress = reinterpret_cast<uint64_t>(address);
    return status;
}

uint32_t PlxPciConfigRegisterRead(uint8_t bus, uint8_t slot, uint16_t offset, PlxStatus* status)
{
    uint32_t value = 0;
    const PlxStatus result = configAccess(code::kConfigRegisterRead, bus, slot, offset, value, false);
    if (status)
        *status = result;
    // All ones stands for a device that could not be opened. After any other failure the value
    // from the block is returned, so the status has to be checked.
    return result == kPlxConfigOpenFailed ? 0xFFFFFFFFu : value;
}

PlxStatus PlxPciConfigRegisterWrite(uint8_t bus, uint8_t slot, uint16_t offset, uint32_t value)
{
    return configAccess(code::kConfigRegisterWrite, bus, slot, offset, value, false);
}

uint32_t PlxPciRegisterRead_Unsupported(uint8_t bus, uint8_t slot, uint16_t offset, PlxStatus* status)
{
    uint32_t value = 0;
    const PlxStatus result =
        configAccess(code::kPciRegisterReadUnsupported, bus, slot, offset, value, true);
    if (status)
        *status = result;
    return result == kPlxConfigOpenFailed ? 0xFFFFFFFFu : value;
}

PlxStatus PlxPciRegisterWrite_Unsupported(uint8_t bus, uint8_t slot, uint16_t offset, uint32_t value)
{
    return configAccess(code::kPciRegisterWriteUnsupported, bus, slot, offset, value, true);
}

uint32_t PlxRegisterRead(PlxHandle handle, uint16_t offset, PlxStatus* status)
{
    return readValue(handle, code::kRegisterRead, status, offset, true);
}

PlxStatus PlxRegisterWrite(PlxHandle handle, uint16_t offset, uint32_t value)
{
    return writeValue(handle, code::kRegisterWrite, value, offset, true);
}

// Shared by enable, disable and status. The two interrupt words go out at 12 and 16, and readBack
// decides whether the caller's copy is overwritten with the reply.
static PlxStatus interruptRequest(PlxHandle handle, uint32_t requestCode, PlxInterrupt* interrupt,
                                  bool readBack)
{
    if (!interrupt)
        return kPlxNullParameter;
    OpenDevice* device = findDevice(handle);
    if (!device)
        return kPlxBadHandle;
    Block block;
    block->setU32(kExtra, interrupt->words[0]);
    block->setU32(kExtra + 4, interrupt->words[1]);
    const PlxStatus status = send(*device, requestCode, *block);
    if (readBack) {
        interrupt->words[0] = block->u32(kExtra);
        interrupt->words[1] = block->u32(kExtra + 4);
    }
    return status;
}

PlxStatus PlxIntrEnable(PlxHandle handle, PlxInterrupt* interrupt)
{
    return interruptRequest(handle, code::kIntrEnable, interrupt, false);
}

PlxStatus PlxIntrDisable(PlxHandle handle, PlxInterrupt* interrupt)
{
    return interruptRequest(handle, code::kIntrDisable, interrupt, false);
}

PlxStatus PlxIntrStatusGet(PlxHandle handle, PlxInterrupt* interrupt)
{
    return interruptRequest(handle, code::kIntrStatusGet, interrupt, true);
}

// Arms an event for the given interrupts. *event must come in as null or as an event from an
// earlier attach; another value gets a new event and is overwritten.
PlxStatus PlxIntrAttach(PlxHandle handle, PlxInterrupt interrupt, PlxEvent* event)
{
    if (!event)
        return kPlxNullParameter;
    OpenDevice* device = findDevice(handle);
    if (!device)
        return kPlxBadHandle;
    std::shared_ptr<PendingRequest> entry;
    // An event already known to this device keeps its entry, so attaching again re-arms it instead
    // of adding another.
    for (auto& wait : device->interrupts)
        if (*event && wait->event.get() == *event)
            entry = wait;
    if (!entry) {
        entry = std::make_shared<PendingRequest>();
        entry->event = std::make_shared<oxp::Event>(oxp::EventReset::eManual);
        device->interrupts.push_back(entry);
        *event = entry->event.get();
    }
    {
        std::lock_guard lock(entry->mutex);
        entry->block.clear();
        // Filled in beforehand as in transfer, so the status returned below is success unless the
        // driver refuses straight away.
        entry->block.setStatus(kPlxSuccess);
        entry->block.setU32(kExtra, interrupt.words[0]);
        entry->block.setU32(kExtra + 4, interrupt.words[1]);
        entry->pending = true;
        // The event is reset before the request goes out, so an interrupt that arrives at once is
        // not lost.
        entry->event->reset();
    }
    driver().requestAsync(device->device, code::kIntrAttach, entry);
    std::lock_guard lock(entry->mutex);
    return statusOf(entry->block);
}

// Reports kPlxUnsupported whatever the arguments, without looking up the handle.
PlxStatus PlxIntrWait(PlxHandle, PlxEvent, uint32_t)
{
    return kPlxUnsupported;
}

// The data travels in the span beside the block, which holds the space at 4, address at 8, size at
// 16, remap flag at 20 and access at 24. The request code alone sets the direction.
static PlxStatus busIop(PlxHandle handle, uint32_t requestCode, uint32_t space, uint32_t address,
                        uint8_t remap, void* buffer, uint32_t size, uint32_t access)
{
    if (!buffer)
        return kPlxNullParameter;
    OpenDevice* device = findDevice(handle);
    if (!device)
        return kPlxBadHandle;
    Block block;
    block->setU32(kParam, space);
    block->setU32(kValue, address);
    block->setU32(kExtra + 4, size);
    block->setU8(20, remap);
    block->setU32(24, access);
    return send(*device, requestCode, *block, {static_cast<uint8_t*>(buffer), size});
}

PlxStatus PlxBusIopRead(PlxHandle handle, uint32_t space, uint32_t address, uint8_t remap,
                        void* buffer, uint32_t size, uint32_t access)
{
    return busIop(handle, code::kBusIopRead, space, address, remap, buffer, size, access);
}

PlxStatus PlxBusIopWrite(PlxHandle handle, uint32_t space, uint32_t address, uint8_t remap,
                         void* buffer, uint32_t size, uint32_t access)
{
    return busIop(handle, code::kBusIopWrite, space, address, remap, buffer, size, access);
}

// The port number goes out at 8 and the data comes back at 12. The access code decides how many
// bytes are written to value.
PlxStatus PlxIoPortRead(PlxHandle handle, uint32_t port, uint32_t access, void* value)
{
    if (!value)
        return kPlxNullParameter;
    OpenDevice* device = findDevice(handle);
    if (!device)
        return kPlxBadHandle;
    if (ioPortCheck(access) != kPlxSuccess)
        return kPlxBadAccessType;
    Block block;
    block->setU32(kValue, port);
    block->setU32(24, access);
    const PlxStatus status = send(*device, code::kIoPortRead, *block);
    const uint32_t word = block->u32(kExtra);
    // Narrow reads keep the low part of the word: from 0x12345678, access 0 stores 0x78 and access
    // 1 stores 0x5678.
    if (access == 0)
        *static_cast<uint8_t*>(value) = uint8_t(word);
    else if (access == 1) {
        const uint16_t half = uint16_t(word);
        // memcpy is used because value need not be aligned for the wider type.
        std::memcpy(value, &half, 2);
    } else
        std::memcpy(value, &word, 4);
    return status;
}

PlxStatus PlxIoPortWrite(PlxHandle handle, uint32_t port, uint32_t access, const void* value)
{
    if (!value)
        return kPlxNullParameter;
    OpenDevice* device = findDevice(handle);
    if (!device)
        return kPlxBadHandle;
    if (ioPortCheck(access) != kPlxSuccess)
        return kPlxBadAccessType;
    // Starts at zero and takes just the bytes the access code allows. A one-byte write does not
    // read past the caller's single byte, and the upper bits go out as 0.
    uint32_t word = 0;
    if (access == 0) {
        word = *static_cast<const uint8_t*>(value);
    } else if (access == 1) {
        uint16_t half;
        std::memcpy(&half, value, 2);
        word = half;
    } else {
        std::memcpy(&word, value, 4);
    }
    Block block;
    block->setU32(kExtra, word);
    block->setU32(kValue, port);
    block->setU32(24, access);
    return send(*device, code::kIoPortWrite, *block);
}

// Has no parameter, so offset 4 is sent as 0 and the level goes at offset 8.
PlxStatus PlxPowerLevelSet(PlxHandle handle, uint32_t level)
{
    return writeValue(handle, code::kPowerLevelSet, level);
}

uint32_t PlxPowerLevelGet(PlxHandle handle, PlxStatus* status)
{
    return readValue(handle, code::kPowerLevelGet, status);
}

uint8_t PlxPmIdRead(PlxHandle handle, PlxStatus* status)
{
    return readByte(handle, code::kPmIdRead, status);
}

uint8_t PlxPmNcpRead(PlxHandle handle, PlxStatus* status)
{
    return readByte(handle, code::kPmNcpRead, status);
}

uint8_t PlxHotSwapIdRead(PlxHandle handle, PlxStatus* status)
{
    return readByte(handle, code::kHotSwapIdRead, status);
}

uint8_t PlxHotSwapNcpRead(PlxHandle handle, PlxStatus* status)
{
    return readByte(handle, code::kHotSwapNcpRead, status);
}

uint8_t PlxHotSwapStatus(PlxHandle handle, PlxStatus* status)
{
    return readByte(handle, code::kHotSwapStatus, status);
}

uint8_t PlxVpdIdRead(PlxHandle handle, PlxStatus* status)
{
    return readByte(handle, code::kVpdIdRead, status);
}

uint8_t PlxVpdNcpRead(PlxHandle handle, PlxStatus* status)
{
    return readByte(handle, code::kVpdNcpRead, status);
}

uint32_t PlxVpdRead(PlxHandle handle, uint16_t offset, PlxStatus* status)
{
    return readValue(handle, code::kVpdRead, status, offset, true);
}

PlxStatus PlxVpdWrite(PlxHandle handle, uint16_t offset, uint32_t value)
{
    return writeValue(handle, code::kVpdWrite, value, offset, true);
}

// Reads its flag at offset 12, so readByte with its offset 8 does not fit. A bad handle gives 0,
// the same as no EEPROM, and the status tells them apart.
uint8_t PlxSerialEepromPresent(PlxHandle handle, PlxStatus* status)
{
    OpenDevice* device = findDevice(handle);
    if (!device) {
        if (status)
            *status = kPlxBadHandle;
        return 0;
    }
    Block block;
    const PlxStatus result = send(*device, code::kSerialEepromPresent, *block);
    if (status)
        *status = result;
    return block->u8(kExtra) ? 1 : 0;
}

// size counts bytes although the buffer is made of 32-bit words, so four words need a size of 16.
// The type goes at 12 and the size at 8, while the data travels in the span.
static PlxStatus eeprom(PlxHandle handle, uint32_t requestCode, uint32_t type, uint32_t* buffer,
                        uint32_t size)
{
    if (!buffer)
        return kPlxNullParameter;
    if (size == 0)
        return kPlxEepromSizeZero;
    OpenDevice* device = findDevice(handle);
    if (!device)
        return kPlxBadHandle;
    Block block;
    block->setU32(kExtra, type);
    block->setU32(kValue, size);
    return send(*device, requestCode, *block, {reinterpret_cast<uint8_t*>(buffer), size});
}

PlxStatus PlxSerialEepromRead(PlxHandle handle, uint32_t type, uint32_t* buffer, uint32_t size)
{
    return eeprom(handle, code::kSerialEepromRead, type, buffer, size);
}

PlxStatus PlxSerialEepromWrite(PlxHandle handle, uint32_t type, uint32_t* buffer, uint32_t size)
{
    return eeprom(handle, code::kSerialEepromWrite, type, buffer, size);
}

// Stores all ones on any failure, so the caller does not see leftover block contents. That word
// can also be real data, so the returned status decides.
PlxStatus PlxSerialEepromReadByOffset(PlxHandle handle, uint16_t offset, uint32_t* value)
{
    if (!value)
        return kPlxNullParameter;
    PlxStatus status = kPlxFailed;
    const uint32_t word = readValue(handle, code::kSerialEepromReadByOffset, &status, offset, true);
    *value = status == kPlxSuccess ? word : 0xFFFFFFFFu;
    return status;
}

PlxStatus PlxSerialEepromWriteByOffset(PlxHandle handle, uint16_t offset, uint32_t value)
{
    return writeValue(handle, code::kSerialEepromWriteByOffset, value, offset, true);
}

// The mailbox number takes the place of a register offset, as a 16-bit parameter.
uint32_t PlxRegisterMailboxRead(PlxHandle handle, uint16_t mailbox, PlxStatus* status)
{
    return readValue(handle, code::kMailboxRead, status, mailbox, true);
}

PlxStatus PlxRegisterMailboxWrite(PlxHandle handle, uint16_t mailbox, uint32_t value)
{
    return writeValue(handle, code::kMailboxWrite, value, mailbox, true);
}

uint32_t PlxRegisterDoorbellRead(PlxHandle handle, PlxStatus* status)
{
    return readValue(handle, code::kDoorbellRead, status);
}

PlxStatus PlxRegisterDoorbellSet(PlxHandle handle, uint32_t value)
{
    return writeValue(handle, code::kDoorbellSet, value);
}

// With a bad handle *value is left unchanged. After other failures it is still overwritten with
// the word from the block.
static PlxStatus portRead(PlxHandle handle, uint32_t requestCode, uint32_t* value)
{
    if (!value)
        return kPlxNullParameter;
    PlxStatus status = kPlxFailed;
    const uint32_t word = readValue(handle, requestCode, &status);
    if (status != kPlxBadHandle)
        *value = word;
    return status;
}

static PlxStatus portWrite(PlxHandle handle, uint32_t requestCode, const uint32_t* value)
{
    if (!value)
        return kPlxNullParameter;
    return writeValue(handle, requestCode, *value);
}

PlxStatus PlxMuInboundPortRead(PlxHandle handle, uint32_t* value)
{
    return portRead(handle, code::kMuInboundPortRead, value);
}

PlxStatus PlxMuInboundPortWrite(PlxHandle handle, uint32_t* value)
{
    return portWrite(handle, code::kMuInboundPortWrite, value);
}

PlxStatus PlxMuOutboundPortRead(PlxHandle handle, uint32_t* value)
{
    return portRead(handle, code::kMuOutboundPortRead, value);
}

PlxStatus PlxMuOutboundPortWrite(PlxHandle handle, uint32_t* value)
{
    return portWrite(handle, code::kMuOutboundPortWrite, value);
}

uint32_t PlxMuHostOutboundIndexRead(PlxHandle handle, PlxStatus* status)
{
    return readValue(handle, code::kMuHostOutboundIndexRead, status);
}

PlxStatus PlxMuHostOutboundIndexWrite(PlxHandle handle, uint32_t value)
{
    return writeValue(handle, code::kMuHostOutboundIndexWrite, value);
}

// writeValue takes the value before the parameter, so the command is passed ahead of the channel.
// The channel is not range-checked here.
PlxStatus PlxDmaControl(PlxHandle handle, uint32_t channel, uint32_t command)
{
    return writeValue(handle, code::kDmaControl, command, channel);
}

// The answer is the request's own status; no separate state value is read from the block.
PlxStatus PlxDmaStatus(PlxHandle handle, uint32_t channel)
{
    OpenDevice* device = findDevice(handle);
    if (!device)
        return kPlxBadHandle;
    Block block;
    block->setU32(kParam, channel);
    return send(*device, code::kDmaStatus, *block);
}

PlxStatus PlxDmaBlockChannelOpen(PlxHandle handle, uint32_t channel, PlxDmaChannelDescriptor* descriptor)
{
    return channelOpen(handle, code::kDmaBlockChannelOpen, channel, descriptor);
}

PlxStatus PlxDmaBlockTransfer(PlxHandle handle, uint32_t channel, PlxDmaTransfer* transferWords,
                              uint8_t returnImmediately)
{
    return transfer(handle, code::kDmaBlockTransfer, channel, transferWords, returnImmediately);
}

PlxStatus PlxDmaBlockChannelClose(PlxHandle handle, uint32_t channel)
{
    return channelClose(handle, code::kDmaBlockChannelClose, channel);
}

PlxStatus PlxDmaSglChannelOpen(PlxHandle handle, uint32_t channel, PlxDmaChannelDescriptor* descriptor)
{
    return channelOpen(handle, code::kDmaSglChannelOpen, channel, descriptor);
}

// Uses the same four requests as the block transfers. A block transfer pending on channel 2
// therefore makes an SGL transfer on channel 2 fail until it completes.
PlxStatus PlxDmaSglTransfer(PlxHandle handle, uint32_t channel, PlxDmaTransfer* transferWords,
                            uint8_t returnImmediately)
{
    return transfer(handle, code::kDmaSglTransfer, channel, transferWords, returnImmediately);
}

PlxStatus PlxDmaSglChannelClose(PlxHandle handle, uint32_t channel)
{
    return channelClose(handle, code::kDmaSglChannelClose, channel);
}

uint32_t PlxPciAbortAddrRead(PlxHandle handle, PlxStatus* status)
{
    return readValue(handle, code::kAbortAddrRead, status);
}

// Frees idle request blocks in host memory. It does not touch memory on a card or any mapping.
void freeCardMem(void)
{
    releasePool();
}

} // extern "C"

namespace ox::boards {

// Takes a 32-bit driver address, not a host pointer, with the access width in bytes. There is no
// handle and no status, so the caller must make sure the address is mapped.
uint32_t plxMappedRead32(uint32_t address)
{
    return oxp::plx::bridgeDriver().readMapped(address, 4);
}

void plxMappedWrite32(uint32_t address, uint32_t value)
{
    oxp::plx::bridgeDriver().writeMapped(address, value, 4);
}

uint16_t plxMappedRead16(uint32_t address)
{
    return uint16_t(oxp::plx::bridgeDriver().readMapped(address, 2));
}

void plxMappedWrite16(uint32_t address, uint16_t value)
{
    oxp::plx::bridgeDriver().writeMapped(address, value, 2);
}

// Affects blocking DMA transfers started from now on. Passing an empty function brings back the
// event's own wait.
void setPlxEventWaiter(PlxEventWaiter waiter)
{
    g_waiter = std::move(waiter);
}

// Counts idle and taken entries alike, so it shows how far the pool has grown since idle entries
// were last freed.
int plxRequestBlockCount()
{
    return int(g_pool.size());
}

// A Block gives its entry back on destruction, so this is 0 when no call is in progress. Pending
// DMA and interrupt requests are not in the pool and are not counted.
int plxRequestBlocksInUse()
{
    return int(std::count_if(g_pool.begin(), g_pool.end(),
                             [](const std::unique_ptr<PoolEntry>& entry) { return entry->inUse; }));
}

} // namespace ox::boards
