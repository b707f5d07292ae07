// A recorder session on top of the recorder peer: greets every new
// connection with its device parameters, logs the client in (the bare
// password, a list of passwords, or sealed credentials that it opens with
// the private key of its certificate), and answers the start-up requests.
// With compression on, request payloads are inflated and answer payloads
// deflated (raw deflate), except sub-protocol frames (Target 1 Com 8) the
// client sends.
//
// Stream channels (Target 200): the session lists the channels it offers,
// opens a channel to the client's local UDP port when that port is free (it
// binds it to check, and refuses a taken one with the port-conflict reason),
// and prepares, starts and releases opened channels by their remote port.
//
// The session answers on the peer's thread; its records are shared with the
// caller's thread under one mutex.
#pragma once

#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "peers/recorder/RecorderPeer.h"

namespace oxpeer {

// A stream channel the recorder offers (Target 200 Com 1).
struct StreamChannelOffer {
    uint32_t port = 0;     // 2143 key 1
    std::string name;      // 2173 key 2
    std::string codec;     // 2173 key 5
    uint16_t value = 0;    // 2133 key 12
};

// A stream channel the client asked for (Target 200 Com 2), as the session
// saw it.
struct StreamChannelRecord {
    uint16_t ident = 0;      // 28 video, 27 audio
    std::string address;     // the client's address (2173 key 1)
    uint16_t localPort = 0;  // 2133 key 2
    uint16_t kind = 0;       // 2133 key 3
    int selector = -1;       // 2133 key 1 minus 1; -1 when absent
    bool refused = false;    // the local port was taken
    uint32_t remotePort = 0; // the recorder's port, when opened
    bool prepared = false;   // Com 6
    bool started = false;    // Com 4
    bool released = false;   // Com 3
};

struct SessionConfig {
    // Device parameters.
    std::string versionText = "3.7.11";
    std::string serialNumber = "KX-4711";
    std::string programVersion = "7.2.0";
    uint16_t serviceMode = 0;
    // Camera number -> mapped index (device parameter 12), sent when given.
    std::vector<std::pair<uint16_t, uint32_t>> cameraMapping;
    // Raw deflate of every payload both ways.
    bool compressed = false;
    // Greets a new connection with its device parameters (Ident 2).
    bool greet = true;

    // Expected credentials, as the recorder reads them (CP850 bytes).
    std::string user1, password1, user2, password2;
    // Private key of the certificate the client seals with (PEM).
    std::string privateKeyPath;
    // Ack of a refused log-in.
    uint16_t refusalAck = 22;
    uint32_t sessionParameter = 7;

    uint32_t activeCameras = 0x7;
    std::vector<std::pair<uint16_t, std::string>> cameras = {{1, "Eingang"}, {2, "Hof"}, {3, "Lager"}};
    // Date and time the recorder reports: day, month, year, hour, minute, second.
    uint16_t dateTime[6] = {24, 12, 2005, 10, 30, 5};

    // Stream channels: those listed, the remote port of the first one opened
    // (each further one takes the next even port), and the reason (LParam)
    // of the refusal of a local port that is taken.
    std::vector<StreamChannelOffer> streamChannels = {{40000, "Encoder 1", "H264", 1},
                                                      {40002, "Encoder 2", "H264", 2}};
    uint32_t firstStreamPort = 41000;
    uint32_t portTakenReason = 2204;

    // Requests with these Target and Com are left to the peer's rules.
    std::set<std::pair<uint16_t, uint16_t>> leaveToRules;
};

// One log-in as the session saw it.
struct LoginRecord {
    enum Kind { Plain, List, Sealed, Unreadable };
    Kind kind = Unreadable;
    int connection = 0;
    // Text by index: 1 user 1, 2 password 1, 3 user 2, 4 password 2.
    std::string texts[5];
    bool hasClientVersion = false;  // item 2143 {1, 30711}
    bool accepted = false;
    std::string error;  // why a sealed text could not be opened
};

class RecorderSession {
public:
    RecorderSession(RecorderPeer& peer, SessionConfig config);
    ~RecorderSession();
    RecorderSession(const RecorderSession&) = delete;
    RecorderSession& operator=(const RecorderSession&) = delete;

    void setConfig(const SessionConfig& config);
    SessionConfig config() const;
    // Asked for every request but the log-in before the session's own
    // answers: gets the request as the client meant it (inflated) and
    // returns true when it filled the replies, with plain payloads (deflated
    // here when the session is compressed).
    void setExtension(RecorderPeer::Handler extension);
    // The extension set now, so that a further layer can put itself in front.
    RecorderPeer::Handler extension() const;

    // Requests with their payloads as the client meant them (inflated).
    std::vector<Request> requests() const;
    std::vector<LoginRecord> logins() const;
    // Payloads that could not be inflated.
    int inflateErrors() const;
    // The number of requests seen with this Target and Com.
    int count(uint16_t target, uint16_t com) const;
    bool waitFor(uint16_t target, uint16_t com, int times, int timeoutMs) const;
    // The stream channels asked for, in order, refused ones included.
    std::vector<StreamChannelRecord> streamChannels() const;

    // Payload helpers, also for tests.
    static Bytes deviceParameters(const SessionConfig& config);
    static Bytes cameraList(const SessionConfig& config);
    static Bytes deflateRaw(const Bytes& in);
    static bool inflateRaw(const Bytes& in, Bytes& out);
    // Opens one sealed text with the private key; false with a reason.
    static bool openSealed(const std::string& keyPath, const Bytes& cipherText, const Bytes& sealedKey,
                           const uint8_t iv[8], std::string& text, std::string& error);

private:
    bool handle(const Request& request, std::vector<Reply>& replies);
    void greet(int connection, std::vector<Reply>& replies);
    static Reply answer(const SessionConfig& config, uint16_t ack, Bytes payload, uint32_t lParam = 0);
    LoginRecord readLogin(const Request& request, const SessionConfig& config) const;
    // Requests seen with this Target and Com; m_mutex held.
    int countLocked(uint16_t target, uint16_t com) const;
    // Target 200: the stream channels.
    Reply streamChannelAnswer(const Request& request, const SessionConfig& config);

    RecorderPeer& m_peer;
    mutable std::mutex m_mutex;  // guards everything below
    mutable std::condition_variable m_changed;
    SessionConfig m_config;
    RecorderPeer::Handler m_extension;
    std::vector<Request> m_requests;
    std::vector<LoginRecord> m_logins;
    std::vector<StreamChannelRecord> m_channels;
    int m_inflateErrors = 0;
};

}  // namespace oxpeer
