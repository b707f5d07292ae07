/*
 * Runs the text-line control connection to a Zentrix server. Received bytes collect in one buffer,
 * are cut at line ends and matched by their first words, and each known reply changes the session
 * state or a cached value; commands go out as single lines. The log-in depends on an order:
 * connecting sends VERSION, its answer makes the session ready, login() then sends the
 * credentials, and the settings commands are refused until the server has accepted them.
 * keepAlive() has to be called regularly, because it holds the time-outs as well as the polling.
 * Seek, pitch and fast-step changes wait for the server's echo before the next one is sent, and
 * the split functions keep a text with one character per picture position.
 */
#include "media/zentrix/ZentrixControlSocket.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>

#include "core/text/Cp850.h"
#include "core/services/EventLogHook.h"
#include "core/data/TimeStamp.h"
#include "core/text/TranslationTable.h"

namespace ox {

namespace {

// The server's reply lines, told apart by their first words.
enum ZentrixReply : int32_t {
    // The values double as indices: the constructor numbers the keywords by their place in
    // kKeywords, so a new reply needs an entry at the same place in both lists.
    kReplyLoginOk = 0,
    kReplyReject = 1,
    kReplyLoginFailed = 2,
    kReplyLogout = 3,
    kReplyCamerasAvailable = 4,
    kReplyTankLoginOk = 5,
    kReplyCameraName = 6,
    kReplyTrack = 7,
    kReplyPosition = 8,
    kReplyVersion = 9,
    kReplyMpeg4Ok = 10,
    kReplyPitch = 11,
    kReplyAccessDenied = 12,
    kReplyLiveMode = 13,
    kReplyAudioOk = 14,
    kReplyPlayerClosed = 15,
    kReplyMpeg4SlaveOk = 16,
    kReplyVideoNorm = 17,
    kReplyRelay = 18,
    kReplyExit = 19,
    kReplyCamerasMax = 20,
    kReplyFastStepSize = 21,
    kReplyTankLoginSuspend = 22,
    kReplySplit = 23,
    kReplyUpperBoundBps = 24,
    kReplyRecording = 25,
    kReplyKestMk2 = 26,
    kReplyMonitor = 27,
    kReplyStartOk = 28,
};

// Each reply's keyword, in the order of the enum.
const char* const kKeywords[] = {
    "LOGIN OK", // kReplyLoginOk
    "REJECT", // kReplyReject
    "LOGIN FAILED", // kReplyLoginFailed
    "LOGOUT", // kReplyLogout
    "CAM avail", // kReplyCamerasAvailable
    "TANKLOGIN OK", // kReplyTankLoginOk
    "CNAME", // kReplyCameraName
    "TRACK", // kReplyTrack
    "POS", // kReplyPosition
    "VERSION", // kReplyVersion
    "MPEG4 OK", // kReplyMpeg4Ok
    "PITCH", // kReplyPitch
    "ACCESS DENIED", // kReplyAccessDenied
    "LIVEMODE", // kReplyLiveMode
    "AUDIO OK", // kReplyAudioOk
    "PLAYER CLOSED", // kReplyPlayerClosed
    "MPEG4 SLAVE OK", // kReplyMpeg4SlaveOk
    "VIDEONORM", // kReplyVideoNorm
    "REL", // kReplyRelay
    "EXIT", // kReplyExit
    "CAM max", // kReplyCamerasMax
    "FASTSTEPSIZE", // kReplyFastStepSize
    "TANKLOGIN SUSPEND", // kReplyTankLoginSuspend
    "split", // kReplySplit
    "UPPERBOUNDBPS", // kReplyUpperBoundBps
    "RECORDING", // kReplyRecording
    "KestMk2", // kReplyKestMk2
    "MONITOR", // kReplyMonitor
    "START OK", // kReplyStartOk
};
// This catches a missing or surplus keyword but not two swapped ones, which would compile and run
// the wrong case in runLine.
static_assert(sizeof kKeywords / sizeof kKeywords[0] == kReplyStartOk + 1);

log4cxx::LoggerPtr controlLogger()
{
    // Created on the first call, so the logger does not depend on the order in which static
    // objects of other files are built.
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("zentrixcontrol");
    return logger;
}

// The integer after the first blank, 0 without one.
int32_t lineNumber(const std::string& line)
{
    // "VERSION 7" gives 7. Text after the blank that does not start with a number gives 0 as well,
    // because atol does.
    const size_t blank = line.find(' ');
    if (blank == std::string::npos)
        return 0;
    return static_cast<int32_t>(std::atol(line.c_str() + blank + 1));
}

// The integer after `skip` characters, 0 when the line is shorter.
int32_t numberAfter(const std::string& line, size_t skip)
{
    // The skip counts the keyword and its blank: "CAM avail 5" with skip 10 gives 5. The length
    // test keeps the pointer inside the text.
    if (line.size() <= skip)
        return 0;
    return static_cast<int32_t>(std::atol(line.c_str() + skip));
}

bool holdsLineBreakOrTab(const std::string& text)
{
    // A line break would end a protocol line early, and a tab separates the fields of the extended
    // log-in text.
    return text.find_first_of("\r\n\t") != std::string::npos;
}

std::string format(const char* fmt, int32_t a)
{
    // Room for a short command with one number; snprintf cuts a longer text off instead of writing
    // past the end.
    char text[64];
    std::snprintf(text, sizeof text, fmt, a);
    return text;
}

} // namespace

void CZentrixSession::post(int32_t code)
{
    // Without a worker the call does nothing. Otherwise the session's command serves as a
    // template: it is copied, so values set in it beforehand, such as the split text, travel with
    // the record. The state word goes as a pointer, so the worker sees the session's own
    // streamState and not a snapshot.
    if (worker == nullptr)
        return;
    ZentrixCommand c = command;
    c.code = code;
    c.handle = handle;
    c.stateWord = &streamState;
    worker->postCommand(c);
}

CZentrixControlSocket::CZentrixControlSocket(CZentrixSession* session)
    : m_session(session), m_clock([] { return NowMs(); }),
      m_seconds([] { return static_cast<int64_t>(std::time(nullptr)); })
{
    // Counting up in table order makes each stored index equal to its ZentrixReply value, which
    // the switch in runLine relies on.
    int32_t index = 0;
    for (const char* keyword : kKeywords)
        m_keywords.emplace_back(keyword, index++);
    // Relays are numbered from 1 in the protocol and in setRelay, while the array starts at 0.
    for (int i = 0; i < 5; ++i)
        m_relays[i].number = i + 1;
}

CZentrixControlSocket::~CZentrixControlSocket() = default;

int64_t CZentrixControlSocket::now() const { return m_clock(); }

void CZentrixControlSocket::setSessionState(int32_t state)
{
    if (m_session != nullptr)
        m_session->state = state;
}

bool CZentrixControlSocket::open(const std::string& host, const std::string& name, const std::string& user,
                                 const std::string& password, const std::string& secondUser,
                                 const std::string& secondPassword, bool connectNow)
{
    // The texts go into protocol lines and log-in fields unescaped.
    for (const std::string* text : {&host, &user, &password, &secondUser, &secondPassword}) {
        if (holdsLineBreakOrTab(*text)) {
            m_errorText = "INVALID CHARACTER IN HOST OR LOGIN TEXT";
            return false;
        }
    }
    m_host = host;
    m_serverName = name;
    m_user = user;
    m_password = password;
    m_secondUser = secondUser;
    m_secondPassword = secondPassword;
    // Starts the ten seconds after which keepAlive sets an error text, as long as m_loginPending
    // is set; LOGIN OK clears that flag.
    m_openTime = now();
    m_loginPending = true;
    if (!createTcp())
        return false;
    // The socket exists but is not connected yet; a later reconnect() uses it with the texts
    // stored here.
    if (!connectNow) {
        setSessionState(kZxClosed);
        return true;
    }
    return reconnect();
}

bool CZentrixControlSocket::reconnect()
{
    // A socket that is still valid is used again; a new one is created only when there is none. A
    // failure of either step ends in the same state.
    if (!IsSocketValid() && !createTcp()) {
        setSessionState(kZxConnectionFailure);
        return false;
    }
    if (!connect(m_host.c_str(), m_port)) {
        setSessionState(kZxConnectionFailure);
        return false;
    }
    // The connection counts as up only once onConnect sets kZxConnected.
    setSessionState(kZxConnecting);
    return true;
}

void CZentrixControlSocket::onConnect(int32_t error)
{
    CBaseSocket::onConnect(error);
    // Set before VERSION goes out, because runLine takes a VERSION reply as the server's version
    // only in this state. In any other state the same reply counts as the echo of a seek.
    setSessionState(kZxConnected);
    if (m_session != nullptr)
        m_session->serverVersion = -1;
    sendLine("VERSION");
    m_keepAliveStart = now();
    // keepAlive measures from here: without an answer for more than 4000 ms it assumes version 0.
    m_versionSent = now();
    // -1 means that the cameras in the split picture are not known, which keeps updateSplitCameras
    // from sending anything.
    m_splitMask = -1;
}

void CZentrixControlSocket::onClose(int32_t error)
{
    CBaseSocket::onClose(error);
    // A close without an error keeps the state that was set before, such as kZxClosed from exit().
    if (error == 0 || m_session == nullptr)
        return;
    switch (error) {
    case WSAEHOSTUNREACH:
        setSessionState(kZxUnreachable);
        break;
    case WSAECONNREFUSED:
        setSessionState(kZxRefused);
        break;
    case WSAETIMEDOUT:
        setSessionState(kZxTimedOut);
        break;
    case WSAECONNRESET:
    case SOCKETERROR_CONNBROKEN: {
        // A reset often follows the server's own refusal. These four states tell the reason and
        // must not be replaced by the less precise reset.
        const int32_t s = m_session->state;
        if (s != kZxRejected && s != kZxLoginFailed && s != kZxLoggedOut && s != kZxExtendedUnsupported)
            setSessionState(kZxReset);
        break;
    }
    default:
        setSessionState(kZxSocketError);
        break;
    }
}

void CZentrixControlSocket::onReceive(int32_t)
{
    // At least 1, because receiveBytes empties a full buffer before it returns. A result of 0
    // therefore cannot come from asking for zero bytes.
    const int room = kZentrixReplyBuffer - m_fill;
    const int got = receive(m_buffer + m_fill, room);
    if (got == 0) {
        m_errorText = "NO DATA RECEIVED.....";
        return;
    }
    if (got < 0) {
        const int32_t error = getLastError();
        if (error == WSAECONNABORTED || error == WSAECONNRESET) {
            m_errorText = "CONNECTION FAILURE...";
            const int32_t s = m_session != nullptr ? m_session->state : 0;
            // A refusal the server gave before the reset stays the state.
            if (s != kZxRejected && s != kZxLoginFailed && s != kZxLoggedOut && s != kZxExtendedUnsupported)
                setSessionState(kZxConnectionFailure);
            close(true);
        }
        // Other errors, such as a call that would block, leave the buffer and the state alone; the
        // next receive event carries on.
        return;
    }
    m_fill += got;
    // The bytes are already in m_buffer, so the null pointer asks for nothing but the cutting into
    // lines.
    receiveBytes(nullptr, 0);
}

// Takes bytes in pieces of any size: each round fills the buffer, runs the complete lines and
// keeps an unfinished rest at the front for the next call. A line may thus arrive spread over
// several calls, and one call may hold many lines.
void CZentrixControlSocket::receiveBytes(const uint8_t* bytes, int32_t count)
{
    while (true) {
        if (bytes != nullptr && count > 0) {
            // The buffer is never full at this point, so each round takes at least one byte and
            // the loop comes to an end.
            const int32_t n = std::min(count, kZentrixReplyBuffer - m_fill);
            std::memcpy(m_buffer + m_fill, bytes, static_cast<size_t>(n));
            m_fill += n;
            bytes += n;
            count -= n;
        }
        while (true) {
            char* end = static_cast<char*>(std::memchr(m_buffer, '\n', static_cast<size_t>(m_fill)));
            if (end == nullptr)
                break;
            const int32_t length = static_cast<int32_t>(end - m_buffer);
            // The line is copied out and the buffer closed up before runLine is called. The
            // memmove would otherwise overwrite the text, and the handler finds the buffer in a
            // consistent state.
            std::string line(m_buffer, static_cast<size_t>(length));
            // The 1 stands for the line end, which is dropped and not passed on.
            m_fill -= length + 1;
            std::memmove(m_buffer, end + 1, static_cast<size_t>(m_fill));
            if (m_discarding) {
                m_discarding = false; // the end of the over-long line
                continue;
            }
            runLine(line);
        }
        // A full buffer without a line end can never complete: drop it and
        // skip the rest of that line.
        if (m_fill >= kZentrixReplyBuffer) {
            // One over-long line can fill the buffer several times; it is counted and logged only
            // the first time.
            if (!m_discarding) {
                ++m_droppedLines;
                LOG4CXX_WARN(controlLogger(), "Reply line of " << kZentrixReplyBuffer
                                                               << " bytes or more without a line end dropped");
            }
            m_discarding = true;
            m_fill = 0;
        }
        if (bytes == nullptr || count <= 0)
            return;
    }
}

void CZentrixControlSocket::runLine(const std::string& line)
{
    // The match is case-sensitive, on the beginning of the line, and the first hit wins. No
    // keyword here is the beginning of another, so the table order does not matter for the result;
    // a new keyword that extends an existing one would have to stand before it.
    int32_t index = -1;
    for (const auto& [keyword, i] : m_keywords) {
        if (line.compare(0, keyword.size(), keyword) == 0) {
            index = i;
            break;
        }
    }
    if (index < 0 || m_session == nullptr)
        return;
    CZentrixSession& s = *m_session;
    // After ACCESS DENIED or EXIT the session is finished. A late LOGIN OK or VERSION must not
    // bring it back to life, so anything but EXIT is dropped.
    if ((s.state == kZxAccessDenied || s.state == kZxServerExit) && index != kReplyExit)
        return;
    switch (index) {
    case kReplyLoginOk:
        // Ends the time checks at the bottom of keepAlive. The restarted interval delays the first
        // keepalive line unless the tank log-in has been confirmed.
        m_loginPending = false;
        s.state = kZxLoggedIn;
        m_keepAliveStart = now();
        break;
    case kReplyReject:
        m_errorText = line;
        s.state = kZxRejected;
        break;
    case kReplyLoginFailed:
        m_errorText = line;
        s.state = kZxLoginFailed;
        break;
    case kReplyLogout:
        m_errorText = line;
        s.state = kZxLoggedOut;
        break;
    case kReplyCamerasAvailable:
        // A bit mask with bit 0 for the first camera: 5 means that cameras 0 and 2 are available.
        m_available = numberAfter(line, 10);
        break;
    case kReplyTankLoginOk:
        m_keepAliveStart = now();
        // Separate from LOGIN OK: this flag lets keepAlive run its first round at once instead of
        // waiting for the interval.
        m_tankLoggedIn = true;
        if (s.serverVersion <= 5 && s.relayOption)
            sendLine("REL datag");
        break;
    case kReplyCameraName:
        listEntry(line, false);
        break;
    case kReplyTrack:
        listEntry(line, true);
        m_trackListSeen = true;
        break;
    case kReplyPosition: {
        // The last two blank-separated numbers.
        const size_t last = line.rfind(' ');
        if (last == std::string::npos)
            break;
        m_position = static_cast<int32_t>(std::atol(line.c_str() + last + 1));
        const size_t before = last == 0 ? std::string::npos : line.rfind(' ', last - 1);
        m_maxPosition = before == std::string::npos ? 0 : static_cast<int32_t>(std::atol(line.c_str() + before + 1));
        if (m_maxPosition != 0)
            m_newPosition = true;
        break;
    }
    case kReplyVersion:
        // The reply has two meanings, told apart by the state: the answer to onConnect's question,
        // or the echo setPosition asked for to learn that a seek has been worked off.
        if (s.state == kZxConnected) {
            s.serverVersion = lineNumber(line);
            s.state = kZxReady;
        } else {
            // Echo of a seek: a held position goes out now.
            const int32_t mark = m_seekDeferral.mark;
            m_seekDeferral.mark = 0;
            if (mark == 2)
                setPosition(m_seekDeferral.held);
        }
        break;
    case kReplyMpeg4Ok:
        // For a slave this reply means that it now controls the encoder. The flag must be cleared
        // first, because the setters called by pushSettings store but do not send while it is set.
        if (s.slave) {
            s.slave = false;
            pushSettings();
        } else if (!streamStarting(line)) {
            break;
        } else {
            s.mpeg4Accepted = true;
            s.post(kZxConnect);
        }
        break;
    case kReplyPitch: {
        const int32_t mark = m_pitchDeferral.mark;
        m_pitchDeferral.mark = 0; // echo of a pitch change
        if (mark == 2)
            setPitch(m_pitchDeferral.held);
        break;
    }
    case kReplyAccessDenied:
        s.state = kZxAccessDenied;
        break;
    case kReplyLiveMode:
        // Live mode needs this command only for a streaming session.
        if (s.streaming)
            sendLine("user_ picture playmode 1\n");
        break;
    case kReplyAudioOk:
        s.audioAccepted = true;
        break;
    case kReplyPlayerClosed:
        m_playerClosed = true;
        break;
    case kReplyMpeg4SlaveOk:
        if (!streamStarting(line))
            break;
        s.mpeg4Accepted = true;
        s.slave = true;
        s.post(kZxConnect);
        break;
    case kReplyVideoNorm:
        // Any text without NTSC counts as PAL; sendMouse picks its coordinate correction by this
        // flag.
        s.pal = line.find("NTSC", 1) == std::string::npos;
        break;
    case kReplyRelay:
        relayReply(line);
        break;
    case kReplyExit:
        s.state = kZxServerExit;
        break;
    case kReplyCamerasMax:
        m_cameraCount = numberAfter(line, 8);
        break;
    case kReplyFastStepSize: {
        const int32_t mark = m_fastStepDeferral.mark;
        m_fastStepDeferral.mark = 0; // echo of a fast-step change
        if (mark == 2)
            setFastStepSize(m_fastStepDeferral.held);
        break;
    }
    case kReplyTankLoginSuspend:
        m_tankLoggedIn = false;
        break;
    case kReplySplit:
        splitReply(line);
        break;
    case kReplyUpperBoundBps:
        m_upperBound = lineNumber(line);
        break;
    case kReplyRecording:
        m_recording = lineNumber(line);
        break;
    case kReplyKestMk2:
        m_kestMk2 = true;
        break;
    case kReplyMonitor:
        m_monitor = lineNumber(line);
        break;
    case kReplyStartOk:
        m_startConfirmed = true;
        break;
    default:
        break;
    }
}

bool CZentrixControlSocket::streamStarting(const std::string& line) const
{
    // Only a session whose stream was started has a connection to connect;
    // a closed one may already be gone when the worker takes the record.
    if (m_session->streaming && m_session->streamOpened && !m_session->closing)
        return true;
    LOG4CXX_WARN(controlLogger(), "\"" << line << "\" outside a stream start ignored");
    return false;
}

// Reads "{id}{name}" and, for tracks, a third "{value}". "TRACK {7}{Hall}{120}" gives id 7, name
// Hall and value 120. A line without two complete pairs of braces or with an empty name is
// ignored; a missing third pair gives the value 0.
void CZentrixControlSocket::listEntry(const std::string& line, bool track)
{
    const size_t open1 = line.find('{');
    if (open1 == std::string::npos)
        return;
    const size_t close1 = line.find('}', open1 + 1);
    if (close1 == std::string::npos)
        return;
    const int32_t id = static_cast<int32_t>(std::atol(line.substr(open1 + 1, close1 - open1 - 1).c_str()));
    const size_t open2 = line.find('{', close1 + 1);
    if (open2 == std::string::npos)
        return;
    const size_t close2 = line.find('}', open2 + 1);
    if (close2 == std::string::npos)
        return;
    const std::string name = line.substr(open2 + 1, close2 - open2 - 1);
    if (name.empty())
        return;
    int32_t value = 0;
    if (track) {
        const size_t open3 = line.find('{', close2 + 1);
        const size_t close3 = open3 == std::string::npos ? std::string::npos : line.find('}', open3 + 1);
        if (close3 != std::string::npos)
            value = static_cast<int32_t>(std::atol(line.substr(open3 + 1, close3 - open3 - 1).c_str()));
    }
    std::vector<ListEntry>& list = track ? m_tracks : m_cameras;
    std::unordered_map<int32_t, size_t>& at = track ? m_trackAt : m_cameraAt;
    // A repeated id changes the name and nothing else. The entry keeps its place, so a list the
    // server sends again neither grows nor reorders the stored one.
    if (const auto known = at.find(id); known != at.end()) {
        list[known->second].name = cp850ToUtf8(name);
        return;
    }
    const size_t limit = track ? kZentrixMaxTracks : static_cast<size_t>(IZentrixClient::kCameraSlots);
    if (list.size() >= limit) {
        // A server cannot grow the lists without bound; every 1000th drop is traced again.
        if (m_droppedEntries++ % 1000 == 0)
            LOG4CXX_WARN(controlLogger(), (track ? "Track" : "Camera") << " list full at " << limit << ", \""
                                                                        << line.substr(0, 80) << "\" dropped");
        return;
    }
    // The size before the push is the index of the new entry. These indices hold as long as
    // entries are only appended, so removing or sorting would require rebuilding the map.
    at.emplace(id, list.size());
    list.push_back({id, cp850ToUtf8(name), value});
}

void CZentrixControlSocket::relayReply(const std::string& line)
{
    // Two forms: "REL state 1 0 1 0 0" with blanks between the digits, and "REL data 10000 01000"
    // with inputs and outputs as solid groups of five.
    const size_t st = line.find("state");
    if (st != std::string::npos) {
        const size_t blank = line.find(' ', st);
        if (blank == std::string::npos)
            return;
        const std::string rest = line.substr(blank + 1);
        // Five digits with four blanks are nine characters; the last one read below is at index 8.
        if (rest.size() <= 8)
            return;
        for (int i = 0; i < 5; ++i)
            m_relays[i].state = rest[static_cast<size_t>(2 * i)] == '1';
        m_relayStatesChanged = true;
        return;
    }
    const size_t da = line.find("data");
    if (da == std::string::npos)
        return;
    const size_t blank = line.find(' ', da);
    if (blank == std::string::npos)
        return;
    const std::string rest = line.substr(blank + 1);
    const size_t split = rest.find(' ');
    const std::string input = rest.substr(0, split);
    const std::string output = split == std::string::npos ? std::string() : rest.substr(split + 1);
    if (input.size() != 5 || output.size() != 5)
        return;
    for (int i = 0; i < 5; ++i) {
        m_relays[i].number = i + 1;
        m_relays[i].input = input[static_cast<size_t>(i)] == '1';
        m_relays[i].output = output[static_cast<size_t>(i)] == '1';
        // A data reply carries no switching states, so they go back to off until the next state
        // reply. setRelay builds its command from these states.
        m_relays[i].state = false;
    }
    m_relayInputsChanged = true;
}

bool CZentrixControlSocket::sendLine(const std::string& text)
{
    const std::string line = text + "\n";
    // True means that the socket reported no error, not that the server accepted or understood the
    // command.
    return send(line.data(), static_cast<int>(line.size())) >= 0;
}

uint32_t CZentrixControlSocket::nextRandom(uint32_t& state)
{
    // The linear congruential step known from the Microsoft C runtime's rand(), with results from
    // 0 to 32767. Written out here, it gives the same sequence with any C library; the unsigned
    // arithmetic is meant to wrap at 32 bits.
    state = state * 214013u + 2531011u;
    return (state >> 16) & 0x7FFFu;
}

std::string CZentrixControlSocket::scrambleLogin(const uint8_t* text, int32_t length, int32_t key)
{
    // A fixed start, so the same text and key give the same letters on each call.
    uint32_t state = 5830;
    std::string out;
    out.reserve(static_cast<size_t>(length) * 2);
    for (int32_t i = 0; i < length; ++i) {
        uint8_t b = text[i];
        // Even positions use the key's high byte, odd ones the low byte, and the generator moves
        // on by one for each byte. With key 0x1234 the first byte 'U' (0x55) becomes 0x55 ^ 0x12 ^
        // 0x84 = 0xC3.
        b ^= (i % 2 == 1) ? static_cast<uint8_t>(key & 0xFF) : static_cast<uint8_t>((key / 256) & 0xFF);
        b ^= static_cast<uint8_t>(nextRandom(state) & 0xFF);
        // Each byte becomes two lower-case letters, the quotient and the remainder by 26: 195 is 7
        // * 26 + 13 and gives "hn". The result holds no blank, tab or line break and fits into a
        // protocol line.
        out.push_back(static_cast<char>('a' + b / 26));
        out.push_back(static_cast<char>('a' + b % 26));
    }
    return out;
}

bool CZentrixControlSocket::login()
{
    // Ready means connected and with a known or assumed version, which decides the form of the
    // log-in below.
    if (m_session == nullptr || m_session->state != kZxReady)
        return false;
    CZentrixSession& s = *m_session;
    // A user name in either place needs the extended form; the plain LOGIN line carries passwords
    // alone. Servers below version 8 are not sent the extended form, and the session gets its own
    // state for that.
    if (!m_user.empty() || !m_secondUser.empty()) {
        if (s.serverVersion < 8) {
            s.state = kZxExtendedUnsupported;
            return false;
        }
        m_random = static_cast<uint32_t>(m_seconds());
        const uint32_t r1 = nextRandom(m_random);
        sendLine(format("SESSIONID %d", static_cast<int32_t>(r1)));
        // The generator restarts from the number just sent as SESSIONID, and its next value
        // becomes the key. That line and the EXTLOGIN line belong together, so both must come from
        // the same r1.
        m_random = r1;
        m_sessionKey = static_cast<int32_t>(nextRandom(m_random));
        std::string text = "USER:" + m_user + "\tPSWD:" + m_password;
        if (!m_secondUser.empty())
            text += "\tUSER2:" + m_secondUser + "\tPSWD2:" + m_secondPassword;
        text += "\tVERS:MPEG4_V3";
        text += format("\tPORT:%d", kZentrixLoginPort);
        // The terminating zero is scrambled too.
        const std::string letters = scrambleLogin(reinterpret_cast<const uint8_t*>(text.c_str()),
                                                  static_cast<int32_t>(text.size() + 1), m_sessionKey);
        sendLine("EXTLOGIN " + letters);
    } else {
        std::string line = "LOGIN " + m_password;
        if (!m_secondPassword.empty())
            line += " " + m_secondPassword;
        // A streaming session names its format by server version: " MPEG4_V3" with the port from 6
        // on, " MPEG4_V2" for 5 and a plain " MPEG4" below.
        if (s.streaming) {
            line += " MPEG4";
            if (s.serverVersion >= 6)
                line += format("_V3 %d", kZentrixLoginPort);
            else if (s.serverVersion == 5)
                line += "_V2";
        }
        sendLine(line);
    }
    s.state = kZxLoginSent;
    // Together with kZxLoginSent this starts the wait for the answer, which keepAlive ends with
    // kZxTimedOut.
    m_loginSentMs = now();
    return true;
}

// Meant to be called much more often than it sends: the elapsed time decides whether a call does
// anything. It also runs the one-time set-up after the log-in, the position polling for older
// servers and the log-in time-outs.
void CZentrixControlSocket::keepAlive()
{
    if (m_session == nullptr)
        return;
    CZentrixSession& s = *m_session;
    const int64_t interval = (s.serverVersion < 6 && s.relayOption) ? 1500 : 3000;
    const int64_t elapsed = now() - m_keepAliveStart;
    const bool trackOpen = m_trackId != -1;
    if (s.state == kZxLoggedIn && (elapsed > interval || (m_firstKeepAlive && m_tankLoggedIn))) {
        // Commands needed once per log-in. A slave does not send them; the flag stays set until
        // the session is no longer one.
        if (m_firstKeepAlive && !s.slave) {
            m_firstKeepAlive = false;
            sendLine("keepalive_timeout 60");
            if (s.delay > 0)
                setDelayFlag(true);
            if (s.serverVersion < 6) {
                sendLine("PLAYER camlist");
                sendLine("PLAYER tracklist");
            }
        }
        m_keepAliveStart = now();
        sendLine("keepalive");
        if (s.serverVersion == 0 && !m_firstKeepAlive)
            sendLine("PLAYER camlist");
        // Position is polled while the maximum is unknown or a polling mode is set. Mode 1, set by
        // a search or slow step, asks once more and falls back to 0; modes 2 to 5, the running
        // playback keys, keep asking.
        if (trackOpen && s.serverVersion < 6 && !(m_maxPosition != 0 && m_pollingMode == 0)) {
            if (m_pollingMode == 1)
                m_pollingMode = 0;
            // Cleared before the question, so that takeNewPosition reports the answer and not an
            // older position.
            m_newPosition = false;
            sendLine("PLAYER getpos");
        }
        // The chosen live camera is repeated with each keepalive. Cameras count from 0 here and
        // from 1 in the protocol.
        if ((!trackOpen || s.serverVersion >= 6) && m_liveCamera != -1)
            sendLine(format("PLAYER camera %d", m_liveCamera + 1));
    } else if (s.state == kZxLoggedIn && trackOpen && s.serverVersion < 6) {
        // While the maximum is unknown, the position is asked for after half a second instead of a
        // full interval, because setPosition refuses positive positions until it is known.
        if ((m_maxPosition == 0 && elapsed > 500) || (m_pollingMode != 0 && elapsed > 3000)) {
            if (m_pollingMode == 1)
                m_pollingMode = 0;
            m_keepAliveStart = now();
            sendLine("keepalive");
            m_newPosition = false;
            sendLine("PLAYER getpos");
        }
    }
    if (m_loginPending) {
        // Sets a text for display only; the state changes through the two checks below.
        if (now() - m_openTime > 10000)
            m_errorText = "timout...";
        // A server that never answers the log-in ends the session as timed out.
        if (s.state == kZxLoginSent && now() - m_loginSentMs > kZentrixLoginReplyMs) {
            LOG4CXX_WARN(controlLogger(), "No answer to the log-in within " << kZentrixLoginReplyMs << " ms");
            s.state = kZxTimedOut;
        }
        // A server that does not answer VERSION is treated as version 0, which lets login() go on
        // with the plain form.
        if (s.state == kZxConnected && now() - m_versionSent > 4000) {
            s.serverVersion = 0;
            s.state = kZxReady;
        }
    }
}

void CZentrixControlSocket::exit()
{
    const bool streaming = m_session != nullptr && m_session->streaming;
    const int32_t version = m_session != nullptr ? m_session->serverVersion : 0;
    // The track is closed before "exit" ends the conversation. The state is set to closed at the
    // end, whether or not the lines could be sent.
    if (m_trackId != -1)
        sendLine("PLAYER key close");
    if (version < 9 && !streaming)
        sendLine("PLAYER automatic");
    sendLine("exit");
    setSessionState(kZxClosed);
}

bool CZentrixControlSocket::settingAllowed(int32_t v, int32_t low, int32_t high, int32_t current) const
{
    // pushSettings sets m_force to send stored values again, which the comparison with the current
    // value would otherwise refuse.
    if (m_force)
        return true;
    return v >= low && v <= high && v != current;
}

bool CZentrixControlSocket::byteSetting(int32_t v, int32_t& current, const char* fmt)
{
    if (m_session == nullptr || m_session->state != kZxLoggedIn || !settingAllowed(v, 0, 255, current))
        return false;
    // Stored even for a slave, which may not send. Its wish is kept and goes out through
    // pushSettings once MPEG4 OK lifts the slave role; the result is still false because nothing
    // was sent.
    current = v;
    if (m_session->slave)
        return false;
    return sendLine(format(fmt, v));
}

bool CZentrixControlSocket::setBitrate(int32_t v)
{
    if (m_session == nullptr || m_session->state != kZxLoggedIn)
        return false;
    // Limited before the range check: with an upper bound of 1000 a wish for 4000 is stored and
    // sent as 1000. A bound of 0 turns each positive wish into 0, which is refused unless forced.
    if (v > m_upperBound)
        v = m_upperBound;
    if (!settingAllowed(v, 1, 30000, m_bitrate))
        return false;
    m_bitrate = v;
    if (m_session->slave)
        return false;
    bool ok = sendLine(format("grabber bps %d", v));
    if (m_session->streaming) {
        // Above 128 the encoder may use twice the rate: 256 gives a maximum of 512 and a tolerance
        // of 20, while 128 stays at 128 and 15. sendLine stands first in both expressions, so each
        // line is tried even if an earlier one failed.
        ok = sendLine(format("encoder maxbps %d", v > 128 ? 2 * v : v)) && ok;
        ok = sendLine(format("encoder bitratetol %d", v > 128 ? 20 : 15)) && ok;
    }
    return ok;
}

bool CZentrixControlSocket::setFrameRate(int32_t v)
{
    if (m_session == nullptr || m_session->state != kZxLoggedIn || !settingAllowed(v, 1, 30, m_frameRate))
        return false;
    m_frameRate = v;
    if (m_session->slave)
        return false;
    return sendLine(format("grabber fps %d", v));
}

bool CZentrixControlSocket::setQuality(int32_t v)
{
    // Quality is not sent in a streaming session, so the call from pushSettings has no effect
    // there.
    if (m_session == nullptr || m_session->state != kZxLoggedIn || m_session->streaming ||
        !settingAllowed(v, 1, 30, m_quality))
        return false;
    m_quality = v;
    return sendLine(format("encoder q %d", v));
}

bool CZentrixControlSocket::setFilter(int32_t v)
{
    if (m_session == nullptr || m_session->state != kZxLoggedIn || !settingAllowed(v, 0, 4, m_filter))
        return false;
    m_filter = v;
    if (m_session->slave)
        return false;
    return sendLine(format("grabber filter %d", v));
}

bool CZentrixControlSocket::setHue(int32_t v) { return byteSetting(v, m_hue, "grabber hue %d"); }
bool CZentrixControlSocket::setBrightness(int32_t v) { return byteSetting(v, m_brightness, "grabber brightness %d"); }
bool CZentrixControlSocket::setContrast(int32_t v) { return byteSetting(v, m_contrast, "grabber contrast %d"); }
bool CZentrixControlSocket::setSaturation(int32_t v) { return byteSetting(v, m_saturation, "grabber saturation %d"); }

bool CZentrixControlSocket::setResolutionMode(int32_t m)
{
    if (m_session == nullptr || m_session->state != kZxLoggedIn || !m_kestMk2 || m_session->slave ||
        m == m_resolutionMode)
        return false;
    m_resolutionMode = m;
    // This mode belongs to the single picture, view modes 0 and 1. In a split view it is only
    // stored, and setSplitLayout adds it to the line when a single picture comes back.
    if (m_viewMode == 0 || m_viewMode == 1)
        sendLine(format("grabber resmode %d", m));
    return true;
}

bool CZentrixControlSocket::setAltResolutionMode(int32_t m)
{
    if (m_session == nullptr || m_session->state != kZxLoggedIn || !m_kestMk2 || m_session->slave ||
        m == m_splitResolutionMode)
        return false;
    m_splitResolutionMode = m;
    // The counterpart for split views: sent at once when one is shown, otherwise kept for the next
    // layout.
    if (m_viewMode != 0 && m_viewMode != 1)
        sendLine(format("grabber resmode %d", m));
    return true;
}

bool CZentrixControlSocket::setMaxResolution(int32_t w, int32_t h)
{
    if (m_session == nullptr || m_session->state != kZxLoggedIn || m_session->serverVersion < 6 ||
        m_session->slave || w == m_maxWidth || h == m_maxHeight)
        return false;
    char text[64];
    std::snprintf(text, sizeof text, "grabber maxres %dx%d", w, h);
    m_maxWidth = w;
    m_maxHeight = h;
    return sendLine(text);
}

bool CZentrixControlSocket::pushSettings()
{
    // Must be reset before returning, or later calls would pass values outside their ranges. The
    // slave flag has to be cleared beforehand, and the result is that of the last setting alone.
    m_force = true;
    if (m_session != nullptr && m_session->delay > 0) {
        sendLine("encoder maxframebuffer 10");
        sendLine("encoder delayflag 1");
    }
    setBitrate(m_bitrate);
    setFrameRate(m_frameRate);
    setQuality(m_quality);
    setFilter(m_filter);
    setHue(m_hue);
    setBrightness(m_brightness);
    setContrast(m_contrast);
    const bool result = setSaturation(m_saturation);
    m_force = false;
    return result;
}

bool CZentrixControlSocket::setDelayFlag(bool on)
{
    if (on)
        sendLine("encoder maxframebuffer 10");
    return sendLine(format("encoder delayflag %d", on ? 1 : 0));
}

bool CZentrixControlSocket::setPaused(bool on)
{
    // Returns false when nothing changes, so false does not by itself mean a failed send.
    if (on == m_paused)
        return false;
    m_paused = on;
    return sendLine(on ? "encoder pause" : "encoder resume");
}

bool CZentrixControlSocket::sendDropFrames(int32_t n) { return sendLine(format("encoder dropframes %d", n)); }

bool CZentrixControlSocket::requestRandomAccess() { return sendLine("encoder randomaccess"); }

bool CZentrixControlSocket::sendMouse(int32_t x, int32_t y, int32_t buttons)
{
    // The mouse controls a live single picture; a slave, a split view or an open track refuses it.
    if (m_session == nullptr || m_session->state != kZxLoggedIn || m_session->slave ||
        (m_viewMode != 0 && m_viewMode != 1) || m_trackId != -1)
        return false;
    int32_t X, Y;
    if (m_session->pal) {
        // PAL shifts the point: (500, 500) becomes (454, 450). The other norm also stretches x by
        // 3 percent around 500, so x = 1000 gives 1015 - 60 = 955.
        X = x - 46;
        Y = y - 50;
    } else {
        X = static_cast<int32_t>((x - 500) * 1.03 + 500) - 60;
        Y = y - 70;
    }
    // An unchanged event counts as done but is not sent, which keeps repeated mouse messages off
    // the line.
    if (X == m_mouseX && Y == m_mouseY && buttons == m_mouseButtons)
        return true;
    m_mouseX = X;
    m_mouseY = Y;
    m_mouseButtons = buttons;
    char text[80];
    std::snprintf(text, sizeof text, "mouse B=%d X=%d Y=%d", buttons, X, Y);
    sendLine(text);
    return true;
}

bool CZentrixControlSocket::setRelay(int32_t number, bool on)
{
    if (number < 1 || number > 5 || m_session == nullptr || !m_session->relayOption)
        return false;
    std::string line = "REL set";
    // The command carries all five relays, so the other four repeat their last known state.
    // Switching on relay 2 with the rest off gives "REL set 0 1 0 0 0". m_relays is not changed
    // here; it follows the server's replies.
    for (int k = 1; k <= 5; ++k)
        line += format("%2d", (k == number ? on : m_relays[k - 1].state) ? 1 : 0);
    return sendLine(line);
}

bool CZentrixControlSocket::cameraAvailable(int32_t c) const
{
    // The range test comes before the shift, which would be undefined for negative counts or
    // counts from 32 on.
    return m_session != nullptr && m_session->state == kZxLoggedIn && c >= 0 && c < 32 &&
           ((static_cast<uint32_t>(m_available) >> c) & 1u) != 0;
}

int32_t CZentrixControlSocket::trackValue(int32_t id) const
{
    const auto known = m_trackAt.find(id);
    // 0 stands both for an unknown track and for one whose line had no value.
    return known == m_trackAt.end() ? 0 : m_tracks[known->second].value;
}

bool CZentrixControlSocket::takeRelayInputsChanged()
{
    // Reading clears the flag, so one caller should own the query. Several replies between two
    // calls are reported as one change. The three functions below work alike.
    const bool v = m_relayInputsChanged;
    m_relayInputsChanged = false;
    return v;
}

bool CZentrixControlSocket::takeRelayStatesChanged()
{
    const bool v = m_relayStatesChanged;
    m_relayStatesChanged = false;
    return v;
}

bool CZentrixControlSocket::takeStartConfirmed()
{
    const bool v = m_startConfirmed;
    m_startConfirmed = false;
    return v;
}

bool CZentrixControlSocket::takeNewPosition()
{
    const bool v = m_newPosition;
    m_newPosition = false;
    return v;
}

namespace {

// Grid texts of view modes 1 to 9 and their split positions.
struct Grid {
    const char* text;
    // Without " hires", because setSplitLayout adds the resolution word for these servers from the
    // stored resolution mode.
    const char* kestText;
    int32_t positions;
};
// Indexed by view mode minus 1: mode 2 is the second entry, "2x2" with 4 positions. Modes 6 to 9
// repeat the grids in high resolution.
const Grid kGrids[] = {
    {"1x1", "1x1", 1},         {"2x2", "2x2", 4},         {"3x3", "3x3", 9},
    {"4x4", "4x4", 16},        {"5x5", "5x5", 25},        {"2x2 hires", "2x2", 4},
    {"3x3 hires", "3x3", 9},   {"4x4 hires", "4x4", 16},  {"5x5 hires", "5x5", 25},
};

// Marks in the split text that no camera character can equal: a free position, and one that may be
// given to any camera once the free ones are used up.
constexpr unsigned char kFree = 0x92;
constexpr unsigned char kAny = 0x93;
constexpr int32_t kCameraMaskBits = 0xFFFFFF;

// One character per camera, counted up from '1': camera 0 is '1', camera 9 is ':' and camera 23 is
// 'H'.
bool isCameraChar(unsigned char c) { return c >= '1' && c < '1' + 24; }
bool isFreeChar(unsigned char c) { return c <= '0' || c == kFree; }

} // namespace

bool CZentrixControlSocket::playbackReady() const
{
    // The common condition of the playback commands. It also proves that m_session is set, which
    // setCameraMask and setPanel use without a further check.
    return m_trackId != -1 && m_session != nullptr && m_session->state == kZxLoggedIn;
}

void CZentrixControlSocket::postSplitText(const std::string& text)
{
    if (m_session == nullptr)
        return;
    // Written into the session's template first, because post() copies that template. At most 26
    // characters are passed on; "P" is used for a single picture.
    m_session->command.text = text.substr(0, 26);
    m_session->post(kZxSplitText);
}

bool CZentrixControlSocket::selectLiveCamera(int32_t camera, bool force)
{
    if (camera < -1 || camera > 23)
        return false;
    // force sends the same camera again, which setSplitLayout needs to return from a split view to
    // an unchanged camera.
    if (camera == m_liveCamera && !force)
        return true;
    m_liveCamera = camera;
    std::string line;
    if (camera == -1) {
        line = "PLAYER automatic";
    } else {
        const int32_t version = m_session != nullptr ? m_session->serverVersion : 0;
        // Below version 6 a camera the server has not reported as available is refused; from 6 on
        // the request goes out regardless.
        if (((static_cast<uint32_t>(m_available) >> camera) & 1u) == 0 && version < 6)
            return false;
        const std::string recorder = m_recorderName.empty() ? std::string("xxx") : m_recorderName;
        char text[512];
        // The name is looked up by place in the list, so a camera beyond the received names is
        // logged with its number alone.
        if (static_cast<size_t>(camera) < m_cameras.size())
            std::snprintf(text, sizeof text, Translate("Live Kamera <%s> (ID=%d) von Rekorder <%s> aufgeschaltet"),
                          m_cameras[static_cast<size_t>(camera)].name.c_str(), camera, recorder.c_str());
        else
            std::snprintf(text, sizeof text, Translate("Live Kamera %d von Rekorder <%s> aufgeschaltet"), camera,
                          recorder.c_str());
        writeEventLog("INF", text);
        line = format("PLAYER camera %d", camera + 1);
    }
    m_splitPositions = 1;
    // The group size depends on the number of positions and has to be worked out after that has
    // been set.
    if (m_gopSizeMode)
        sendGopSize();
    postSplitText("P");
    sendLine(line);
    return true;
}

bool CZentrixControlSocket::setSplitLayout(int32_t viewMode, bool force, int32_t mask, const char* requested)
{
    if (viewMode == m_viewMode && !force && requested == nullptr && (mask == m_lastLayoutMask || mask == m_splitMask))
        return false;
    // Another view or another mask makes the known camera set invalid; buildSplitConfig or a split
    // reply fills it in again.
    if (!(viewMode == m_viewMode && mask == m_lastLayoutMask))
        m_splitMask = -1;
    m_viewMode = viewMode;
    m_lastLayoutMask = mask;
    if (viewMode == 0) {
        m_splitPositions = 1;
        selectLiveCamera(m_liveCamera, true);
        return true;
    }
    std::string line = "splitter ";
    if (viewMode >= 1 && viewMode <= 9) {
        const Grid& g = kGrids[viewMode - 1];
        line += m_kestMk2 ? g.kestText : g.text;
        m_splitPositions = g.positions;
    }
    if (m_kestMk2) {
        // The picture count decides which stored mode applies, so the grid has to be chosen first.
        const int32_t mode = m_splitPositions == 1 ? m_resolutionMode : m_splitResolutionMode;
        if (mode == 1)
            line += " hires";
        else if (mode == 2)
            line += " lowres";
    }
    const bool track = m_trackId != -1;
    if (track || mask != -1) {
        if (m_splitPositions > 1) {
            // Playback uses its own mask from setCameraMask, whatever the caller passes. A 2x2
            // view with the first four cameras can give "splitter 2x2 config:1234 play".
            buildSplitConfig(track ? m_playbackMask : mask, requested);
            line += " config:" + m_splitConfig;
            if (track)
                line += " play";
            postSplitText(m_splitConfig);
        } else {
            postSplitText("P");
        }
    }
    sendLine(line);
    if (m_gopSizeMode)
        sendGopSize();
    return true;
}

bool CZentrixControlSocket::updateSplitCameras(int32_t mask)
{
    if (m_viewMode == 0)
        return false;
    if (m_trackId != -1) {
        // -1 means that no layout is known and nothing can be compared. The mask argument is -1
        // too, because setSplitLayout takes the playback mask while a track is open.
        if (m_splitMask != -1 && m_splitMask != m_playbackMask)
            return setSplitLayout(m_viewMode, true, -1, nullptr);
        return false;
    }
    if (m_splitMask != -1 && mask != -1 && mask != m_splitMask)
        return setSplitLayout(m_viewMode, true, mask, nullptr);
    return false;
}

// Fits the wanted cameras into the layout while moving as few as possible. From "1234" and a mask
// with cameras 0, 2, 3 and 4 it makes "1534": the second position becomes free and takes camera 4,
// where a rebuild would give "1345" and shift the pictures.
void CZentrixControlSocket::buildSplitConfig(int32_t mask, const char* requested)
{
    const int32_t n = std::max(m_splitPositions, 0);
    // The first n cameras of the mask, lowest first.
    uint32_t kept = 0;
    // First the number of cameras kept, then counted down to those still without a position; 0
    // ends the work early.
    int32_t r = 0;
    for (int32_t k = 0; k < 24 && r < n; ++k)
        if ((static_cast<uint32_t>(mask) >> k) & 1u) {
            kept |= 1u << k;
            ++r;
        }
    m_splitMask = static_cast<int32_t>(kept);
    std::string& text = m_splitConfig;
    auto done = [&] { m_configTrack = m_trackId; };
    // The plain layout: cameras in ascending order from the first position, the rest free. It
    // serves when there is no usable old layout or the cameras do not fit into it.
    auto rebuild = [&] {
        text.clear();
        for (int32_t k = 0; k < 24 && static_cast<int32_t>(text.size()) < n; ++k)
            if ((kept >> k) & 1u)
                text.push_back(static_cast<char>('1' + k));
        text.resize(static_cast<size_t>(n), static_cast<char>(kFree));
        done();
    };
    if (requested != nullptr) {
        const size_t length = std::strlen(requested);
        // A requested text of the right length is taken as it is. Any other length is not used:
        // the old layout is adapted instead, or rebuilt when the text has more than 24 characters.
        if (static_cast<int32_t>(length) == n) {
            text = requested;
            done();
            return;
        }
        if (length > 24)
            text.clear();
    }
    // A layout for another grid size or another track says nothing about this one.
    if (static_cast<int32_t>(text.size()) != n || m_configTrack != m_trackId) {
        rebuild();
        return;
    }
    // Read as unsigned, because marks such as 0x92 would be negative where char is signed and
    // would then pass as free by the wrong test.
    auto at = [&](int32_t i) { return static_cast<unsigned char>(text[static_cast<size_t>(i)]); };
    auto put = [&](int32_t i, int32_t camera) { text[static_cast<size_t>(i)] = static_cast<char>('1' + camera); };
    // Cameras outside the mask free their positions; those of the mask stay.
    uint32_t left = kept;
    for (int32_t i = 0; i < n; ++i) {
        if (!isCameraChar(at(i)))
            continue;
        const int32_t camera = at(i) - '1';
        if (((kept >> camera) & 1u) == 0) {
            text[static_cast<size_t>(i)] = static_cast<char>(kFree);
        } else if ((left >> camera) & 1u) {
            left &= ~(1u << camera);
            --r;
        }
    }
    if (r <= 0) {
        done();
        return;
    }
    // Free positions, then positions for any camera.
    for (const auto& takes : {std::function<bool(unsigned char)>(isFreeChar),
                              std::function<bool(unsigned char)>([](unsigned char c) { return c == kAny; })}) {
        // Each pass starts at the first position again, and scan then only moves forward, so the
        // remaining cameras fill the positions in ascending order.
        int32_t scan = 0;
        for (int32_t k = 0; k < 24 && r > 0 && scan < n; ++k) {
            if (((left >> k) & 1u) == 0)
                continue;
            while (scan < n && !takes(at(scan)))
                ++scan;
            if (scan >= n)
                break;
            put(scan++, k);
            left &= ~(1u << k);
            --r;
        }
        if (r <= 0) {
            done();
            return;
        }
    }
    // Duplicates, from the last position down to the second.
    auto duplicate = [&](int32_t i) {
        const unsigned char c = at(i);
        // Marks may repeat and are not duplicates.
        if (c >= 0x80)
            return false;
        for (int32_t j = 0; j < i; ++j)
            if (at(j) == c)
                return true;
        return false;
    };
    // From the end, so the first appearance of each camera survives: "1111" with cameras 0 and 1
    // becomes "1112".
    int32_t scan = n - 1;
    for (int32_t k = 0; k < 24 && r > 0 && scan >= 1; ++k) {
        if (((left >> k) & 1u) == 0)
            continue;
        while (scan >= 1 && !duplicate(scan))
            --scan;
        if (scan < 1)
            break;
        put(scan--, k);
        left &= ~(1u << k);
        --r;
    }
    if (r <= 0) {
        done();
        return;
    }
    // Reached when positions hold characters that are neither a camera, free nor a mark for any
    // camera, so that too few could be given away.
    rebuild();
}

void CZentrixControlSocket::splitReply(const std::string& line)
{
    if (line.size() <= 6)
        return;
    const std::string rest = line.substr(6);
    const size_t comma = rest.find(',');
    if (comma == std::string::npos)
        return;
    // "split 4,1234" counts only while a layout with 4 positions is set; an answer to an earlier
    // layout is dropped. A further comma ends the text.
    if (std::atol(rest.substr(0, comma).c_str()) != m_splitPositions)
        return;
    std::string second = rest.substr(comma + 1);
    const size_t next = second.find(',');
    if (next != std::string::npos)
        second.resize(next);
    // The server's layout replaces the own one and becomes the starting point for the next
    // buildSplitConfig.
    m_splitConfig = second;
    uint32_t mask = 0;
    for (int32_t i = 0; i < m_splitPositions && i < static_cast<int32_t>(second.size()); ++i) {
        const unsigned char c = static_cast<unsigned char>(second[static_cast<size_t>(i)]);
        // A character up to '0' ends the evaluation, while the free and any marks are passed over.
        if (c <= '0')
            break;
        if (!isCameraChar(c))
            continue;
        const int32_t camera = c - '1';
        // Live cameras count only if they are available; in playback each camera named in the text
        // counts.
        if (m_trackId != -1 || ((static_cast<uint32_t>(m_available) >> camera) & 1u))
            mask |= 1u << camera;
    }
    m_splitMask = static_cast<int32_t>(mask);
}

bool CZentrixControlSocket::openTrack(int32_t id)
{
    if (id == -1 || m_session == nullptr)
        return false;
    const int32_t version = m_session->serverVersion;
    // Servers up to version 5 must have sent their track list first.
    if (version <= 5 && !m_trackListSeen)
        return false;
    if (id == m_trackId)
        return true;
    // Values of the previous track are dropped, the maximum above all: it stays 0 until the first
    // POS reply, and setPosition refuses positive positions until then.
    m_viewMode = 0;
    postSplitText("P");
    m_pollingMode = 0;
    m_newPosition = false;
    m_maxPosition = 0;
    m_playbackMask = -1;
    m_panel = 4;
    m_playerClosed = false;
    if (version > 5 && m_maxWidth != 720 && m_maxHeight != 576) {
        sendLine("grabber maxres 720x576");
        m_maxWidth = 720;
        m_maxHeight = 576;
    }
    sendLine(format("PLAYER trackid %d", id));
    m_trackId = id;
    m_newPosition = false;
    if (version < 6)
        sendLine("PLAYER getpos");
    return true;
}

bool CZentrixControlSocket::searchTime(int64_t timeUs)
{
    if (!playbackReady())
        return false;
    m_pollingMode = 0;
    SystemTime t;
    // The server expects local time, so the result depends on the time zone of this computer. The
    // order is hour, minute, second, milliseconds, day, month, year.
    CTimeStamp::fromUs(timeUs).toLocalSystemTime(t);
    char text[128];
    std::snprintf(text, sizeof text, "PLAYER search %02d %02d %02d %02d %02d %02d %04d", t.hour, t.minute, t.second,
                  t.milliseconds, t.day, t.month, t.year);
    sendLine(text);
    m_newPosition = false;
    sendLine("PLAYER getpos");
    // Lets keepAlive ask once more, because the answer to the question just sent may come before
    // the search is finished.
    m_pollingMode = 1;
    return true;
}

bool CZentrixControlSocket::setPosition(int32_t p)
{
    if (m_trackId == -1 || m_session == nullptr || p > m_maxPosition)
        return false;
    // One seek at a time: of the calls 100, 200 and 300 in quick succession, 100 is sent, 200 is
    // held and replaced by 300, and the echo sends 300. Without this, dragging a slider would pile
    // up seeks at the server.
    if (m_seekDeferral.mark != 0) {
        m_seekDeferral.held = p;
        m_seekDeferral.mark = 2;
        return true;
    }
    sendLine(format("PLAYER setpos %d", p));
    // A VERSION line asks for the echo. A server taken as version 0 did not answer one before, so
    // its seeks go out directly and are not held.
    if (m_session->serverVersion > 0) {
        sendLine("VERSION");
        m_seekDeferral.mark = 1;
    }
    m_position = p;
    m_newPosition = false;
    static const char* const kResend[] = {"PLAYER key pf", "PLAYER key pr", "PLAYER key fpf", "PLAYER key fpr"};
    // Modes 2 to 5 match the four entries in order; the running playback key is sent again after
    // the seek.
    if (m_pollingMode >= 2 && m_pollingMode <= 5)
        sendLine(kResend[m_pollingMode - 2]);
    return true;
}

bool CZentrixControlSocket::setPitch(int32_t v)
{
    if (v == m_pitch)
        return true;
    if (v < 0 || v > 1000 || !playbackReady())
        return false;
    // The same holding back as in setPosition, but the server's PITCH line itself is the echo.
    // m_pitch changes when a value is sent, not while it is held.
    if (m_pitchDeferral.mark != 0) {
        m_pitchDeferral.held = v;
        m_pitchDeferral.mark = 2;
        return true;
    }
    sendLine(format("PLAYER pitch %d", v));
    m_pitch = v;
    m_pitchDeferral.mark = 1;
    return true;
}

bool CZentrixControlSocket::setFastStepSize(int32_t v)
{
    if (v == m_fastStepSize)
        return true;
    if (v <= 0 || !playbackReady())
        return false;
    // Held until the FASTSTEPSIZE reply, with the latest value replacing earlier ones.
    if (m_fastStepDeferral.mark != 0) {
        m_fastStepDeferral.held = v;
        m_fastStepDeferral.mark = 2;
        return true;
    }
    sendLine(format("PLAYER faststepsize %d", v));
    m_fastStepSize = v;
    m_fastStepDeferral.mark = 1;
    return true;
}

bool CZentrixControlSocket::setCameraMask(int32_t m)
{
    if (!playbackReady())
        return false;
    // Limits the mask to 24 cameras, so -1 for all of them becomes 0xFFFFFF and compares equal to
    // a mask spelled out in full.
    m &= kCameraMaskBits;
    if (m == m_playbackMask)
        return true;
    m_playbackMask = m;
    // Later servers get no mask command; there the value takes effect through the split
    // configuration of the next layout.
    if (m_session->serverVersion < 6)
        sendLine(format("PLAYER cmask %d", m));
    return true;
}

bool CZentrixControlSocket::setPanel(int32_t p)
{
    // The server's panel numbers: 8, 10 and 12 the plain ones; the fourth
    // with the encoder's labels, or without them where the server has none.
    constexpr int32_t kWirePanelPlain = 8;
    constexpr int32_t kWirePanelLabelled = 30;
    constexpr int32_t kWirePanelUnlabelled = 14;
    if (!playbackReady())
        return false;
    if (p == m_panel)
        return true;
    m_panel = p;
    int32_t value = p;
    // Servers that reported KestMk2 take the panel number unchanged. For the others it is
    // translated, and the encoder's labels are switched first where a streaming server above
    // version 3 has them.
    if (!m_kestMk2) {
        const bool labels = m_session->streaming && m_session->serverVersion > 3;
        switch (p) {
        case kPanelPlain0:
        case kPanelPlain1:
        case kPanelPlain2:
            if (labels)
                sendLine("encoder labels 0");
            value = kWirePanelPlain + 2 * p;
            break;
        case kPanelLabelled:
            if (labels)
                sendLine("encoder labels 1");
            value = labels ? kWirePanelLabelled : kWirePanelUnlabelled;
            break;
        default:
            value = 0;
            break;
        }
    }
    sendLine(format("PLAYER panel %d", value));
    return true;
}

bool CZentrixControlSocket::key(Key k, bool force)
{
    // Without a track only a forced stop is sent.
    if (m_trackId == -1 && !(k == kStop && force))
        return false;
    struct KeyLine {
        const char* line;
        int32_t polling; // -1: first, last and stop
    };
    // Indexed by Key, so the rows must keep the order of that enum. The number is the polling mode
    // keepAlive works with afterwards.
    static const KeyLine kLines[] = {
        {"PLAYER key pf", 2},  {"PLAYER key pr", 3},    {"PLAYER key fpf", 4},  {"PLAYER key fpr", 5},
        {"PLAYER key sf", 1},  {"PLAYER key sr", 1},    {"PLAYER key first", -1}, {"PLAYER key last", -1},
        {"PLAYER key stop", -1},
    };
    const KeyLine& entry = kLines[k];
    if (entry.polling >= 0) {
        m_pollingMode = entry.polling;
        return sendLine(entry.line);
    }
    const bool ok = sendLine(entry.line);
    // First, last and stop end at a fixed place, so the position is asked for at once and no
    // polling follows.
    m_newPosition = false;
    sendLine("PLAYER getpos");
    m_pollingMode = 0;
    return ok;
}

bool CZentrixControlSocket::keyClose()
{
    if (m_trackId == -1)
        return false;
    const bool ok = sendLine("PLAYER key close");
    // From here on the live functions, such as the mouse, are available again. The start
    // confirmation is cleared as well, so that one of the closed track is not taken for the next.
    m_trackId = -1;
    m_pollingMode = 0;
    m_startConfirmed = false;
    return ok;
}

bool CZentrixControlSocket::sendGopSize()
{
    int32_t size = 1;
    // A single picture uses the frame rate, which makes one key frame per second: 25 frames give a
    // group of 25. Split views use shorter groups, and grids not named here use 1 when no track is
    // open.
    if (m_splitPositions == 1)
        size = m_frameRate;
    else if (m_trackId != -1)
        size = 5;
    else if (m_splitPositions == 4)
        size = 4;
    else if (m_splitPositions == 9)
        size = 2;
    return sendLine(format("encoder gopsize %d\n", size));
}

bool CZentrixControlSocket::requestKeyFrames()
{
    if (m_session == nullptr || m_session->mirrorHighRate == 0)
        return sendLine("encoder randomaccess");
    // Stays set until endKeyFrames, and layout or camera changes then send a fitting group size
    // again. Without a high mirror rate a single key frame is requested instead.
    m_gopSizeMode = true;
    return sendGopSize();
}

bool CZentrixControlSocket::endKeyFrames()
{
    bool ok = true;
    // Sent only if a group size was set before; otherwise there is nothing to undo and the result
    // is true.
    if (m_gopSizeMode)
        ok = sendLine("encoder gopsize 0");
    m_gopSizeMode = false;
    return ok;
}

bool CZentrixControlSocket::sendTransparentData(int32_t port, const uint8_t* bytes, int32_t count)
{
    if (count < 0 || (count > 0 && bytes == nullptr))
        return false;
    // Ports count from 1 in the protocol and only the low byte is used. Port 0 with the bytes 0A
    // and FF gives "TX 1 0aff"; as hex digits the data cannot contain a line end. A count of 0
    // sends the head alone.
    std::string line = format("TX %d ", (port & 0xFF) + 1);
    line.reserve(line.size() + 2 * static_cast<size_t>(count));
    static const char kHex[] = "0123456789abcdef";
    for (int32_t i = 0; i < count; ++i) {
        line.push_back(kHex[bytes[i] >> 4]);
        line.push_back(kHex[bytes[i] & 15]);
    }
    return sendLine(line);
}

} // namespace ox
