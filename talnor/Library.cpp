// The client table, the library-wide settings and the start and stop of
// software clients.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "morvik/Morvik.h"
#include "talnor/CardChannels.h"
#include "talnor/Client.h"
#include "talnor/IndexLocks.h"
#include "talnor/Trace.h"

namespace talnor {
namespace {

// How long Stop waits for a client's thread before leaving the client to it.
constexpr int kStopWaitMs = 10000;

IndexLocks& indexLocks()
{
    static IndexLocks locks;
    return locks;
}

} // namespace

Settings& settings()
{
    static Settings s;
    return s;
}

void notify(int32_t code, int32_t index)
{
    Settings& s = settings();
    TalnorPoster poster = nullptr;
    uintptr_t context = 0;
    {
        // Copied under the lock but called outside it, so that the poster can itself call
        // Talnor_ClientSetPoster without blocking on this lock.
        std::lock_guard lock(s.posterLock);
        poster = s.poster;
        context = s.posterContext;
    }
    if (poster)
        poster(context, s.window.load(), s.message.load(), code, index);
}

Client::Client(int32_t clientIndex) : index(clientIndex) {}

Client::~Client()
{
    // Covers a start that fails after the channel was acquired as well as a normal stop, so no
    // other path has to release the handle.
    if (card && cardHandle >= 0)
        cardChannels().release(cardIndex, cardHandle);
    if (m_thread.joinable())
        m_thread.detach(); // only an orphaned client's own thread gets here
    if (m_stopFd >= 0)
        ::close(m_stopFd);
    if (m_dataStopFd >= 0)
        ::close(m_dataStopFd);
}

bool Client::makeStopEvent()
{
    m_stopFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_dataStopFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return m_stopFd >= 0 && m_dataStopFd >= 0;
}

void Client::requestStop()
{
    // The flag is set before the event is written, so a waiter woken by the event already reads
    // true. A full stop includes the data stop, but a data stop alone leaves m_stop unset.
    m_stop.store(true);
    const uint64_t one = 1;
    if (m_stopFd >= 0)
        (void)!::write(m_stopFd, &one, sizeof one);
    requestDataStop();
}

void Client::requestDataStop()
{
    m_dataStop.store(true);
    const uint64_t one = 1;
    if (m_dataStopFd >= 0)
        (void)!::write(m_dataStopFd, &one, sizeof one);
}

bool Client::waitDataStop(int ms) const
{
    if (m_dataStop.load())
        return true;
    // The event stays readable until its counter is read, so a stop raised between the check above
    // and this poll still wakes it. The flag decides the result; a signal can end the poll early,
    // so false does not prove that `ms` have passed.
    pollfd p{m_dataStopFd, POLLIN, 0};
    ::poll(&p, 1, ms);
    return m_dataStop.load();
}

bool Client::waitStop(int ms) const
{
    if (m_stop.load())
        return true;
    pollfd p{m_stopFd, POLLIN, 0};
    ::poll(&p, 1, ms);
    return m_stop.load();
}

bool Client::startThread()
{
    try {
        // The thread holds a plain `this`, so the table must keep the client until the thread is
        // done. stopClient therefore removes the entry only after waitThreadEnd succeeds, or
        // leaves that to finish.
        m_thread = std::thread([this] { threadMain(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool Client::waitThreadEnd(int ms)
{
    std::unique_lock lock(m_endLock);
    if (!m_endCond.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_ended; }))
        return false;
    // m_ended is set while the thread is still inside finish, so the join waits for the rest of
    // it. With `ms` 0 the wait above merely tests the flag.
    lock.unlock();
    if (m_thread.joinable())
        m_thread.join();
    return true;
}

void Client::orphan()
{
    std::lock_guard lock(m_endLock);
    m_orphaned = true;
}

void Client::finish()
{
    bool orphaned = false;
    {
        // Setting m_ended and reading m_orphaned in one locked step closes the gap with
        // stopClient: either this sees the orphan mark, or stopClient's last check after orphan()
        // sees m_ended.
        std::lock_guard lock(m_endLock);
        m_ended = true;
        orphaned = m_orphaned;
    }
    m_endCond.notify_all();
    if (orphaned) {
        // Stop gave up on this thread: it frees its client and index now.
        trace("Talnor: client %d ended after its stop\n", index);
        // This can drop the last reference and destroy the client, so no member may be touched
        // afterwards.
        clientTable().remove(index, this);
    }
}

void writeFully(int fd, const uint8_t* data, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as a failure too, or the loop might not end. The rest of the
        // data is dropped and the caller is not told.
        if (n <= 0) {
            trace("Talnor: capture write failed: %s\n", std::strerror(errno));
            return;
        }
        data += n;
        length -= size_t(n);
    }
}

void Client::deliverHeader()
{
    if (!captureOn.load() || !headerValid.load())
        return;
    {
        // Held during the write so that closeCaptureFile cannot close the descriptor in the middle
        // of it.
        std::lock_guard lock(m_captureLock);
        if (headerDelivered.load())
            return;
        if (m_captureFd >= 0) {
            writeFully(m_captureFd, header.data(), header.size());
            headerDelivered.store(true);
            return;
        }
    }
    // The caller's callback runs without the capture lock.
    if (dataCallback && !headerDelivered.exchange(true))
        dataCallback(otherIndex ? index : channel, header.data(), int32_t(header.size()));
}

void Client::capture(const uint8_t* data, size_t length)
{
    if (!captureOn.load() || length == 0)
        return;
    // The header has to come before the data, so each block first gives deliverHeader its chance;
    // once delivered, that returns early.
    deliverHeader();
    std::unique_lock lock(m_captureLock);
    if (m_captureFd >= 0) {
        writeFully(m_captureFd, data, length);
        return;
    }
    // An open file takes the data in place of the callback. The callback runs unlocked because it
    // may call Talnor_ClientStopCapture, which takes this lock.
    lock.unlock();
    if (dataCallback)
        dataCallback(otherIndex ? index : channel, data, int32_t(length));
}

bool Client::startCaptureFile(const char* path, const std::function<void(int fd)>& prefix)
{
    closeCaptureFile();
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        trace("Talnor: client %d: cannot create the capture file %s: %s\n", index, path, std::strerror(errno));
        return false;
    }
    std::lock_guard lock(m_captureLock);
    m_captureFd = fd;
    // A new file needs its own header, even if an earlier file or the callback already had it.
    headerDelivered.store(false);
    if (headerValid.load()) {
        writeFully(fd, header.data(), header.size());
        headerDelivered.store(true);
        // Runs with the capture lock held, so it must write to `fd` directly and not call capture
        // or closeCaptureFile. Without a valid header it is not called at all.
        if (prefix)
            prefix(fd);
    }
    captureOn.store(true);
    return true;
}

void Client::closeCaptureFile()
{
    std::lock_guard lock(m_captureLock);
    if (m_captureFd >= 0)
        ::close(m_captureFd);
    m_captureFd = -1;
}

int32_t ClientTable::claimSoftware(const std::function<std::shared_ptr<Client>(int32_t)>& make)
{
    std::lock_guard lock(m_lock);
    for (int32_t i = 0; i < kSoftwareClients; ++i) {
        // Both tests are needed: the entry shows what this process uses, which its own file lock
        // would not refuse, and the claim shows what other processes use. With 0 taken here and 1
        // taken elsewhere, the result is 2.
        if (m_entries[size_t(i)] || !indexLocks().claim(i))
            continue;
        // Runs under the table lock, so `make` must not call back into the table. A null result
        // ends the search instead of trying the next index.
        std::shared_ptr<Client> c = make(i);
        if (!c) {
            indexLocks().release(i);
            return -1;
        }
        m_entries[size_t(i)] = std::move(c);
        return i;
    }
    return -1;
}

// Card indices follow the software ones and are unique only within this process, so no file lock
// is involved.
int32_t ClientTable::claimCard(const std::function<std::shared_ptr<Client>(int32_t)>& make)
{
    std::lock_guard lock(m_lock);
    for (int32_t i = kSoftwareClients; i < kClientCount; ++i) {
        if (m_entries[size_t(i)])
            continue;
        std::shared_ptr<Client> c = make(i);
        if (!c)
            return -1;
        m_entries[size_t(i)] = std::move(c);
        return i;
    }
    return -1;
}

std::shared_ptr<Client> ClientTable::at(int32_t index)
{
    if (index < 0 || index >= kClientCount)
        return nullptr;
    std::lock_guard lock(m_lock);
    // The returned copy keeps the client alive even if another thread removes the entry right
    // afterwards.
    return m_entries[size_t(index)];
}

void ClientTable::remove(int32_t index, const Client* expected)
{
    // Declared before the lock, so it is destroyed after the unlock.
    std::shared_ptr<Client> gone; // freed outside the lock
    std::lock_guard lock(m_lock);
    auto& entry = m_entries[size_t(index)];
    // The index may already belong to a newer client, so only the expected one is removed. This
    // also makes a second removal harmless.
    if (!entry || entry.get() != expected)
        return;
    gone.swap(entry);
    if (index < kSoftwareClients)
        indexLocks().release(index);
}

bool ClientTable::occupied(int32_t index)
{
    return at(index) != nullptr;
}

ClientTable& clientTable()
{
    static ClientTable table;
    return table;
}

bool fillClient(Client& c, const StartFields& f, const Settings::RelayRequest& relay)
{
    if (f.useUserBlocks) {
        if (f.userBlock1) {
            // The whole block is copied, whatever its length field says.
            std::memcpy(c.user1.data.data(), f.userBlock1->data, kUserBlockBytes);
            c.user1.length = f.userBlock1->length;
        }
        if (f.userBlock2) {
            std::memcpy(c.user2.data.data(), f.userBlock2->data, kUserBlockBytes);
            c.user2.length = f.userBlock2->length;
        }
    }
    c.streamKind = f.streamKind <= 1 ? f.streamKind : 0;
    c.channel = f.channel;
    c.relayForm = relay.pending;
    if (relay.pending) {
        // In relay form the connection goes to the first relay, which becomes serverAddress, while
        // the address given by the caller becomes deviceAddress. Count 0 comes from a null first
        // relay.
        if (relay.count == 0 || !parseIpv4(relay.first.c_str(), c.serverAddress) ||
            !parseIpv4(f.serverAddress, c.deviceAddress))
            return false;
        if (relay.count == 2 && !parseIpv4(relay.second.c_str(), c.secondRelay))
            return false;
        c.relayPort = relay.port;
    } else if (!parseIpv4(f.serverAddress, c.serverAddress)) {
        return false;
    }
    const LinkChoice link = linkChoice(f.linkMode, relay.pending);
    c.protocolCode = link.protocolCode;
    c.relayTransport = link.relayTransport;
    c.secondConnection = link.secondConnection;
    if (!c.makeStopEvent())
        return false;
    try {
        // Reserving here turns a lack of memory into a failed start.
        c.header.reserve(kHeaderBufferBytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

int32_t startSoftware(const TalnorClientInfo* info, TalnorDataCallback callback, bool otherIndex)
{
    Settings& s = settings();
    // The relay request applies to this one call.
    const Settings::RelayRequest relay = s.takeRelayRequest();
    if (!info || info->channel > kMaxChannel)
        return -1;
    std::shared_ptr<Client> made;
    const int32_t index = clientTable().claimSoftware([&](int32_t i) {
        // Morvik's timer kind for the port, before anything else.
        Vubo_Strova_SetTimerType(i, i < (otherIndex ? 16 : 15) ? 1 : 2, 0);
        made = std::make_shared<Client>(i);
        return made;
    });
    if (index < 0)
        return -1;
    Client& c = *made;
    const StartFields f{info->channel,    info->linkMode,   info->streamKind,   info->serverAddress,
                        info->userBlock1, info->userBlock2, info->useUserBlocks};
    // From here on the index is claimed, so each failure must remove the entry. `made` keeps the
    // client alive until the return, so `c` stays valid after the removal.
    if (!fillClient(c, f, relay)) {
        clientTable().remove(index, &c);
        return -1;
    }
    c.otherIndex = otherIndex;
    c.dataCallback = callback;
    Vubo_Strova_SetPicQuality(index, 0);
    c.window = info->window;
    c.feed = info->window != 0;
    if (!s.displayInitialised.exchange(true))
        Vubo_Strova_InitDDraw(info->window);
    if (!c.startThread()) {
        clientTable().remove(index, &c);
        return -1;
    }
    return index;
}

int32_t startCard(const TalnorCardClientInfo* info, int32_t cardIndex, TalnorDataCallback callback, bool otherIndex)
{
    Settings& s = settings();
    const Settings::RelayRequest relay = s.takeRelayRequest();
    // The card index picks a handle of the table (0..99).
    if (!info || info->channel > kMaxChannel || cardIndex < 0 || cardIndex >= kCardIndices)
        return -1;
    std::shared_ptr<Client> made;
    const int32_t index = clientTable().claimCard([&](int32_t i) {
        made = std::make_shared<Client>(i);
        return made;
    });
    if (index < 0)
        return -1;
    Client& c = *made;
    auto fail = [&] {
        clientTable().remove(index, &c);
        return -1;
    };
    const StartFields f{info->channel,    info->linkMode,   info->streamKind,   info->serverAddress,
                        info->userBlock1, info->userBlock2, info->useUserBlocks};
    if (!fillClient(c, f, relay))
        return fail();
    c.card = true;
    c.cardIndex = cardIndex;
    c.feed = true;
    std::memcpy(c.displayParameters.data(), info->displayParameters, c.displayParameters.size());
    if (!s.displayInitialised.exchange(true))
        Vubo_Strova_InitDDraw(0);
    c.otherIndex = otherIndex;
    c.dataCallback = callback;
    int32_t handle = -1;
    if (cardChannels().acquire(cardIndex, handle) != 0)
        return fail();
    // Stored before the thread starts, so that if the start fails the destructor gives the channel
    // back.
    c.cardHandle = handle;
    if (!c.startThread())
        return fail();
    return index;
}

int32_t stopClient(int32_t index)
{
    std::shared_ptr<Client> c = clientTable().at(index);
    if (!c)
        return 0;
    c->closeCaptureFile();
    c->captureOn.store(false);
    // The exchange lets a single caller release the buffer, and the pointer is cleared first so
    // that later readers get null.
    if (!c->card && c->keyBufferInitialised.exchange(false)) {
        c->keyBuffer.store(nullptr);
        Vubo_Strova_ReleaseLastKeyBuf(index);
    }
    c->requestStop();
    const bool ended = c->waitThreadEnd(kStopWaitMs);
    if (ended) {
        clientTable().remove(index, c.get());
    } else {
        // Never killed: the thread keeps its client and index until it ends.
        trace("Talnor: client %d did not end within %d ms of its stop\n", index, kStopWaitMs);
        // The thread may end just before the mark is set, when finish would not remove the client,
        // so the end is checked once more. If both sides remove it, the second finds no match. The
        // result stays 0 in either case.
        c->orphan();
        if (c->waitThreadEnd(0)) // it ended meanwhile
            clientTable().remove(index, c.get());
    }
    if (settings().displayInitialised.exchange(false))
        Vubo_Strova_ReleaseDDraw();
    return ended ? 1 : 0;
}

} // namespace talnor
