/*
 * Runs a client session with a recorder: it logs the connection in and out, queues commands and
 * works through the answers. connect calls prepare, which ends the previous session first; after
 * that the owner has to call sendReceive again and again, since keep-alives, error reports and the
 * resolving of answers happen there. Traffic runs over m_socket until enterPooledMode hands the
 * connection to m_pooledSocket, and m_pooled tells the active... functions which of the two to
 * use. With kCompressedVersion, payloads are compressed before queueing and an answer is inflated
 * on first use. Outcomes reach the caller through the result list given to prepare.
 */
#include "lib_communication/recorder/KestCommunicator.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <thread>

#include <log4cxx/logger.h>

#include "core/data/ByteStream.h"
#include "core/text/Cp850.h"
#include "core/text/OptionParser.h"
#include "core/data/TimeStamp.h"
#include "core/log/Trace.h"
#include "core/text/TranslationTable.h"
#include "protocol/ParamList.h"
#include "protocol/SplitCommands.h"

namespace {
// Polls of the send queue at the end of a session before the end-of-session
// command, 5 ms apart.
constexpr int kDrainPolls = 41;
// Together 41 x 5 ms, so disconnect() can block its caller for a little over 200 ms in pauses
// alone.
constexpr int kDrainPauseMs = 5;

// Plain versions: the protocol level is the last row whose threshold is
// reached.
constexpr int32_t kLevelThresholds[] = {10100, 20000, 20030, 20050, 20060, 20070, 20080, 20090, 20100, 20104,
                                        30000, 30006, 30400, 30600, 30705, 30711, 30901, 31502, 31601, 31700};
}

// ---- version text ----

bool ParseKestVersion(const char* text, size_t length, KestVersion& out)
{
    out = KestVersion{};
    if (!text)
        return false;
    // The text ends at its NUL or at length, whichever comes first, so it need not be terminated.
    size_t end = 0;
    while (end < length && text[end] != '\0')
        ++end;
    size_t pos = 0;
    // "MPG" and at least one byte more (the NUL counts).
    if (length > 3 && end >= 3 && std::memcmp(text, "MPG", 3) == 0) {
        out.mpg = true;
        pos = 3;
    }
    // Numbers that are missing stay 0. "3.7.5" gives 30705 and level 14, while "3.7" gives 30700
    // and level 13, because row 14 of the table starts at 30705.
    int64_t numbers[3] = {0, 0, 0};
    int dots = 0;
    for (; pos < end; ++pos) {
        char ch = text[pos];
        if (ch == '.') {
            if (++dots > 2)
                return false;
            continue;
        }
        if (ch < '0' || ch > '9')
            return false;
        numbers[dots] = numbers[dots] * 10 + (ch - '0');
        // Tested after each digit, so a long run of digits is refused long before the 64-bit
        // number could overflow.
        if (numbers[dots] > 99999)
            return false;
    }
    if (out.mpg) {
        // MPG versions weigh their numbers by how many dots there are: "MPG1.5" is 105 and level
        // 20, "MPG1.0.24" is 10024 and level 22. With no dot the value stays 100. Their levels
        // begin at 20, above the last row of the plain table, so a range test such as 15 to 19
        // leaves them out.
        int64_t v = 100;
        if (dots == 1)
            v = numbers[0] * 100 + numbers[1];
        else if (dots == 2)
            v = numbers[0] * 10000 + numbers[1] * 100 + numbers[2];
        if (v > std::numeric_limits<int32_t>::max())
            return false;
        out.value = static_cast<int32_t>(v);
        out.level = v <= 10020 ? 20 : v <= 10023 ? 21 : v == 10024 ? 22 : 23;
        return true;
    }
    int64_t v = numbers[0] * 10000 + numbers[1] * 100 + numbers[2];
    if (v > std::numeric_limits<int32_t>::max())
        return false;
    out.value = static_cast<int32_t>(v);
    // The level is the row index, so the table must stay in ascending order and a row put in the
    // middle shifts the levels after it. A value below the first row, such as 10000, keeps level
    // -1 and still counts as parsed.
    out.level = -1;
    for (int level = 0; level < static_cast<int>(std::size(kLevelThresholds)); ++level)
        if (kLevelThresholds[level] <= v)
            out.level = level;
    return true;
}

// ---- construction and reset ----

CKestCommunicator::CKestCommunicator()
{
    m_logger = log4cxx::Logger::getLogger("kestcommunicator");
    m_protocolVersion = kPlainVersion;
    m_child.reset();
    m_isChild = false;
    m_pooled = false;
    reset();
}

CKestCommunicator::~CKestCommunicator()
{
    disconnect();
}

void CKestCommunicator::setName(const char* name)
{
    m_name = name ? name : "";
    m_socket.setName(m_name.c_str());
}

void CKestCommunicator::setClock(SecondsClock clock)
{
    m_clock = std::move(clock);
    // Both stamps are taken anew from the new clock. It may count from another origin, and a
    // difference between two clocks could look like a long silence and set off a keep-alive.
    m_lastReceiveSeconds = nowSeconds();
    m_lastKeepAliveSeconds = m_lastReceiveSeconds;
}

int64_t CKestCommunicator::nowSeconds() const
{
    return m_clock ? m_clock() : static_cast<int64_t>(std::time(nullptr));
}

void CKestCommunicator::reset()
{
    // Brings the session fields back to their defaults. disconnect() calls this at its very end,
    // because its earlier steps still read the protocol level and the stream and restore flags
    // cleared here.
    m_pendingAnswers = 0;
    m_timeoutSeconds = kDefaultTimeoutSeconds;
    m_keepAliveSeconds = kDefaultKeepAliveSeconds;
    m_currentTrack = -1;
    m_openedTrackId = -1;
    m_streamExtension = m_streamExtension20 = m_fastSearch = m_busy = false;
    m_trackStream = m_com11Reply = m_trackSelected = m_linkFlag = m_liveOption = false;
    std::fill(std::begin(m_cameraStreamValues), std::end(m_cameraStreamValues), 0u);
    m_recorderFirstMs = m_recorderLastMs = 0;
    m_fastSearchSpeed = 0;
    m_currentPosition = 0;
    m_lastStreamTimeMs = NowMs();
    m_requestMask = kDefaultRequestMask;
    std::fill(std::begin(m_channelFlags), std::end(m_channelFlags), uint8_t{0});
    m_dualState = DualStart;
    m_channelKind = 513;
    m_pendingCommand = -1;
    m_remoteVideoPort = -1;
    m_remoteAudioPort = -1;
    m_localVideoPort = 18000;
    m_localAudioPort = 18002;
    m_dualSelector = -1;
    COptionParser& options = COptionParser::instance();
    if (options.hasOption("UseDualEncoder")) {
        // The option counts from 1 and the selector from 0: "1" gives 0 and "2" gives 1. "0" or
        // text that is no number gives -1, and a value out of range, such as "3", leaves the -1
        // set above.
        int selector = std::atoi(options.value("UseDualEncoder").c_str()) - 1;
        if (selector >= -1 && selector <= 1)
            m_dualSelector = selector;
    }
    m_user1.clear();
    m_user2.clear();
    m_password1.clear();
    m_password2.clear();
    m_localAddress.clear();
    m_pooledLocalAddress = 0;
    m_protocolLevel = 0;
    m_unitMode = 0;
    m_sessionParameter = 0;
    std::fill(std::begin(m_optionRestore), std::end(m_optionRestore), false);
    m_sequencerChanged = false;
    m_sequencerEntry = 0;
    m_com15StopRequested = false;
    m_progress = TransferProgress{};
    m_answerInflated = m_answerInflateFailed = false;
    m_resends = 0;
    m_connectionFault = 0;
    m_lastByteCount = 0;
    m_lastReceiveSeconds = nowSeconds();
    m_lastKeepAliveSeconds = m_lastReceiveSeconds;
    resetState();
}

// ---- session ----

bool CKestCommunicator::connect(const char* host, const char* user1, const char* password1, const char* user2,
                                const char* password2, CValueList* results, int32_t unitMode)
{
    if (!prepare(user1, password1, user2, password2, results, unitMode))
        return false;
    // If either step fails, the error is reported and the compressor that prepare() may have
    // started is ended again.
    if (!m_socket.createTcp() || !m_socket.connect(host, m_port)) {
        if (m_logger->isInfoEnabled())
            LOG4CXX_INFO(m_logger, "connect - cannot connect to " << (host ? host : "") << ":" << m_port
                                                                  << ", error " << m_socket.getLastError());
        errorText();
        m_socket.close(true);
        m_compressor.end();
        return false;
    }
    addStatus(14);
    return true;
}

bool CKestCommunicator::prepare(const char* user1, const char* password1, const char* user2, const char* password2,
                                CValueList* results, int32_t unitMode)
{
    // Has to come first: disconnect() ends in reset(), which would wipe the unit mode, users and
    // passwords stored below.
    disconnect();
    m_unitMode = unitMode;
    if (m_protocolVersion == kCompressedVersion && !m_compressor.start())
        return false;
    if (m_pooled)
        m_pooledSocket.resetState();
    else
        m_socket.resetState();
    // Each session begins on the own socket. The flag is cleared only after the reset above, which
    // needs its old value to pick the connection.
    m_pooled = false;

    // Stored after disconnect(), so results that arise while the old session ends still go to the
    // old list. The list is not copied: it must stay alive as long as this object can add results.
    m_resultList = results;
    // The recorder reads its DOS code page; the fields hold 1023 bytes.
    auto field = [](const char* text) { return ox::utf8ToCp850Cut(text ? text : "", kMaxTextLength); };
    m_user1 = field(user1);
    m_password1 = field(password1);
    m_user2 = field(user2);
    m_password2 = field(password2);

    m_lastByteCount = 0;
    m_lastReceiveSeconds = nowSeconds();
    m_lastKeepAliveSeconds = m_lastReceiveSeconds;
    return true;
}

void CKestCommunicator::disconnect()
{
    // The steps run from the inside out: child, streams, changed recorder settings, queued data,
    // end-of-session command, sockets, own state. With no session open, the flags are as reset()
    // left them and the sending steps are skipped.
    endChild();

    bool connecting = !m_pooled && m_socket.isConnecting();
    // While the own socket is still connecting, no stop command is sent for a stream.
    if (!connecting && m_streamExtension && m_trackStream) {
        // Levels 12 to 19 end the stream by switching the live stream, and only if a track is
        // selected. Other levels, the MPG ones included, first stop a running fast search and then
        // send command 5/2.
        if (m_protocolLevel >= 12 && m_protocolLevel <= 19) {
            if (m_trackSelected) {
                switchLiveStream(4, 0, 1, 0);
                m_trackSelected = false;
                m_linkFlag = false;
            }
        } else {
            if (m_fastSearch) {
                CPlaybackRequest stop;
                stop.kind = 0;
                playbackCommand(stop);
            }
            sendCommand(5, 2, 0, 0, nullptr, 0);
        }
        m_fastSearch = false;
        m_streamExtension = false;
    }

    // Writes the kept sequencer text back, but only if this session changed it.
    if (m_sequencerChanged) {
        setSequencerSection(0, m_sequencerText.c_str(), 0);
        m_sequencerChanged = false;
    }

    if (m_protocolLevel >= 15 && m_protocolLevel <= 19) {
        // Queues one control frame that puts an option back, using the session's control mode and
        // address. Nothing goes out yet; the drain loop below does the sending, so these calls
        // must stay ahead of it.
        auto restore = [this](int32_t option, int32_t value, uint16_t p1, uint16_t p2 = 0, uint16_t p3 = 0) {
            CControlFrameRequest frame;
            frame.letterCode = option;
            frame.mode = m_controlMode;
            frame.busAddress = m_controlAddress;
            frame.value = value;
            frame.p1 = p1;
            frame.p2 = p2;
            frame.p3 = p3;
            sendControlFrame(frame, nullptr, 0);
        };
        // Entry 1 depends on entry 2: with both set the value is 300 instead of 50. The flags must
        // therefore be cleared together after the last restore, not one by one.
        if (m_optionRestore[1])
            restore(moxial::eCmdPanTiltZoom, m_optionRestore[2] ? 300 : 50, 0, 0, 1);
        if (m_optionRestore[2])
            restore(moxial::eCmdCameraAddress, 50, 120);
        if (m_optionRestore[3])
            restore(moxial::eCmdUtcValue, 50, 7);
        if (m_optionRestore[4]) {
            restore(moxial::eCmdDigitalZoomStep1, 100, 2);
            restore(moxial::eCmdDigitalZoom, 50, 0);
        }
        if (m_optionRestore[5])
            sendT16Key('C');
        std::fill(std::begin(m_optionRestore), std::end(m_optionRestore), false);
    }

    if (m_pendingCommand != -1) {
        sendT4Com13(1, static_cast<uint32_t>(m_pendingCommand), false);
        m_pendingCommand = -1;
    }

    if (activeIsConnected()) {
        // Let what is queued go out, and its answers come in, for a moment.
        for (int i = 0; i < kDrainPolls; ++i) {
            CCommandSendQueue& queue = activeSendQueue();
            // An empty queue ends the wait only while m_trackStream is off. With it on, polling
            // goes on for up to all the rounds.
            if (queue.buffer().length() == 0 && !m_trackStream)
                break;
            if (m_pooled) {
                m_pooledSocket.send();
                m_pooledSocket.receive();
            } else {
                // sendReceive() moves bytes itself only for the pooled socket, so the own socket's
                // send and receive handlers are called by hand here.
                if (m_socket.hasSendData())
                    m_socket.onSend(0);
                if (m_socket.IsSocketValid() && m_socket.wantsReceive())
                    m_socket.onReceive(0);
            }
            if (!sendReceive())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(kDrainPauseMs));
        }
        // Asked again, because sendReceive() disconnects both sockets when it finds an error
        // during the drain.
        if (activeIsConnected()) {
            sendEndOfSession();
            if (m_pooled) {
                if (m_pooledSocket.hasSendData())
                    m_pooledSocket.send();
            } else if (m_socket.hasSendData()) {
                m_socket.onSend(0);
            }
        }
    }

    m_subSession.reset();
    m_socket.disconnect();
    m_pooledSocket.disconnect();
    // m_pooled still names the connection this session used, so its state is the one reset.
    if (m_pooled)
        m_pooledSocket.resetState();
    else
        m_socket.resetState();
    m_deviceInfo.Clear();
    m_streamList.removeAll();
    m_compressor.end();
    resetState();
    reset();
}

// ---- sending ----

uint8_t* CKestCommunicator::queueOnActive(const CMoxialCommand& header, uint32_t tag, const void* payload, int length,
                                          int extra, bool noWait)
{
    if (m_pooled)
        return m_pooledSocket.queueCommand(header, tag, payload, length, extra, noWait);
    return m_socket.queueCommand(header, tag, payload, length, extra, noWait);
}

bool CKestCommunicator::sendCommand(uint32_t target, uint32_t com, uint32_t lParam, uint32_t ident,
                                    const void* payload, size_t length, uint32_t tag)
{
    // A null payload forces the length to 0, so the header cannot announce bytes that do not
    // follow.
    if (!payload)
        length = 0;
    const void* data = payload;
    if (m_protocolVersion == kCompressedVersion && length > 0) {
        // A payload that cannot be compressed is not sent, and not reported.
        if (!m_compressor.compress(payload, length))
            return false;
        data = m_compressor.compressedData();
        length = m_compressor.compressedLength();
    }
    // The limit applies to the bytes that would be sent, so after compression. The header is built
    // later for the same reason: its length field must hold the compressed size.
    if (length > kMaxAnswerLength)
        return errorText();
    CMoxialCommand header;
    header.set(target, com, ident, lParam, static_cast<uint32_t>(length));
    if (!queueOnActive(header, tag, data, static_cast<int>(length), 0, false))
        return errorText();
    return true;
}

bool CKestCommunicator::sendList(uint32_t target, uint32_t com, uint32_t lParam, uint32_t ident,
                                 const CParamListWriter& list, uint32_t tag)
{
    return sendCommand(target, com, lParam, ident, list.getData(), list.getLength(), tag);
}

uint8_t* CKestCommunicator::queueHeader(CMoxialCommand& header, uint32_t tag, const void* payload, size_t length,
                                        int extra, bool noWait)
{
    // Differs from sendCommand() in that the caller brings a finished header. The length in it is
    // corrected only after compression; for an uncompressed payload the caller must have set it.
    // Failures return null and add no error text.
    if (!payload)
        length = 0;
    const void* data = payload;
    if (m_protocolVersion == kCompressedVersion && length > 0) {
        if (!m_compressor.compress(payload, length))
            return nullptr;
        data = m_compressor.compressedData();
        length = m_compressor.compressedLength();
        header.setDataLen(static_cast<uint32_t>(length));
    }
    if (length > kMaxAnswerLength || extra < 0)
        return nullptr;
    return queueOnActive(header, tag, data, static_cast<int>(length), extra, noWait);
}

// ---- receiving ----

bool CKestCommunicator::inflateAnswer()
{
    // Decompresses once per answer and remembers the outcome, so repeated payload calls cost
    // nothing and a failure is traced once. sendReceive() clears both flags for the next answer,
    // and activeExtendAnswer() does so when the answer grows.
    if (!m_answerInflated) {
        m_answerInflated = true;
        const CMoxialCommand* header = activeAnswerHeader();
        const uint8_t* data = activeAnswerData();
        m_answerInflateFailed =
            !header || !data || !m_compressor.decompress(data, header->getDataLen(), kMaxAnswerLength);
        if (m_answerInflateFailed)
            Trace("ERROR: SCompressor_decompress\n");
    }
    return !m_answerInflateFailed;
}

const uint8_t* CKestCommunicator::answerPayload(size_t& length)
{
    // The length is set to 0 up front, so a caller sees 0 for an empty answer and for one that
    // fails to inflate. With the compressed version the result points into the compressor's output
    // and the length is the inflated one.
    length = 0;
    const CMoxialCommand* header = activeAnswerHeader();
    if (!header || header->getDataLen() == 0)
        return nullptr;
    if (m_protocolVersion == kCompressedVersion) {
        if (!inflateAnswer())
            return nullptr;
        length = m_compressor.decompressedLength();
        return m_compressor.decompressedData();
    }
    const uint8_t* data = activeAnswerData();
    if (data)
        length = header->getDataLen();
    return data;
}

const uint8_t* CKestCommunicator::listPayload(size_t& length)
{
    // An item of tag 0 and length 0 ends a list walk before its first item.
    static constexpr uint8_t kRefusedList[5] = {0, 0, 0, 0, 0};
    const uint8_t* payload = answerPayload(length);
    // Tells a failed inflation from an answer that is simply empty. The empty one stays null,
    // while the failed one yields a list that ends at once, so the walk finds no items.
    if (!payload && m_answerInflated && m_answerInflateFailed) {
        length = sizeof kRefusedList;
        return kRefusedList;
    }
    return payload;
}

// Gives the bytes as they arrived, without inflating them even in the compressed version; the
// length is the one in the header.
const uint8_t* CKestCommunicator::rawAnswerPayload(size_t& length)
{
    length = 0;
    const CMoxialCommand* header = activeAnswerHeader();
    if (!header || header->getDataLen() == 0)
        return nullptr;
    const uint8_t* data = activeAnswerData();
    if (data)
        length = header->getDataLen();
    return data;
}

size_t CKestCommunicator::answerPayloadLength()
{
    size_t length = 0;
    // In the compressed version this inflates the answer, and a failure shows up as length 0.
    answerPayload(length);
    return length;
}

// ---- the active connection ----

CCommandSendQueue& CKestCommunicator::activeSendQueue()
{
    return m_pooled ? *m_pooledSocket.getSendBlock() : m_socket.sendQueue();
}

bool CKestCommunicator::activeHasCompleteAnswer()
{
    return m_pooled ? m_pooledSocket.hasCompleteAnswer() : m_socket.hasCompleteAnswer();
}

const CMoxialCommand* CKestCommunicator::activeAnswerHeader() const
{
    return m_pooled ? m_pooledSocket.answerHeader() : m_socket.answerHeader();
}

const uint8_t* CKestCommunicator::activeAnswerData()
{
    return m_pooled ? m_pooledSocket.answerData() : m_socket.answerData();
}

bool CKestCommunicator::activeExtendAnswer(int n)
{
    // The payload is about to grow, so an earlier inflation no longer counts. m_answerExtended
    // tells sendReceive() to leave the answer in place instead of removing it.
    m_answerInflated = m_answerInflateFailed = false;
    m_answerExtended = m_pooled ? m_pooledSocket.extendAnswer(n) : m_socket.extendAnswer(n);
    return m_answerExtended;
}

void CKestCommunicator::activeRewindSendQueue()
{
    if (m_pooled)
        m_pooledSocket.rewindSendQueue();
    else
        m_socket.rewindSendQueue();
}

void CKestCommunicator::activeDelaySending(int ms)
{
    if (m_pooled)
        m_pooledSocket.delaySending(ms);
    else
        m_socket.delaySending(ms);
}

void CKestCommunicator::setBackupPause(bool paused)
{
    if (m_pooled)
        m_pooledSocket.setSendPaused(paused);
    else
        m_socket.setSendPaused(paused);
}

int32_t CKestCommunicator::activeLastError() const
{
    return m_pooled ? m_pooledSocket.getLastError() : m_socket.getLastError();
}

uint64_t CKestCommunicator::activeByteCount() const
{
    return m_pooled ? m_pooledSocket.getByteCount() : m_socket.getByteCount();
}

bool CKestCommunicator::activeIsConnected() const
{
    if (m_pooled)
        return m_pooledSocket.getSocketState() == CBaseSocket::StateConnected;
    return m_socket.socketState() == CBaseSocket::StateConnected;
}

void CKestCommunicator::activeStampSendTime()
{
    if (m_pooled)
        m_pooledSocket.stampTime(false);
    else
        m_socket.stampTime(false);
}

void CKestCommunicator::failActiveConnection(int32_t error)
{
    // The pooled socket is not closed here. The fault is only stored, and the next sendReceive()
    // reports it and disconnects.
    if (m_pooled) {
        m_connectionFault = error;
        return;
    }
    // Closes the socket; the error stays for the next poll step.
    m_socket.onError(error);
}

void CKestCommunicator::noteReceived()
{
    uint64_t count = activeByteCount();
    // Any change of the byte count counts as a sign of life, and the time is that of this check,
    // not of the arrival itself.
    if (count != m_lastByteCount) {
        m_lastByteCount = count;
        m_lastReceiveSeconds = nowSeconds();
    }
}

int64_t CKestCommunicator::secondsSinceReceive() const
{
    return nowSeconds() - m_lastReceiveSeconds;
}

void CKestCommunicator::enterPooledMode(int32_t version)
{
    // The stream channels announce this address once the pool has the socket.
    m_pooledLocalAddress = m_socket.localAddress();
    m_pooledSocket.handOver(m_socket, version);
    if (m_socket.IsSocketValid()) {
        // No pool slot took the socket: the own connection carries on (the
        // usual case, traced).
        Trace("enterPooledMode - no pool slot, the own connection stays in use\n");
        return;
    }
    m_pooled = true;
    // The two sockets count bytes separately. Taking over the pool's count keeps noteReceived()
    // from mistaking the switch itself for received data.
    m_lastByteCount = m_pooledSocket.getByteCount();
}

// ---- the poll step ----

void CKestCommunicator::carryOverToPool()
{
    // What the recorder sent behind the hand-over answer was read by the own
    // socket already; it is the start of the pooled connection's stream.
    const CByteBuffer& rest = m_socket.bufferedBytes();
    // Runs after removeCommandData() has taken the hand-over answer off the buffer; called
    // earlier, it would pass that answer on a second time.
    if (rest.length() > 0 && !m_pooledSocket.carryOver(rest.data(), rest.length())) {
        if (m_logger->isErrorEnabled())
            LOG4CXX_ERROR(m_logger, "carryOverToPool - " << rest.length() << " bytes cannot be kept");
        failActiveConnection(WSAENOBUFS);
    }
    // Must follow carryOver(), because rest refers to the socket's own buffer.
    m_socket.dropBuffered();
}

// One poll step, in this order: child, keep-alive, error check, transfer progress, pooled traffic,
// complete answers. It returns false after a connection error or when an answer could not be
// resolved; in the second case the answers behind it are still worked through.
bool CKestCommunicator::sendReceive()
{
    bool result = true;
    bool connecting = !m_pooled && m_socket.isConnecting();
    if (m_child)
        m_child->sendReceive();
    // Done before the silence check, so bytes that came in since the last poll hold back a
    // keep-alive.
    noteReceived();

    if (!connecting && secondsSinceReceive() > m_keepAliveSeconds) {
        CCommandSendQueue& queue = activeSendQueue();
        // A keep-alive is queued only on an empty, ready queue. Otherwise a command is still
        // outstanding, and the branch below waits for half the session time-out before it ends
        // that unit.
        if (queue.buffer().length() == 0 && queue.isReady()) {
            // Paced by the last keep-alive too, so a recorder that stays
            // silent gets one per keep-alive time, not one per poll.
            if (nowSeconds() - m_lastKeepAliveSeconds > m_keepAliveSeconds) {
                bool sent = m_protocolLevel >= 2 ? sendCommand(1, 6, 0, 12, nullptr, 0) : requestDateTime(12);
                if (!sent)
                    return false;
                activeStampSendTime();
                m_lastKeepAliveSeconds = nowSeconds();
            }
        } else if (secondsSinceReceive() > m_timeoutSeconds / 2) {
            // The recorder did not answer for half the session time-out.
            queue.finishUnit();
            activeStampSendTime();
            m_lastKeepAliveSeconds = nowSeconds();
        }
    }

    int32_t error = activeLastError();
    if (error != 0 || m_connectionFault != 0) {
        // The socket's own error takes precedence; a fault stored by failActiveConnection() counts
        // only when there is none.
        if (error == 0)
            error = m_connectionFault;
        if (m_logger->isInfoEnabled())
            LOG4CXX_INFO(m_logger, "sendReceive - " << Translate("Socket Error Code: ") << error);
        // A stored fault is not known to the socket, so it is added to the results directly
        // instead of through errorText().
        if (m_connectionFault != 0 && activeLastError() == 0)
            addConnectionError(m_resultList, COxlenSocket::ConnOtherError, m_connectionFault);
        else
            errorText();
        m_socket.disconnect();
        m_pooledSocket.disconnect();
        m_connectionFault = 0;
        return false;
    }

    transferProgressStep();
    if (m_pooled) {
        m_pooledSocket.send();
        m_pooledSocket.receive();
        // Counted again, so data read just now is stamped in this step and not only in the next.
        noteReceived();
    }

    while (activeHasCompleteAnswer()) {
        // Remembered before resolving, because the resolver may switch m_pooled while the answer
        // still lies in the own socket.
        bool pooled = m_pooled;
        m_answerInflated = m_answerInflateFailed = false;
        m_answerExtended = false;
        if (!resolveAnswer())
            result = false;
        // An answer the resolver extended stays until its rest is in; when
        // the rest has already arrived it is resolved again at once.
        if (m_answerExtended) {
            // Without this exit, an answer that stays complete on a failed connection could be
            // resolved over and over.
            if (m_connectionFault != 0 || activeLastError() != 0)
                break;
            continue;
        }
        // The answer stays on the connection it came on, also when the
        // resolver switched to the pooled one.
        if (pooled) {
            // Asked again before removing, since the answer may be gone once the resolver has run.
            if (m_pooledSocket.hasCompleteAnswer())
                m_pooledSocket.removeCommandData();
        } else if (m_socket.hasCompleteAnswer()) {
            if (m_logger->isDebugEnabled())
                LOG4CXX_DEBUG(m_logger, "sendReceive - call COxlenSocket::removeCommandData");
            m_socket.removeCommandData();
            // True here only if the switch to the pool happened while this answer was being
            // resolved, so the carry-over runs once per switch.
            if (m_pooled)
                carryOverToPool();
        }
        if (m_connectionFault != 0 || activeLastError() != 0)
            break;  // the next poll step reports it
    }
    return result;
}

// ---- results ----

void CKestCommunicator::addResult(int32_t type, int32_t id, const void* data, size_t length)
{
    // Without a list the result is dropped. Null data forces the length to 0, whatever length was
    // passed.
    if (m_resultList)
        m_resultList->add(type, id, data ? static_cast<int32_t>(length) : 0, data);
}

void CKestCommunicator::addResultU32(int32_t type, int32_t id, uint32_t value)
{
    uint8_t bytes[4];
    ox::ByteWriter(bytes, sizeof bytes).u32(value);
    addResult(type, id, bytes, sizeof bytes);
}

void CKestCommunicator::addStatus(int32_t code)
{
    // Status entries have type 0 and carry their code in the id, which sets them apart from
    // results of other types.
    addResult(0, code);
}

void CKestCommunicator::addStatusValue(int32_t code, uint32_t value)
{
    addResultU32(0, code, value);
}

void CKestCommunicator::addStatusWithHeader(int32_t code, const CMoxialCommand& header)
{
    // The answer header as a 24-byte record: a reference word (0), the six
    // fields, the checksum and two bytes of padding.
    uint8_t record[24] = {};
    // The fields add up to 4 + 4 x 2 + 4 + 4 + 2 + 2 = 24 bytes and fill the record exactly, so
    // another field needs a larger array.
    ox::ByteWriter out(record, sizeof record);
    out.u32(0);
    out.u16(header.getTarget());
    out.u16(header.getCom());
    out.u16(header.getIdent());
    out.u16(header.getAck());
    out.u32(header.getLParam());
    out.u32(header.getDataLen());
    out.u16(header.getChecksum());
    out.u16(0);
    addResult(0, code, record, sizeof record);
}

void CKestCommunicator::resetDeviceSettings()
{
    // Sets just these three values, whereas disconnect() clears the whole device information.
    m_deviceInfo.SetQuotaValue(2);
    m_deviceInfo.SetNtscFlag(0);
    m_deviceInfo.SetLiveFlags(0);
}
