// Live stream start and stop, track selection, the camera search-track
// stream, and the stream channels of dual-encoder recorders.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include <log4cxx/logger.h>

#include "core/data/ByteStream.h"
#include "core/services/EventLogHook.h"
#include "core/text/TranslationTable.h"
#include "lib_communication/recorder/KestCommunicator.h"
#include "lib_communication/recorder/KestPairs.h"
#include "lib_communication/net/SocketContainer.h"
#include "protocol/ParamList.h"

namespace {
using kest::addLongPair;
using kest::addShortPair;
using kest::addTextPair;
constexpr uint16_t kTagFlags = 2054;
// A port already in use is retried 128 higher. Video ports start at 18000 + 4 * portIndex, so
// index 0 tries 18000, 18128, 18256; its second choice is also the first choice of index 32.
constexpr int kPortStep = 128;
// Highest port tried. One more step would give 65534, so a candidate within this limit fits the 16
// bits it is cast to.
constexpr int kLastPort = 65406;
constexpr int32_t kStatusNoChild = 26;
constexpr int32_t kStatusUnknownTrack = 58;
constexpr int32_t kStatusTrackStateList = 4;
constexpr int32_t kStatusNoPort = 66;
}  // namespace

// Start and stop share this request and both pass 1 as value32; they differ in value, which is the
// camera's track type for a start and 0 for a stop. The running mark is set before the list is
// built, so it also stands when building or sending fails. The index is cut to its low byte.
bool CKestCommunicator::sendCom15(uint32_t tag, uint8_t value, uint32_t index, uint32_t value32)
{
    m_com15Running = true;
    CParamListWriter list;
    list.reset();
    bool built = list.addU8(2021, value) && list.addU8(2041, m_com15Option) &&
                 list.addU8(2011, static_cast<uint8_t>(index)) && list.addU32(2024, value32);
    if (!built)
        return errorText();
    return sendList(2, 15, 0, 0, list, tag);
}

// The stop request makes a later startLive return true for such a camera without sending a new
// start.
bool CKestCommunicator::endCom15()
{
    m_com15StopRequested = true;
    bool sent = sendCom15(0, 0, 0, 1);
    // Has to follow the send, because sendCom15 sets the mark itself.
    m_com15Running = false;
    return sent;
}

// Opens a second communicator to the address held in the camera entry. It writes into the same
// result list as this one. True means that connecting was begun, not that the session is ready;
// startLive tests that on later calls.
bool CKestCommunicator::startChild(const CCameraEntry& camera)
{
    // The child's socket is served with the own one, by the container the
    // owner registered the own socket with.
    CSocketContainer* container = m_socket.getOwner();
    if (!container) {
        if (m_logger->isInfoEnabled())
            LOG4CXX_INFO(m_logger, "startChild - the own socket has no container");
        return false;
    }
    try {
        m_child = std::make_unique<CKestCommunicator>();
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Keeps the child from starting a child of its own when startLive is forwarded to it.
    m_child->m_isChild = true;
    m_child->setName(m_name.c_str());
    m_child->setPort(m_port);
    if (m_clock)
        m_child->setClock(m_clock);
    // The socket is registered before connect, so a failed connect goes through endChild, which
    // takes it out of the container again.
    container->AddSocket(m_child->mainSocket());
    if (!m_child->connect(camera.GetText().c_str(), "", camera.GetText2().c_str(), "", "", m_resultList, 3)) {
        if (m_logger->isInfoEnabled())
            LOG4CXX_INFO(m_logger, "startChild - cannot connect to camera " << camera.GetNumber() << " at '"
                                                                            << camera.GetText() << "'");
        endChild();
        return false;
    }
    return true;
}

// Does nothing without a child. The socket belongs to the child, so it must leave the container
// before the child is destroyed; otherwise the container would keep a dangling pointer.
void CKestCommunicator::endChild()
{
    if (!m_child)
        return;
    m_child->disconnect();
    COxlenSocket* socket = m_child->mainSocket();
    if (CSocketContainer* container = socket->getOwner())
        container->RemoveSocket(socket);
    m_child.reset();
}

// The address is in network byte order, as both users store it in s_addr unchanged. It is the
// address announced to the recorder and the one findFreePort binds to.
uint32_t CKestCommunicator::activeLocalAddress() const
{
    return m_pooled ? m_pooledLocalAddress : m_socket.localAddress();
}

// Made to be called repeatedly. False means failure but also "not ready yet", while a child
// connects or the stream channels are negotiated. Levels up to 19 use a child, the Com 15 request
// or one packed command; levels 20 and 21 use plain commands; from 22 on, m_dualState picks the
// next step.
bool CKestCommunicator::startLive(uint32_t tag, int camera, int quality, bool exclusive, int second, bool sixth,
                                  int portIndex, bool audio, bool restart)
{
    // Keeps the value within the three bits it gets in the packed parameter; a negative one would
    // otherwise spill into the upper flags.
    quality = std::clamp(quality, 0, 4);
    m_com15Running = false;
    // A restart drops the channel state and goes on with camera 0, whatever number the caller
    // passed.
    if (m_protocolLevel >= 22 && m_dualState > DualOff && restart) {
        m_dualState = DualOff;
        camera = 0;
    }

    if (m_protocolLevel <= 19) {
        if (!m_child && !m_isChild && stateRecord()->GetH264Flag()) {
            CCameraEntry* entry = stateRecord()->GetCamera(camera);
            if (entry && (entry->GetFlags() & 2)) {
                // A camera with its own encoder streams on a connection of its own.
                if (!startChild(*entry)) {
                    addStatus(kStatusNoChild);
                    return false;
                }
                // Tells stopLive that the stream is the child's, so that the stop is forwarded
                // before the child is ended.
                m_dualState = DualChild;
            } else if (entry && entry->IsTypeUsable()) {
                if (m_com15StopRequested)
                    return true;
                return sendCom15(tag, static_cast<uint8_t>(entry->GetSTrackType()), static_cast<uint32_t>(camera),
                                 1);
            }
        }
        if (m_child) {
            if (!m_child->mainSocket()->IsSocketValid()) {
                // The camera refused or dropped the connection.
                addStatus(kStatusNoChild);
                endChild();
                m_dualState = DualStart;
                return false;
            }
            // The connection is still being set up; the caller has to try again.
            if (!m_child->isSessionReady())
                return false;
            // A selector of 0 or more is sent by openStreamChannel as a one-based number, here 1.
            m_child->m_dualSelector = 0;
            return m_child->startLive(tag, camera, quality, exclusive, second, sixth, portIndex, audio, restart);
        }
        // Bits 0-7 hold the camera, 8-15 the second value (a negative one becomes 0), 16-18 the
        // quality, bit 30 sixth and bit 31 exclusive. Camera 5, second 2, quality 3, exclusive
        // gives 0x80030205.
        uint32_t lParam = (static_cast<uint32_t>(camera) & 0xFF) |
                          ((static_cast<uint32_t>(std::max(second, 0)) & 0xFF) << 8) |
                          (static_cast<uint32_t>(quality) << 16) | (sixth ? 0x40000000u : 0u) |
                          (exclusive ? 0x80000000u : 0u);
        if (exclusive)
            m_busy = true;
        return sendCommand(2, 9, lParam, quality > 3 ? 13 : 0, nullptr, 0, tag);
    }

    // The camera list goes out only if the command before it was sent. A state below DualStart
    // takes this path at level 22 and above too; a successful stopLive then moves it to DualStart,
    // and the next start negotiates channels.
    if (m_protocolLevel < 22 || m_dualState < DualStart) {
        CParamListWriter empty;
        empty.reset();
        return sendCommand(2, 20, 0xFFFFFFFFu, 0, nullptr, 0) &&
               sendList(2, 9, static_cast<uint32_t>(camera), 0, empty, tag);
    }

    switch (m_dualState) {
    case DualStart: {
        // Video and audio ports lie two apart: portIndex 3 gives 18012 and 18014. An audio port of
        // 0 means no sound is wanted.
        m_localVideoPort = portIndex * 4 + 18000;
        m_localAudioPort = audio ? portIndex * 4 + 18002 : 0;
        if (m_localAddress.empty()) {
            char text[INET_ADDRSTRLEN] = {};
            in_addr a{};
            a.s_addr = activeLocalAddress();
            inet_ntop(AF_INET, &a, text, sizeof text);
            m_localAddress = text;
        }
        CParamListWriter list;
        list.reset();
        if (!addLongPair(list, 1, 0))
            return errorText();
        if (!sendList(200, 1, 0, 0, list))
            return false;
        // Reached only when the request was sent, so a failed send is repeated by the next call.
        m_dualState = DualListRequested;
        return false;
    }
    case DualListRequested:
    case DualStopped:
        return false;
    case DualListReceived:
    case DualChannelsRequested:
        // Channels are opened once, while no remote port is known. If opening fails, the state
        // stays at DualListReceived and the next call tries again; after success, calls just wait.
        if (m_remoteVideoPort == -1 && m_dualState == DualListReceived) {
            int port = findFreePort(m_localVideoPort);
            if (port < 0) {
                // No local port left to receive on.
                addStatus(kStatusNoPort);
                return false;
            }
            m_localVideoPort = port;
            if (!openStreamChannel(m_channelKind, m_localVideoPort))
                return false;
            if (m_remoteAudioPort == -1 && m_localAudioPort > 0) {
                int audioPort = findFreePort(m_localAudioPort);
                if (audioPort < 0) {
                    // Without a port for it the sound is given up.
                    m_localAudioPort = 0;
                } else {
                    m_localAudioPort = audioPort;
                    if (!openStreamChannel(515, m_localAudioPort))
                        return false;
                }
            }
            m_dualState = DualChannelsRequested;
        }
        return false;
    case DualChannelsKnown: {
        // Com 6 goes to each known channel before Com 4 starts any. Parameter 27 goes with the
        // audio port and 28 with the video port, as in openStreamChannel and stopLive.
        if (m_remoteAudioPort != -1 && !sendCommand(200, 6, static_cast<uint32_t>(m_remoteAudioPort), 27, nullptr, 0))
            return false;
        if (!sendCommand(200, 6, static_cast<uint32_t>(m_remoteVideoPort), 28, nullptr, 0))
            return false;
        // Set ahead of the start lists, so a further call does not send this sequence twice.
        m_dualState = DualStarting;
        CParamListWriter list;
        list.reset();
        if (!addLongPair(list, 1, 1))
            return errorText();
        if (!sendList(200, 4, static_cast<uint32_t>(m_remoteVideoPort), 28, list))
            return false;
        if (m_remoteAudioPort != -1 && !sendList(200, 4, static_cast<uint32_t>(m_remoteAudioPort), 27, list))
            return false;
        return false;
    }
    default:
        // DualStarting itself still reports false; the states after it count as started.
        return m_dualState > DualStarting;
    }
}

// Undoes whichever way startLive took, asking in this order: child, Com 15, plain command, stream
// channels.
bool CKestCommunicator::stopLive(bool flag)
{
    if (m_child) {
        // In any other state the child has no stream to stop and is simply ended.
        bool result = m_dualState == DualChild ? m_child->stopLive(flag) : true;
        endChild();
        m_dualState = DualStart;
        return result;
    }
    if (m_com15Running)
        return endCom15();
    if (m_protocolLevel < 22 || m_dualState < DualStart) {
        // On failure the state is left as it was.
        if (!sendCommand(2, 3, 0, flag ? 24 : 0, nullptr, 0))
            return false;
        m_dualState = DualStart;
        return true;
    }
    bool any = m_remoteVideoPort != -1 || m_remoteAudioPort != -1;
    bool sent = true;
    // The send stands before "&& sent" so that the audio channel is closed even when closing the
    // video channel failed.
    if (m_remoteVideoPort != -1)
        sent = sendCommand(200, 3, static_cast<uint32_t>(m_remoteVideoPort), 28, nullptr, 0) && sent;
    if (m_remoteAudioPort != -1)
        sent = sendCommand(200, 3, static_cast<uint32_t>(m_remoteAudioPort), 27, nullptr, 0) && sent;
    // startLive sends nothing and returns false while this state lasts. A port of -1 means the
    // channel is not open.
    m_dualState = DualStopped;
    m_remoteVideoPort = -1;
    m_remoteAudioPort = -1;
    return any ? sent : true;
}

// Tests each candidate by binding a UDP socket to it. The socket is closed again at once, so the
// result is a number, not a reserved port. Returns -1 for a start port of 0 or less, when no
// socket can be made, or past kLastPort.
int CKestCommunicator::findFreePort(int port)
{
    in_addr_t address = activeLocalAddress();
    for (; port > 0 && port <= kLastPort; port += kPortStep) {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = address;
        local.sin_port = htons(static_cast<uint16_t>(port));
        int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        ::close(fd);
        if (bound == 0)
            return port;
    }
    return -1;
}

bool CKestCommunicator::openStreamChannel(int kind, int port)
{
    // Without a known channel kind nothing is opened, not even audio, although audio passes its
    // own kind 515.
    if (m_channelKind == -1 || port < 0 || port > 0xFFFF)
        return false;
    CParamListWriter list;
    list.reset();
    // Key 1 occurs twice without a clash: the address is a text pair, the selector a short pair. A
    // negative selector is left out.
    bool built = addTextPair(list, 1, m_localAddress) &&
                 (m_dualSelector < 0 || addShortPair(list, 1, static_cast<uint16_t>(m_dualSelector + 1))) &&
                 addShortPair(list, 2, static_cast<uint16_t>(port)) &&
                 addShortPair(list, 3, static_cast<uint16_t>(kind)) && addTextPair(list, 4, "STREAM") &&
                 addShortPair(list, 5, 1) && addShortPair(list, 7, 64) && addShortPair(list, 8, 1);
    if (!built)
        return errorText();
    return sendList(200, 2, 0, kind == 515 ? 27 : 28, list);
}

// A negative track only deselects. Otherwise the old track is left first, then the new one is
// selected in a way that depends on level and stream extension. True does not prove a selection:
// an unknown track also returns true, with a status entry and m_currentTrack at -1.
bool CKestCommunicator::selectTrack(int32_t track, bool liveOption, int x, int y)
{
    if (track >= 0)
        m_liveOption = liveOption;
    // Choosing the current track again skips the leaving steps and just repeats the selection.
    if (m_currentTrack >= 0 && (track != m_currentTrack || track < 0)) {
        if (m_streamExtension) {
            if (m_fastSearch) {
                sendCommand(5, 6, 0, 0, nullptr, 0);
                m_fastSearch = false;
            }
            // When changing from one track to another at these levels the live stream stays
            // switched, and m_trackSelected keeps the code below from switching it a second time.
            if (m_protocolLevel >= 12 && m_protocolLevel <= 19 && track < 0) {
                switchLiveStream(4, 0, 1, 0);
                m_trackSelected = false;
            } else {
                sendCommand(5, 2, 0, 0, nullptr, 0);
            }
        } else {
            if (m_trackSelected) {
                switchLiveStream(4, 0, 1, 0);
                m_trackSelected = false;
            }
            if (m_protocolLevel >= 20) {
                requestTrackState(track);
                if (!requestTrackStateList(track, 1))
                    addStatus(kStatusTrackStateList);
                sendCommand(2, 5, 0xFFFFFFFFu, 5, nullptr, 0);
            }
        }
        m_currentTrack = -1;
        if (track < 0) {
            if (m_protocolLevel >= 14 && m_protocolLevel <= 19)
                sendCommand(2, 23, 0, 5, nullptr, 0);
            m_liveOption = false;
            return true;
        }
    }
    if (track < 0) {
        m_liveOption = false;
        return true;
    }

    m_fastSearch = false;
    // The stream extension is changed only after the old track was left, because the steps above
    // must match the way that track had been selected.
    CTrackEntry* entry = stateRecord()->FindTrack(track);
    // The owner's flag says the recorder streams the track (a search
    // track): through its stream extension, from level 20 with the
    // level-20 stream flag. It decides how the track is selected below.
    if (entry)
        setStreamExtension(liveOption);
    if (!entry) {
        char text[256];
        std::snprintf(text, sizeof text, Translate("Zugriff auf nicht existierende Spur (ID %d)"), track);
        ox::writeEventLog("ERR", text);
        addStatusValue(kStatusUnknownTrack, static_cast<uint32_t>(track));
        m_currentTrack = -1;
        return true;
    }
    // Levels 12-19 use the playback commands even with the stream extension. With it, levels below
    // 8 use Com 8 and 9, and levels 8-11 and from 20 on use the Com 11 list.
    bool midLevels = m_protocolLevel >= 12 && m_protocolLevel <= 19;
    if (!m_streamExtension || midLevels) {
        if (m_protocolLevel >= 20 && !sendCommand(2, 20, m_streamExtension20 ? 0 : 0xFFFFFFFFu, 0, nullptr, 0))
            return false;
        if (m_streamExtension && !m_trackSelected) {
            switchLiveStream(4, 1, x, y);
            m_trackSelected = true;
        }
        // Level 3 gets the track state alone; from level 4 the state list is asked for as well,
        // and its failure is reported without ending the selection.
        if (m_protocolLevel > 2) {
            requestTrackState(track);
            if (m_protocolLevel > 3 && !requestTrackStateList(track, 1))
                addStatus(kStatusTrackStateList);
        }
        sendCommand(2, 5, static_cast<uint32_t>(track), 5, nullptr, 0);
        CPlaybackRequest request;
        request.kind = 10;
        // Returns before the track is recorded as current.
        if (!playbackCommand(request))
            return false;
    } else if (m_protocolLevel < 8) {
        sendCommand(5, 8, static_cast<uint32_t>(track), 0, nullptr, 0);
        sendCommand(5, 9, 1, 0, nullptr, 0);
    } else {
        CParamListWriter list;
        list.reset();
        if (!addLongPair(list, 1, static_cast<uint32_t>(track)) || !list.addU32(kTagFlags, 15))
            return errorText();
        sendList(5, 11, 0, 0, list);
    }
    m_currentTrack = track;
    return true;
}
