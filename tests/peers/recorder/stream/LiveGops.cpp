/*
 * Serves live video from a fixed set of cut GOPs, repeated in a loop with picture numbers and
 * times that keep rising. It puts itself in front of the session's extension: a live start is
 * answered at once with the connection's next GOP, and a push thread then sends the following ones
 * as they fall due. The request handler and the push thread share the per-connection state and the
 * counters under one mutex, and a condition variable wakes the thread and waiting callers.
 * Destruction ends the thread first, then puts the earlier extension back.
 */
#include "peers/recorder/stream/LiveGops.h"

#include <algorithm>
#include <chrono>

namespace oxpeer {

namespace {
constexpr uint16_t kTarget = 2;
constexpr uint16_t kComLive = 9;
constexpr uint16_t kComLiveStop = 3;
constexpr uint16_t kAckOk = 1;
// The first live picture's local time: 2024-01-01, ms since 1601.
constexpr int64_t kFirstLiveMs = 13'348'540'800'000;

// Monotonic, so a change of the wall clock cannot disturb the sending schedule. Picture times
// don't come from here but from m_startMs and the picture number.
int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

LiveGops::LiveGops(RecorderPeer& peer, RecorderSession& session, std::vector<CutGop> gops, std::string type,
                   int32_t intervalMs)
    : m_peer(peer),
      m_session(session),
      m_next(session.extension()),
      m_gops(std::move(gops)),
      m_type(std::move(type)),
      m_intervalMs(std::max(intervalMs, 1)),
      m_startMs(kFirstLiveMs)
{
    // Cameras are numbered from 1 in the list; a live start names the index.
    for (const auto& [number, name] : session.config().cameras)
        if (number >= 1)
            m_cameraNames[number - 1u] = name;
    // From here on handle() may run on the peer's thread, so the camera names must be complete by
    // now.
    m_session.setExtension([this](const Request& r, std::vector<Reply>& replies) { return handle(r, replies); });
    m_thread = std::thread([this] { run(); });
}

LiveGops::~LiveGops()
{
    {
        // Set under the mutex, so that run() cannot miss the wake-up between testing m_stop and
        // starting to wait.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
    // Puts back the extension found at construction, so layers stacked on one session must be
    // destroyed in reverse order.
    m_session.setExtension(m_next);
}

void LiveGops::setProgressLog(std::ostream* log)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_progress = log;
}

uint64_t LiveGops::gopsSent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sent;
}

// Counts GOPs over all connections, answers and pushes alike; false when the time runs out first.
bool LiveGops::waitForGops(uint64_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_sent >= count; });
}

size_t LiveGops::liveConnections() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_live.size();
}

// Holds the LParam of each live start in order of arrival, with -1 for each stop.
std::vector<int32_t> LiveGops::liveRequests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

// Playing time of the n-th GOP: 12 pictures at 40 ms give 480. The modulo needs a non-empty
// m_gops, which handle() ensures by taking no start without one.
int64_t LiveGops::gopMs(uint64_t n) const
{
    return static_cast<int64_t>(m_gops[n % m_gops.size()].offsets.size()) * m_intervalMs;
}

Bytes LiveGops::message(uint64_t n, uint32_t camera) const
{
    int64_t cycle = 0;
    for (const CutGop& g : m_gops)
        cycle += static_cast<int64_t>(g.offsets.size());
    const CutGop& cut = m_gops[n % m_gops.size()];
    // Each full pass through the cuts shifts the numbers by one cycle. With cuts of 10 and 12
    // pictures, n = 3 is the second cut on its second pass: a cut.base of 10 gives 1 + 22 + 10 =
    // 33, and last becomes 44.
    const int64_t base = 1 + static_cast<int64_t>(n / m_gops.size()) * cycle + cut.base;
    GopAnswer gop;
    gop.type = m_type;
    gop.first = 1;
    gop.last = base + static_cast<int64_t>(cut.offsets.size()) - 1;
    gop.data = cut.bytes;
    gop.camera = camera;
    if (const auto name = m_cameraNames.find(camera); name != m_cameraNames.end())
        gop.cameraName = name->second;
    for (size_t i = 0; i < cut.offsets.size(); ++i) {
        // Pictures stay in stored order but are numbered and timed by display position, so the
        // numbers within a GOP need not ascend.
        const int64_t number = base + cut.displayIndex[i];
        gop.pictures.push_back({m_startMs + (number - 1) * m_intervalMs, number, cut.offsets[i], cut.kinds[i], 8,
                                std::nullopt});
    }
    return gopMessage(gop);
}

bool LiveGops::handle(const Request& r, std::vector<Reply>& replies)
{
    // Below level 20 the live start carries no list: not ours.
    const bool start = r.target == kTarget && r.com == kComLive && r.payload.size() >= 4 && !m_gops.empty();
    const bool stop = r.target == kTarget && r.com == kComLiveStop;
    if (!start && !stop)
        return m_next ? m_next(r, replies) : false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (stop) {
        m_live.erase(r.connection);
        m_requests.push_back(-1);
        m_changed.notify_all();
        // The earlier extension runs with m_mutex held here, unlike above, so it must not call
        // back into this object's locking methods.
        return m_next ? m_next(r, replies) : false;
    }
    // The first GOP answers the request; the push thread sends the rest.
    // A start on a connection already live goes on with its stream.
    Live& live = m_live[r.connection];
    live.ident = r.ident;
    live.camera = r.lParam;
    // The next GOP is due once the one sent now has played; this must read live.gop before
    // message() below advances it.
    live.nextMs = steadyMs() + gopMs(live.gop);
    m_requests.push_back(static_cast<int32_t>(r.lParam));
    Reply reply;
    reply.ack = kAckOk;
    reply.lParam = r.lParam;
    reply.payload = message(live.gop++, live.camera);
    ++m_sent;
    replies.push_back(reply);
    m_changed.notify_all();
    return true;
}

void LiveGops::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        if (m_live.empty()) {
            // A start, a stop or the destructor wakes this wait; the loop then tests m_stop again.
            m_changed.wait(lock);
            continue;
        }
        int64_t due = INT64_MAX;
        for (const auto& [id, live] : m_live)
            due = std::min(due, live.nextMs);
        const int64_t now = steadyMs();
        if (due > now) {
            // A new start cuts this wait short, so that its own due time is taken into account.
            m_changed.wait_for(lock, std::chrono::milliseconds(due - now));
            continue;
        }
        for (auto& [id, live] : m_live) {
            if (live.nextMs > now)
                continue;
            const Bytes frame =
                RecorderPeer::frame(kTarget, kComLive, live.ident, kAckOk, live.camera,
                                    message(live.gop, live.camera));
            // Added to the old due time, not to now, so late wake-ups don't add up; a stream that
            // has fallen behind catches up by one GOP per pass.
            live.nextMs += gopMs(live.gop);
            ++live.gop;
            ++m_sent;
            // Pushed with the mutex held, so once a stop has been handled no further GOP goes out
            // for that connection.
            m_peer.push(frame, id);
            if (m_progress && live.gop == 2)
                *m_progress << "live stream " << id << " past its first GOP" << std::endl;
        }
        m_changed.notify_all();
    }
}

}  // namespace oxpeer
