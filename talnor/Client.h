// A network stream client: its record, shared by the controlling thread's
// exports and the client thread, and the library-wide settings and table.
//
// Lock order: the table mutex, then a client's own locks. Fields written by
// the exports while the client thread runs are atomics; the rest is fixed
// before the thread starts.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "talnor/Talnor.h"
#include "talnor/Wire.h"

namespace talnor {

inline constexpr int32_t kClientCount = 200;
inline constexpr int32_t kSoftwareClients = 100;
inline constexpr int32_t kMaxChannel = 127;
inline constexpr uint32_t kHeaderBufferBytes = 4648;
inline constexpr uint32_t kReceiveBufferBytes = 40960;

// Settings of the process (one set; read by the client threads).
struct Settings {
    std::atomic<uint16_t> serverBasePort{5050};
    std::atomic<uint16_t> heartbeatPort{5058};
    std::atomic<uint16_t> datagramPort{5060};
    std::atomic<uint16_t> localMessagePort{5057};
    std::atomic<uint16_t> localDatagramBase{5060};
    std::atomic<uint32_t> connectTimeoutMs{2000};
    // How long a server may take to answer a start request.
    std::atomic<uint32_t> replyTimeoutMs{15000};
    std::atomic<uint32_t> connectAttempts{2};
    std::atomic<uint32_t> heartbeatSeconds{60};
    std::atomic<uint32_t> timeToLive{32};
    std::atomic<int32_t> showMode{0};
    std::atomic<uint32_t> colorKey{0xFF00FF};
    std::atomic<int32_t> soundMode{1}; // 1 exclusive, 2 shared
    std::atomic<int32_t> exclusiveSoundClient{30};
    std::atomic<bool> started{false};
    std::atomic<bool> displayInitialised{false};
    std::atomic<uint32_t> message{0};
    std::atomic<uint64_t> window{0};

    // The relay request for the next start or command (under relayLock).
    std::mutex relayLock;
    bool relayPending = false;
    int32_t relayCount = 0;
    uint16_t relayPort = 0;
    std::string firstRelay;
    std::string secondRelay;

    // Takes the relay request for one start or command and clears it.
    struct RelayRequest {
        bool pending = false;
        int32_t count = 0;
        uint16_t port = 0;
        std::string first;
        std::string second;
    };
    RelayRequest takeRelayRequest()
    {
        std::lock_guard lock(relayLock);
        RelayRequest r{relayPending, relayCount, relayPort, firstRelay, secondRelay};
        relayPending = false;
        return r;
    }

    std::atomic<TalnorDecryptCallback> decrypt{nullptr};

    // The notification poster (under posterLock).
    std::mutex posterLock;
    TalnorPoster poster = nullptr;
    uintptr_t posterContext = 0;
};

Settings& settings();

// Writes all bytes to a file; a failed write is traced and the rest dropped.
void writeFully(int fd, const uint8_t* data, size_t length);

// Posts a notification to the window given at start-up, when a poster is set.
void notify(int32_t code, int32_t index);

class Client {
public:
    explicit Client(int32_t index);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Fixed at the start.
    const int32_t index;
    uint8_t channel = 0;
    uint8_t streamKind = 0;
    uint8_t protocolCode = kCodeTcp;
    uint8_t relayTransport = kRelayTransportTcp;
    bool secondConnection = false;
    bool relayForm = false;
    bool otherIndex = false; // the data callback gets the index, not the channel
    uint32_t serverAddress = 0;   // network order; relay form: the first relay
    uint32_t deviceAddress = 0;   // relay form: the device behind the relays
    uint32_t secondRelay = 0;     // relay form: 0 with one relay
    uint16_t relayPort = 0;
    UserBlock user1;
    UserBlock user2;
    uint64_t window = 0;
    bool feed = false;
    TalnorDataCallback dataCallback = nullptr;
    // Card clients (indices 100..199): the card index, its channel handle
    // (one of its clients while >= 0) and the display parameters.
    bool card = false;
    int32_t cardIndex = -1;
    int32_t cardHandle = -1;
    std::array<uint8_t, 28> displayParameters{};

    // Changed by the exports while the client runs.
    std::atomic<int32_t> state{TALNOR_STATE_STARTING};
    std::atomic<uint16_t> displayBuffers{5};
    std::atomic<uint32_t> playDelay{0};
    std::atomic<uint16_t> volume{0x9000};
    std::atomic<bool> captureOn{false};
    std::atomic<bool> headerDelivered{false};
    std::atomic<bool> sharedSound{false};
    std::atomic<bool> castGroupSet{false};
    std::atomic<uint32_t> castGroup{0};
    std::atomic<uint16_t> castPort{0};
    // Card clients: the picture size once playing, and the sound.
    std::atomic<int32_t> pictureWidth{0};
    std::atomic<int32_t> pictureHeight{0};
    std::atomic<bool> cardSoundOn{false};
    std::atomic<bool> cardPreview{false};
    // What the last decoder open asked Morvik for (0: none yet).
    std::atomic<uint32_t> sourceBufferBytes{0};

    // The stream header of the reply (the client thread writes it before
    // headerValid is set).
    std::vector<uint8_t> header;
    std::atomic<bool> headerValid{false};

    // Stop: the flag and a descriptor every wait of the client's threads
    // polls beside its sockets.
    bool makeStopEvent();
    void requestStop();
    bool stopRequested() const { return m_stop.load(); }
    int stopFd() const { return m_stopFd; }
    // Waits on the stop event for up to `ms`; true when stopping.
    bool waitStop(int ms) const;
    // The data stop: set by a stop and by a lost heartbeat; the datagram
    // reception and the heartbeat watch it.
    void requestDataStop();
    bool dataStopRequested() const { return m_dataStop.load(); }
    int dataStopFd() const { return m_dataStopFd; }
    // Waits on the data stop for up to `ms`; true when set.
    bool waitDataStop(int ms) const;

    // Heartbeats sent and whether the heartbeat still runs (for the caller's
    // checks).
    std::atomic<uint32_t> heartbeatsSent{0};
    std::atomic<bool> heartbeatRunning{false};

    // The client thread.
    bool startThread();
    // Waits up to `ms` for the thread to end; true when it has (it is joined).
    bool waitThreadEnd(int ms);
    // Hands the client to its thread, which frees it and its index when it
    // ends (a thread that outlived its Stop).
    void orphan();

    // Delivers a block (or the header) to capture: to the capture file when
    // one is open, else to the data callback.
    void capture(const uint8_t* data, size_t length);
    void deliverHeader();
    // Capture into a new file (created or replaced): the header when there is
    // one, then `prefix` (Morvik's last key data, taken by `prefix` under the
    // capture lock); capture on. False when the file cannot be made.
    bool startCaptureFile(const char* path, const std::function<void(int fd)>& prefix);
    // Closes the capture file (under the capture lock).
    void closeCaptureFile();
    std::atomic<bool> keyBufferInitialised{false};
    std::atomic<uint8_t*> keyBuffer{nullptr}; // Morvik's, from the first capture file
    // The B-frame throw count for the next decoder open (-1: not set).
    std::atomic<int32_t> throwBFrames{-1};

private:
    void threadMain();
    void finish();

    std::mutex m_captureLock; // guards m_captureFd and the writes into it
    int m_captureFd = -1;
    std::atomic<bool> m_stop{false};
    int m_stopFd = -1;
    std::atomic<bool> m_dataStop{false};
    int m_dataStopFd = -1;
    std::thread m_thread;
    std::mutex m_endLock; // guards m_ended and m_orphaned
    std::condition_variable m_endCond;
    bool m_ended = false;
    bool m_orphaned = false;
};

// The client table (200 entries) and the in-use flags of indices 0..99.
class ClientTable {
public:
    // Claims the first free software index and puts the client there; -1
    // when none is free.
    int32_t claimSoftware(const std::function<std::shared_ptr<Client>(int32_t)>& make);
    // The same for the card indices 100..199 (no in-use flags).
    int32_t claimCard(const std::function<std::shared_ptr<Client>(int32_t)>& make);
    std::shared_ptr<Client> at(int32_t index);
    // Empties the entry and releases the index.
    void remove(int32_t index, const Client* expected);
    bool occupied(int32_t index);

private:
    std::mutex m_lock; // guards m_entries and the claims
    std::array<std::shared_ptr<Client>, kClientCount> m_entries;
};

ClientTable& clientTable();

// What every start takes.
struct StartFields {
    uint8_t channel = 0;
    uint8_t linkMode = 0;
    uint8_t streamKind = 0;
    const char* serverAddress = nullptr;
    const TalnorUserBlock* userBlock1 = nullptr;
    const TalnorUserBlock* userBlock2 = nullptr;
    uint32_t useUserBlocks = 0;
};
// Fills a new client from the start's fields and the relay request and
// makes its stop events; false when the addresses are invalid or the
// events cannot be made.
bool fillClient(Client& c, const StartFields& f, const Settings::RelayRequest& relay);

// Library entry points behind the exports.
int32_t startSoftware(const TalnorClientInfo* info, TalnorDataCallback callback, bool otherIndex);
int32_t startCard(const TalnorCardClientInfo* info, int32_t cardIndex, TalnorDataCallback callback, bool otherIndex);
int32_t stopClient(int32_t index);

} // namespace talnor
