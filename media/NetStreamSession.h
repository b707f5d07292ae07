// The network stream session of one split: it starts a Talnor client on a
// server's channel, takes the client's pictures (software or card), its
// data count, events and the server's user texts, and keeps the last
// picture for the split.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "media/NetCardChannels.h"
#include "media/NetLiveRegistries.h"
#include "render/NetLiveSource.h"

namespace ox {

class CNetLiveSource;

class CNetStreamSession : public INetLiveSession, public INetSessionEntry, public INetCardPictureSink {
public:
    // Texts from servers are kept to this many bytes.
    static constexpr size_t kTextBytes = 1023;
    static constexpr int32_t kThrottleStep = 50;

    CNetStreamSession(CNetLiveSource& source, int split);
    ~CNetStreamSession() override;
    CNetStreamSession(const CNetStreamSession&) = delete;
    CNetStreamSession& operator=(const CNetStreamSession&) = delete;

    // Starts a client on the server's channel (link mode as Talnor takes
    // it); false when Talnor gave no client.
    bool start(const std::string& server, uint8_t channel, uint8_t linkMode = 1);
    // Stops the client; a session without one does nothing.
    void stop();
    // Talnor's state of the client; -1 without one.
    int32_t state() const;

    // Callbacks, routed by the live source.
    void onPicture(const uint8_t* yv12, int32_t width, int32_t height);
    void onData(int32_t length);

    // INetSessionEntry
    int32_t clientIndex() const override { return m_client.load(); }
    std::string serverName() const override;
    void raiseThrottle() override { m_budget.fetch_add(kThrottleStep); }
    void setPendingText(const std::string& text) override;
    void onEvent(int32_t code) override { m_event.store(code); }

    // INetCardPictureSink: a card's captured picture, YV12 like Morvik's.
    void onCardPicture(const uint8_t* yv12, int32_t width, int32_t height) override;

    // INetLiveSession
    bool active() const override { return m_client.load() >= 0; }
    bool copyPicture(CSplitPicture&, bool) override { return false; }

    int split() const { return m_split; }
    uint32_t pictures() const { return m_pictures.load(); }
    int64_t dataBytes() const { return m_dataBytes.load(); }
    int32_t lastEvent() const { return m_event.load(); }
    int32_t throttleBudget() const { return m_budget.load(); }
    std::string pendingText() const;
    // The last picture (YV12) and its size.
    std::vector<uint8_t> lastPicture(int32_t& width, int32_t& height) const;

private:
    CNetLiveSource& m_source;
    const int m_split;
    std::atomic<int32_t> m_client{-1};
    std::atomic<uint32_t> m_pictures{0};
    std::atomic<int64_t> m_dataBytes{0};
    std::atomic<int32_t> m_event{0};
    std::atomic<int32_t> m_budget{0};
    mutable std::mutex m_lock; // the texts and the last picture
    std::string m_server;
    std::string m_pending;
    std::vector<uint8_t> m_picture;
    int32_t m_width = 0;
    int32_t m_height = 0;
};

} // namespace ox
