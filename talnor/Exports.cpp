// The library's exports: each checks its arguments and catches everything.
#include <cstring>

#include "morvik/Morvik.h"
#include "talnor/Client.h"
#include "talnor/ExportGuard.h"
#include "talnor/MessageListener.h"
#include "talnor/UserCommands.h"
#include "talnor/Talnor.h"
#include "talnor/Trace.h"

using namespace talnor;

namespace {

// The texts are cut at these lengths, while a buffer count or play delay above its maximum is
// refused.
constexpr size_t kRelayTextLimit = 256;
constexpr size_t kGroupTextLimit = 100;
constexpr uint32_t kMaxBufferNum = 50;
constexpr uint16_t kBufferNumKept = 40;
constexpr uint32_t kMaxPlayDelay = 600;

// A null text gives an empty string. strnlen stops at `most`, so the text needs no terminator
// within that many bytes, and a longer one is cut: 300 characters with a limit of 256 keep the
// first 256.
std::string limited(const char* text, size_t most)
{
    return text ? std::string(text, strnlen(text, most)) : std::string();
}

} // namespace

extern "C" {

// Fails without a window or when already started. The window is stored before the listener starts
// because the listener closes new connections while it is 0. A listener that cannot start leaves
// the result at 1.
TALNOR_API int32_t Talnor_ClientStartup(uint32_t message, uint64_t window)
{
    return guarded(0, [&] {
        Settings& s = settings();
        if (window == 0 || s.started.load())
            return 0;
        s.window.store(window);
        s.decrypt.store(nullptr);
        s.message.store(message);
        s.started.store(true);
        startMessageListener(s.localMessagePort.load());  // a port it cannot take is traced
        return 1;
    });
}

TALNOR_API int32_t Talnor_ClientCleanup(void)
{
    return guarded(0, [] {
        // The exchange lets one of several concurrent callers do the teardown; the others, and a
        // call without a startup, get 0.
        if (!settings().started.exchange(false))
            return 0;
        stopMessageListener();
        closeKeptConnections();
        return 1;
    });
}

TALNOR_API int32_t Talnor_ClientSetPoster(TalnorPoster poster, uintptr_t context)
{
    return guarded(0, [&] {
        Settings& s = settings();
        // Function and context change under one lock, so notify never pairs a new function with an
        // old context. notify calls its copy after unlocking, so the previous poster can still run
        // once this has returned.
        std::lock_guard lock(s.posterLock);
        s.poster = poster;
        s.posterContext = context;
        return 1;
    });
}

TALNOR_API int32_t Talnor_ClientStart(const TalnorClientInfo* info, TalnorDataCallback callback)
{
    return guarded(-1, [&] { return startSoftware(info, callback, false); });
}

// Differs from Talnor_ClientStart in what the callback gets first, the client index instead of the
// channel, and in the timer type of index 15, which is 1 here and 2 there.
TALNOR_API int32_t Talnor_ClientStart_Other(const TalnorClientInfo* info, TalnorDataCallback callback)
{
    return guarded(-1, [&] { return startSoftware(info, callback, true); });
}

TALNOR_API int32_t Talnor_ClientStop(int32_t index)
{
    return guarded(0, [&] { return stopClient(index); });
}

TALNOR_API int32_t Talnor_ClientGetState(int32_t index)
{
    return guarded(-1, [&] {
        auto c = clientTable().at(index);
        return c ? c->state.load() : -1;
    });
}

TALNOR_API int32_t Talnor_ClientSetNetPort(uint16_t serverBasePort, uint16_t localBasePort)
{
    return guarded(0, [&] {
        Settings& s = settings();
        // Server base 5000 gives heartbeat port 5008 and datagram port 5010; local base 6000 gives
        // message port 6007 and datagram base 6010. Sums wrap at 65536. The listener takes its
        // port in Talnor_ClientStartup, so a later change does not move a running one.
        s.serverBasePort.store(serverBasePort);
        s.heartbeatPort.store(uint16_t(serverBasePort + 8));
        s.datagramPort.store(uint16_t(serverBasePort + 10));
        s.localMessagePort.store(uint16_t(localBasePort + 7));
        s.localDatagramBase.store(uint16_t(localBasePort + 10));
        return 1;
    });
}

TALNOR_API int32_t Talnor_ClientSetWait(uint32_t connectTimeoutMs, uint32_t connectAttempts)
{
    return guarded(0, [&] {
        if (connectTimeoutMs < 300 || connectTimeoutMs > 10000 || connectAttempts < 1 || connectAttempts > 50)
            return 0;
        settings().connectTimeoutMs.store(connectTimeoutMs);
        settings().connectAttempts.store(connectAttempts);
        return 1;
    });
}

TALNOR_API int32_t Talnor_ClientSetHeartbeat(uint32_t seconds)
{
    return guarded(0, [&] {
        if (seconds < 3)
            return 0;
        settings().heartbeatSeconds.store(seconds);
        return 1;
    });
}

TALNOR_API int32_t Talnor_ClientSetTTL(uint32_t timeToLive)
{
    return guarded(0, [&] {
        // Only the low byte counts: 256 has a low byte of 0 and is refused, 257 is stored as 1.
        if ((timeToLive & 0xFF) == 0)
            return 0;
        settings().timeToLive.store(timeToLive & 0xFF);
        return 1;
    });
}

TALNOR_API int32_t Talnor_ClientSetShowMode(int32_t mode, uint32_t colorKey)
{
    return guarded(0, [&] {
        if (clientTable().occupied(0))
            return 0;
        settings().showMode.store(mode);
        if (mode == 1)
            settings().colorKey.store(colorKey);
        return 1;
    });
}

TALNOR_API int32_t Talnor_ClientSetMR(const char* firstRelay, const char* secondRelay, uint16_t port)
{
    return guarded(0, [&] {
        Settings& s = settings();
        std::lock_guard lock(s.relayLock);
        // Set even when the first relay is null: the pending request with count 0 then makes
        // fillClient fail, instead of letting the next start connect directly.
        s.relayPending = true;
        if (!firstRelay) {
            s.relayCount = 0; // the next start fails
            return 0;
        }
        s.relayCount = secondRelay && *secondRelay ? 2 : 1;
        s.relayPort = port;
        s.firstRelay = limited(firstRelay, kRelayTextLimit);
        s.secondRelay = limited(secondRelay, kRelayTextLimit);
        return 1;
    });
}

TALNOR_API int32_t Talnor_ClientCastGroup(int32_t index, const char* groupAddress, uint16_t port)
{
    return guarded(0, [&] {
        auto c = clientTable().at(index);
        if (!c || !groupAddress)
            return 0;
        uint32_t address = 0;
        // An address that does not parse is stored as 0, and the call still succeeds.
        if (!parseIpv4(limited(groupAddress, kGroupTextLimit).c_str(), address))
            address = 0;
        c->castGroup.store(address);
        c->castPort.store(port);
        // Set last, so that a thread that sees the first group's flag also finds its address and
        // port.
        c->castGroupSet.store(true);
        return 1;
    });
}

TALNOR_API uint32_t Talnor_ClientGetSdkVersion(void)
{
    return TALNOR_SDK_VERSION;
}

TALNOR_API int32_t Talnor_ClientSetBufferNum(int32_t index, uint16_t count)
{
    return guarded(0, [&] {
        auto c = clientTable().at(index);
        // A count of 51 is refused, while 45 is accepted and stored as 40.
        if (!c || count > kMaxBufferNum)
            return 0;
        c->displayBuffers.store(std::min(count, kBufferNumKept));
        return 1;
    });
}

TALNOR_API int32_t Talnor_ClientSetPlayDelay(int32_t index, uint32_t delay)
{
    return guarded(0, [&] {
        auto c = clientTable().at(index);
        // The upper 16 bits are ignored: 0x10064 is stored as 100.
        if (!c || (delay & 0xFFFF) > kMaxPlayDelay)
            return 0;
        c->playDelay.store(delay & 0xFFFF);
        return 1;
    });
}

TALNOR_API int32_t Talnor_ClientStartCapture(int32_t index)
{
    return guarded(0, [&] {
        auto c = clientTable().at(index);
        if (!c)
            return 0;
        // The callback gets the header now when there is one (a capture file
        // that is open stays open).
        if (c->dataCallback) {
            // Read once, so that the delivery and the flag agree. Without a header the flag
            // becomes false, and deliverHeader hands the header over before the first captured
            // data that follows its arrival.
            const bool header = c->headerValid.load();
            if (header)
                c->dataCallback(c->otherIndex ? c->index : c->channel, c->header.data(), int32_t(c->header.size()));
            c->headerDelivered.store(header);
        }
        c->captureOn.store(true);
        return 1;
    });
}

TALNOR_API int32_t Talnor_ClientStopCapture(int32_t index)
{
    return guarded(0, [&] {
        // A free index within the range also succeeds; only one outside it gives 0.
        if (index < 0 || index >= kClientCount)
            return 0;
        if (auto c = clientTable().at(index)) {
            c->closeCaptureFile();
            c->captureOn.store(false);
        }
        return 1;
    });
}

} // extern "C"
