/*
 * Sends user commands over TCP connections that are kept by key address and used again. A command
 * takes its connection out of the table for the send and puts it back afterwards, so two commands
 * never write to one socket together. Each kept connection has a thread that passes replies to
 * handleServerBlock. That thread cannot join itself, so on ending it moves its entry to a second
 * list, which the next command or closeKeptConnections empties.
 */
#include "talnor/UserCommands.h"

#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "talnor/Client.h"
#include "talnor/CommandWire.h"
#include "talnor/MessageListener.h"
#include "talnor/ShortCommands.h"

namespace talnor {
namespace {

constexpr size_t kMaxKept = 1000;
constexpr int kKeptSendTries = 10;
constexpr int kKeptRetryMs = 30;
constexpr int kWritableWaitMs = 5000;
// Replies reach a narrower range of channels and clients than the defaults of handleServerBlock.
constexpr int8_t kReplyChannelMax = 35;
constexpr int32_t kReplyIndexLimit = 16;

// Held by unique_ptr so that its address stays fixed while the reply thread uses it. Once the
// thread is started, an entry must go through finish: destroying a joinable std::thread terminates
// the process.
struct Kept {
    uint32_t address = 0;
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
};

struct KeptTable {
    std::mutex lock;  // guards kept and ended; no socket call blocks under it
    std::vector<std::unique_ptr<Kept>> kept;
    std::vector<std::unique_ptr<Kept>> ended;  // reply threads that ended by themselves, to be joined
    // Reply threads poll this but do not read it, so a single write wakes them all.
    int stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
};

KeptTable& table()
{
    static KeptTable t;
    return t;
}

void replyThread(Kept* k, int stopFd)
{
    pthread_setname_np(pthread_self(), "TalnorCmdReply");
    uint8_t block[kServerMessageMaxBytes];
    for (;;) {
        pollfd p[2] = {{k->fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int n = ::poll(p, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        // A stop wins over waiting data. Hang-ups and errors go on to recv, which reports the end.
        if (n <= 0 || p[1].revents || !(p[0].revents & (POLLIN | POLLHUP | POLLERR)))
            break;
        const ssize_t got = ::recv(k->fd, block, sizeof block, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            break;
        // Messages that came together are taken one by one.
        for (size_t at = 0; size_t(got) - at >= 5;) {
            const uint32_t length = uint32_t(block[at]) | uint32_t(block[at + 1]) << 8 |
                                    uint32_t(block[at + 2]) << 16 | uint32_t(block[at + 3]) << 24;
            // A length below 5 is refused; 0 would keep the loop on the same spot forever. With 30
            // bytes read, lengths 12 and 18 give two messages.
            if (length < 5 || length > size_t(got) - at)
                break;
            handleServerBlock(block + at, length, k->address, kReplyChannelMax, kReplyIndexLimit);
            at += length;
        }
    }
    // Set before the search because a command may hold this entry outside the table just now. The
    // search then finds nothing, the entry is put back, and the next command sees done and
    // replaces it.
    k->done = true;
    // Out of the table, so that the next command makes a new connection.
    KeptTable& t = table();
    std::lock_guard hold(t.lock);
    for (auto it = t.kept.begin(); it != t.kept.end(); ++it) {
        if (it->get() == k) {
            t.ended.push_back(std::move(*it));
            *it = std::move(t.kept.back());
            t.kept.pop_back();
            break;
        }
    }
}

// Ends a kept connection taken out of the table.
void finish(std::unique_ptr<Kept> k)
{
    ::shutdown(k->fd, SHUT_RDWR);
    // The shutdown wakes the thread's poll, so the join returns. Closing comes last, as the number
    // could otherwise be reused while the thread still reads it.
    if (k->thread.joinable())
        k->thread.join();
    ::close(k->fd);
}

void joinEnded()
{
    KeptTable& t = table();
    std::vector<std::unique_ptr<Kept>> ended;
    {
        std::lock_guard hold(t.lock);
        // Swapped out so that the joins run without the lock.
        ended.swap(t.ended);
    }
    for (auto& k : ended)
        finish(std::move(k));
}

// Passes ownership to the caller, who must put the entry back or finish it; null when none is
// kept.
std::unique_ptr<Kept> take(uint32_t address)
{
    KeptTable& t = table();
    std::lock_guard hold(t.lock);
    for (auto it = t.kept.begin(); it != t.kept.end(); ++it) {
        if ((*it)->address == address) {
            std::unique_ptr<Kept> k = std::move(*it);
            *it = std::move(t.kept.back());  // the last pair fills the gap
            t.kept.pop_back();
            return k;
        }
    }
    return nullptr;
}

uint32_t localAddress(int fd)
{
    sockaddr_in a{};
    socklen_t length = sizeof a;
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0 ? a.sin_addr.s_addr : 0;
}

} // namespace

// Only keyAddress selects a kept connection; connectAddress and port matter when a new one is
// made. The two forms let the command differ between a used and a fresh connection.
bool sendUserCommand(uint32_t keyAddress, uint32_t connectAddress, uint16_t port, const CommandForm& keptForm,
                     const CommandForm& newForm)
{
    joinEnded();
    if (std::unique_ptr<Kept> k = take(keyAddress)) {
        if (!k->done && sendWaiting(k->fd, keptForm(localAddress(k->fd)), kKeptSendTries, kKeptRetryMs)) {
            KeptTable& t = table();
            std::lock_guard hold(t.lock);
            t.kept.push_back(std::move(k));
            return true;
        }
        finish(std::move(k));  // ended or failed: a new connection replaces it
    }
    const int fd = connectServer(connectAddress, port);
    if (fd < 0)
        return false;
    const int waits = int(std::max<uint32_t>(1, settings().connectAttempts.load()));
    if (!sendWaiting(fd, newForm(localAddress(fd)), waits, kWritableWaitMs)) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        return false;
    }
    auto k = std::make_unique<Kept>();
    k->address = keyAddress;
    k->fd = fd;
    KeptTable& t = table();
    // Another command for this address may have stored a connection meanwhile. It is finished
    // before locking, since its thread needs the lock to end.
    std::unique_ptr<Kept> older = take(keyAddress);
    if (older)
        finish(std::move(older));
    std::lock_guard hold(t.lock);
    if (t.kept.size() >= kMaxKept) {
        // A full table: this connection served once.
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        return true;
    }
    Kept* raw = k.get();
    // Started under the lock: a thread that ends at once waits until its entry is in the table and
    // can then find it.
    k->thread = std::thread(replyThread, raw, t.stopFd);
    t.kept.push_back(std::move(k));
    return true;
}

void closeKeptConnections()
{
    KeptTable& t = table();
    std::vector<std::unique_ptr<Kept>> all;
    {
        std::lock_guard hold(t.lock);
        all.swap(t.kept);
        const uint64_t one = 1;
        (void)!::write(t.stopFd, &one, sizeof one);
    }
    // Joined without the lock, which each thread takes on its way out.
    for (auto& k : all)
        finish(std::move(k));
    joinEnded();
    // Threads of later commands must not see this stop.
    uint64_t drained = 0;
    (void)!::read(t.stopFd, &drained, sizeof drained);
}

// Leaves out a connection that a command has taken for sending at this moment.
size_t keptConnectionCount()
{
    KeptTable& t = table();
    std::lock_guard hold(t.lock);
    return t.kept.size();
}

} // namespace talnor
