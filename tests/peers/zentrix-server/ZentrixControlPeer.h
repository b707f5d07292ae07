// A Zentrix server for tests: the control side, written from the protocol
// alone. It listens on the control port, takes one client at a time, splits
// what it receives into "\n"-terminated lines, logs every line and answers
// by a script: "VERSION" with a number or silence, log-ins with a chosen
// reply (an extended log-in is descrambled and its user and password are
// checked), "PLAYER getpos" with a position; tests send any other line.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "peers/PeerListener.h"

namespace oxpeer {

class ZentrixControlPeer {
public:
    struct Options {
        int version = 9;                      // "VERSION" answer; -1: silence
        std::string loginReply = "LOGIN OK";  // to "LOGIN" and a good "EXTLOGIN"; empty: none
        std::vector<std::string> afterLogin;  // lines sent after the log-in reply
        bool checkExtended = false;           // an "EXTLOGIN" must carry user and password
        std::string user, password;
        std::string posReply;                 // answer to "PLAYER getpos" (empty: none)
        bool verbose = false;
    };

    ZentrixControlPeer() = default;
    ~ZentrixControlPeer() { stop(); }

    bool start(const Options& options, uint16_t port = 0);
    void stop();
    uint16_t port() const { return m_listener.port(); }
    const std::string& error() const { return m_listener.error(); }

    bool waitForClient(int timeoutMs = 10000);
    // Sends the text and "\n" (sendRaw: the bytes as they are).
    bool sendLine(const std::string& text) { return sendRaw(text + "\n"); }
    bool sendRaw(const std::string& bytes);
    // Closes the client; with reset the close is abortive.
    void closeClient(bool reset = false);

    // Every line received, in order.
    std::vector<std::string> lines() const;
    // Waits until at least `count` lines arrived; false on the time-out.
    bool waitForLines(size_t count, int timeoutMs = 10000) const;
    // The descrambled text of the last extended log-in (its zero byte cut
    // off) and the session id that came before it.
    std::string extendedText() const;
    int sessionId() const { return m_sessionId.load(); }

    // The generator and descrambler of the extended log-in.
    static uint32_t step(uint32_t& state);
    static std::string descramble(const std::string& letters, int sessionId);

private:
    void serve();
    void answer(const std::string& line);
    bool sendLocked(const std::string& bytes);

    Options m_options;
    PeerListener m_listener;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    int m_client = -1;
    std::string m_in;
    std::vector<std::string> m_lines;
    std::string m_extended;
    std::atomic<int> m_sessionId{-1};
};

} // namespace oxpeer
