// The PCI bridge functions: the user-mode interface to decoder boards built
// on PLX bridge chips (PCI 9054 and its relatives), interface version 3.5.0.
// Each function is one request to the bridge driver (platform/outside/
// boards); the functions keep the list of open devices with their BAR and
// common-buffer mappings, interrupt waits and DMA request blocks, and a pool
// of request blocks. The program exports all of them under these names.
//
// The functions take no locks: the open-device list and the request-block
// pool are process-wide, so callers serialise their calls (inside the
// program only the wavelet board thread calls them). Interrupt waits and DMA
// completions are signalled through events owned by their entries.
//
// Every failure is a status code (kPlx* below) or, for functions that return
// a value, -1 (0xFF for bytes) with the status in the out-parameter.
#pragma once

#include <cstdint>
#include <functional>

namespace oxp {
class Event;
}

extern "C" {

typedef int32_t PlxStatus;
// An open device; null is none. Never dereferenced by callers.
typedef struct PlxDeviceTag* PlxHandle;
// An event that an interrupt wait signals.
typedef oxp::Event* PlxEvent;

enum : int32_t {
    kPlxSuccess = 512,
    kPlxFailed = 513,            // failed map before; null handle at close; no block; DMA wait failed
    kPlxNoDmaBlock = 515,        // channel has no DMA request block
    kPlxNullParameter = 531,
    kPlxUnsupported = 533,       // PlxIntrWait
    kPlxEepromSizeZero = 536,
    kPlxNotMapped = 537,         // unmap of an address that is no current mapping
    kPlxBadAccessType = 538,     // I/O port access type not 0, 1 or 2
    kPlxBadBar = 539,            // BAR index above 6
    kPlxConfigOpenFailed = 550,
    kPlxOpenFailed = 551,        // device fails to open, not found, or not open at close
    kPlxNoDriver = 552,          // no bridge driver answered a find
    kPlxNoMemory = 553,
    kPlxDmaTimeout = 569,
    kPlxBadHandle = 572,
    kPlxBadPhysical = 574,       // physical address or size 0
    kPlxVersionNoBlock = -128,   // PlxDriverVersion without a request block
};

// A find index that asks for the number of matching devices.
enum : uint32_t { kPlxFindCount = 80001 };

// Filled by the caller, completed by the driver. 0xFF / 0xFFFF and an empty
// serial number mean "any".
struct PlxDeviceLocation {
    uint8_t busNumber;
    uint8_t slotNumber;
    uint16_t deviceId;
    uint16_t vendorId;
    char serialNumber[12]; // the device name, such as "Pci9054-0"; need not end in 0
};

// Host memory reachable by the board: the user address is the host view
// (a pointer, or 0 while unmapped), the physical address the driver's.
struct PlxPhysicalMemory {
    uint64_t userAddress;
    uint32_t physicalAddress;
    uint32_t size;
};

// Words as the board layer fills them: 0 PCI address, 1 upper PCI address,
// 2 local address, 4 byte count, 6 flags.
struct PlxDmaTransfer {
    uint32_t words[7];
};

struct PlxDmaChannelDescriptor {
    uint32_t words[3];
};

struct PlxInterrupt {
    uint32_t words[2];
};

PlxStatus PlxSdkVersion(uint8_t* major, uint8_t* minor, uint8_t* revision);
PlxStatus PlxDriverVersion(PlxHandle handle, uint8_t* major, uint8_t* minor, uint8_t* revision);
PlxStatus PlxChipTypeGet(PlxHandle handle, uint32_t* type, uint8_t* revision);

PlxStatus PlxPciDeviceOpen(PlxDeviceLocation* location, PlxHandle* handle);
PlxStatus PlxPciDeviceClose(PlxHandle handle);
PlxStatus PlxPciDeviceFind(PlxDeviceLocation* location, uint32_t* index);
void PlxPciBoardReset(PlxHandle handle);

// A BAR's mapped address is an opaque value of the driver: reach the
// registers behind it with plxMappedRead32/plxMappedWrite32.
PlxStatus PlxPciBarGet(PlxHandle handle, uint8_t bar, uint32_t* address, uint8_t* isIo);
PlxStatus PlxPciBarRangeGet(PlxHandle handle, uint8_t bar, uint32_t* range);
PlxStatus PlxPciBarMap(PlxHandle handle, uint8_t bar, uint32_t* address);
PlxStatus PlxPciBarUnmap(PlxHandle handle, uint32_t* address);
PlxStatus PlxPciBaseAddressesGet(PlxHandle handle, uint32_t addresses[7]);

PlxStatus PlxPciPhysicalMemoryAllocate(PlxHandle handle, PlxPhysicalMemory* memory, uint8_t contiguous);
PlxStatus PlxPciPhysicalMemoryFree(PlxHandle handle, PlxPhysicalMemory* memory);
PlxStatus PlxPciPhysicalMemoryMap(PlxHandle handle, PlxPhysicalMemory* memory);
PlxStatus PlxPciPhysicalMemoryUnmap(PlxHandle handle, PlxPhysicalMemory* memory);
PlxStatus PlxPciCommonBufferProperties(PlxHandle handle, PlxPhysicalMemory* memory);
PlxStatus PlxPciCommonBufferGet(PlxHandle handle, PlxPhysicalMemory* memory);
PlxStatus PlxPciCommonBufferMap(PlxHandle handle, void** address);
PlxStatus PlxPciCommonBufferUnmap(PlxHandle handle, void** address);

uint32_t PlxPciConfigRegisterRead(uint8_t bus, uint8_t slot, uint16_t offset, PlxStatus* status);
PlxStatus PlxPciConfigRegisterWrite(uint8_t bus, uint8_t slot, uint16_t offset, uint32_t value);
uint32_t PlxPciRegisterRead_Unsupported(uint8_t bus, uint8_t slot, uint16_t offset, PlxStatus* status);
PlxStatus PlxPciRegisterWrite_Unsupported(uint8_t bus, uint8_t slot, uint16_t offset, uint32_t value);
uint32_t PlxRegisterRead(PlxHandle handle, uint16_t offset, PlxStatus* status);
PlxStatus PlxRegisterWrite(PlxHandle handle, uint16_t offset, uint32_t value);

PlxStatus PlxIntrEnable(PlxHandle handle, PlxInterrupt* interrupt);
PlxStatus PlxIntrDisable(PlxHandle handle, PlxInterrupt* interrupt);
// Creates the event on the first call (stored in *event); a call with an
// event of this device re-arms its wait. The event is set at the interrupt.
PlxStatus PlxIntrAttach(PlxHandle handle, PlxInterrupt interrupt, PlxEvent* event);
PlxStatus PlxIntrWait(PlxHandle handle, PlxEvent event, uint32_t timeoutMs);
PlxStatus PlxIntrStatusGet(PlxHandle handle, PlxInterrupt* interrupt);

PlxStatus PlxBusIopRead(PlxHandle handle, uint32_t space, uint32_t address, uint8_t remap,
                        void* buffer, uint32_t size, uint32_t access);
PlxStatus PlxBusIopWrite(PlxHandle handle, uint32_t space, uint32_t address, uint8_t remap,
                         void* buffer, uint32_t size, uint32_t access);
// access: 0 byte, 1 16-bit, 2 32-bit; `value` points at a value of that width.
PlxStatus PlxIoPortRead(PlxHandle handle, uint32_t port, uint32_t access, void* value);
PlxStatus PlxIoPortWrite(PlxHandle handle, uint32_t port, uint32_t access, const void* value);

PlxStatus PlxPowerLevelSet(PlxHandle handle, uint32_t level);
uint32_t PlxPowerLevelGet(PlxHandle handle, PlxStatus* status);
uint8_t PlxPmIdRead(PlxHandle handle, PlxStatus* status);
uint8_t PlxPmNcpRead(PlxHandle handle, PlxStatus* status);
uint8_t PlxHotSwapIdRead(PlxHandle handle, PlxStatus* status);
uint8_t PlxHotSwapNcpRead(PlxHandle handle, PlxStatus* status);
uint8_t PlxHotSwapStatus(PlxHandle handle, PlxStatus* status);
uint8_t PlxVpdIdRead(PlxHandle handle, PlxStatus* status);
uint8_t PlxVpdNcpRead(PlxHandle handle, PlxStatus* status);
uint32_t PlxVpdRead(PlxHandle handle, uint16_t offset, PlxStatus* status);
PlxStatus PlxVpdWrite(PlxHandle handle, uint16_t offset, uint32_t value);

uint8_t PlxSerialEepromPresent(PlxHandle handle, PlxStatus* status);
PlxStatus PlxSerialEepromRead(PlxHandle handle, uint32_t type, uint32_t* buffer, uint32_t size);
PlxStatus PlxSerialEepromReadByOffset(PlxHandle handle, uint16_t offset, uint32_t* value);
PlxStatus PlxSerialEepromWrite(PlxHandle handle, uint32_t type, uint32_t* buffer, uint32_t size);
PlxStatus PlxSerialEepromWriteByOffset(PlxHandle handle, uint16_t offset, uint32_t value);

uint32_t PlxRegisterMailboxRead(PlxHandle handle, uint16_t mailbox, PlxStatus* status);
PlxStatus PlxRegisterMailboxWrite(PlxHandle handle, uint16_t mailbox, uint32_t value);
uint32_t PlxRegisterDoorbellRead(PlxHandle handle, PlxStatus* status);
PlxStatus PlxRegisterDoorbellSet(PlxHandle handle, uint32_t value);
PlxStatus PlxMuInboundPortRead(PlxHandle handle, uint32_t* value);
PlxStatus PlxMuInboundPortWrite(PlxHandle handle, uint32_t* value);
PlxStatus PlxMuOutboundPortRead(PlxHandle handle, uint32_t* value);
PlxStatus PlxMuOutboundPortWrite(PlxHandle handle, uint32_t* value);
uint32_t PlxMuHostOutboundIndexRead(PlxHandle handle, PlxStatus* status);
PlxStatus PlxMuHostOutboundIndexWrite(PlxHandle handle, uint32_t value);

PlxStatus PlxDmaControl(PlxHandle handle, uint32_t channel, uint32_t command);
PlxStatus PlxDmaStatus(PlxHandle handle, uint32_t channel);
PlxStatus PlxDmaBlockChannelOpen(PlxHandle handle, uint32_t channel, PlxDmaChannelDescriptor* descriptor);
// Waits up to 1000 ms for completion unless returnImmediately is set.
PlxStatus PlxDmaBlockTransfer(PlxHandle handle, uint32_t channel, PlxDmaTransfer* transfer,
                              uint8_t returnImmediately);
PlxStatus PlxDmaBlockChannelClose(PlxHandle handle, uint32_t channel);
PlxStatus PlxDmaSglChannelOpen(PlxHandle handle, uint32_t channel, PlxDmaChannelDescriptor* descriptor);
PlxStatus PlxDmaSglTransfer(PlxHandle handle, uint32_t channel, PlxDmaTransfer* transfer,
                            uint8_t returnImmediately);
PlxStatus PlxDmaSglChannelClose(PlxHandle handle, uint32_t channel);
uint32_t PlxPciAbortAddrRead(PlxHandle handle, PlxStatus* status);

// Releases the request blocks that are not in use.
void freeCardMem(void);

} // extern "C"

namespace ox::boards {

// Registers behind a mapped BAR address (see PlxPciBarMap), 16 or 32 bits wide.
uint32_t plxMappedRead32(uint32_t address);
void plxMappedWrite32(uint32_t address, uint32_t value);
uint16_t plxMappedRead16(uint32_t address);
void plxMappedWrite16(uint32_t address, uint16_t value);

// The wait for a DMA completion; tests put in a wait that does not sleep.
// Returns whether the event was set within timeoutMs.
using PlxEventWaiter = std::function<bool(oxp::Event& event, unsigned timeoutMs)>;
void setPlxEventWaiter(PlxEventWaiter waiter); // empty restores the real wait

// Request blocks of the pool, and how many are taken, for tests.
int plxRequestBlockCount();
int plxRequestBlocksInUse();

} // namespace ox::boards
