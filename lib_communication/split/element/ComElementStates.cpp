// The unit state machine of a communication element (the split's settings
// turned into one action), the recorder connection step and the live stop.
#include <optional>
#include <string>

#include <log4cxx/logger.h>

#include "core/log/Trace.h"
#include "lib_communication/split/element/ComElement.h"
#include "lib_communication/net/RasLink.h"
#include "lib_communication/split/stream/SplitBackup.h"
#include "lib_communication/split/stream/SplitMediaSource.h"

namespace {
// Turns the settings wanted for a split (m_next) into at most one action against the current ones
// (m_current) and keeps the recorder connection in line with them. updateStates tears down what a
// change invalidates, copies the settings over and sets m_restartConnection; the live or playback
// step later sees that flag and starts the pictures or opens the track. switchConnection is the
// path of a pass: dial up, connect, one send-and-receive, then live, relayed or playback work by
// mode. Both sides share m_connecting, m_activeHandler and m_decoderReady.
constexpr int32_t kStatusConnecting = 33;
constexpr int32_t kStatusDecoderQueue = 37;
constexpr int32_t kStatusStopped = 38;
constexpr int32_t kStatusLiveDropped = 82;
constexpr int32_t kStatusDialUpFailed = 15;
constexpr int32_t kStatusDialUpStarts = 51;
constexpr int32_t kStatusDialUpText = 53;
constexpr int32_t kRelayedPort = 30004;
constexpr int32_t kHybridPort = 40000;
// From this protocol level the recorder streams GOPs; from the second its
// live stream may run over stream channels of its own (the communicator's
// live flag, its dual-encoder state, above 0).
constexpr int kStreamingLevel = 20;
constexpr int kLiveFlagLevel = 22;
// Recorders with fewer live monitors than this have their live pictures pulled.
constexpr int32_t kLiveMonitorsForPush = 2;
// These bits count as changed whenever they are marked dirty, even with equal values, so choosing
// the same live camera again still reopens it.
constexpr uint32_t kDiffPassing = CUnitState::kCamera | CUnitState::kStreaming;
// Live passes before new stream settings are compared and sent.
constexpr int32_t kSettingsPasses = 5;

// Ordered from strongest to weakest: the code below picks the stronger of two actions with
// std::min, so the numeric order must stay.
enum Action : int { kFullStop = 0, kRestart = 1, kReopen = 2, kCameraCommand = 3, kNothing = 4 };

bool serverRelayed(int32_t mode)
{
    return mode >= 2 && mode <= 4;
}
}  // namespace

// Collects the dirty bits, chooses one action, tears down with m_current still holding the old
// settings, and only then takes over m_next. The result is true on every path.
bool CComElement::updateStates()
{
    if (m_waitUntil != 0) {
        // The dirty bits stay in m_next during the wait, so changes made meanwhile are applied
        // together once it ends.
        if (now() < m_waitUntil)
            return true;
        m_waitUntil = 0;
    }
    // Delay and fast play factor are copied without looking at the dirty mask, so they take effect
    // without any teardown.
    m_current.setDelay(m_next.delayMs());
    m_current.setFastPlayFactor(m_next.fastPlayFactor());
    uint32_t mask = m_next.dirtyMask();
    if (mask == 0)
        return true;
    m_next.clearDirty();
    // A setting written again with its old value drops out here; an address set to the same text
    // causes no reconnect.
    mask &= m_current.diff(m_next) | kDiffPassing;
    if (mask == 0)
        return true;
    if (m_liveStopPending && m_decoderReady)
        m_liveStopPending = false;

    const int32_t state = m_current.state();
    const int32_t mode = m_current.mode();
    int action = kNothing;
    // A state change outranks a mode change, and the single settings are looked at only when
    // neither has changed.
    if (mask & CUnitState::kState) {
        action = kFullStop;
    } else if (mask & CUnitState::kMode) {
        if (state == 1) {
            action = kRestart;
            if (!(mask & CUnitState::kAddress)) {
                const int32_t nextMode = m_next.mode();
                // Crossing between direct and relayed modes ends the connection, so that the next
                // one is made by connectRecorder, which chooses port and link mode. Going from 0
                // to 3 disconnects, going from 0 to 1 keeps the connection.
                if ((serverRelayed(mode) && nextMode == 0) || (serverRelayed(nextMode) && (mode == 0 || mode == 1))) {
                    Trace("Verbindung wurde getrennt <%s>\n", m_current.connectionName().c_str());
                    m_communicator.disconnect();
                    m_connecting = false;
                }
            } else {
                action = kFullStop;
            }
        }
    } else {
        int a = kNothing;
        if ((mask & CUnitState::kLocalMedium) && state == 2)
            a = kReopen;
        if ((mask & CUnitState::kAddress) && state == 1)
            a = kFullStop;
        // A new track needs only a reopen, but the test keeps a full stop already chosen for a new
        // address from being weakened.
        if ((mask & CUnitState::kTrackId) && state == 1 && (mode == 1 || mode == 4) && a >= kReopen)
            a = kReopen;
        if (mask & CUnitState::kCamera) {
            if (mode == 0) {
                // In live mode a camera change means a new picture stream; in the other modes a
                // command to the running connection is enough.
                a = std::min(a, static_cast<int>(kReopen));
                if (m_next.camera() < 0 && m_current.camera() >= 0)
                    m_cameraWasReset = false;
                // A camera below -1 is stored as -1, and the dirty bits this sets are cleared so
                // that the next pass does not see another change. The flag then suppresses the
                // decoder answer further down.
                if (m_next.camera() < -1) {
                    m_next.setCamera(-1, 0);
                    m_next.clearDirty();
                    m_cameraWasReset = true;
                }
            } else {
                a = std::min(a, static_cast<int>(kCameraCommand));
            }
        }
        const uint32_t liveBits =
            CUnitState::kCommanding | CUnitState::kQuality | CUnitState::kExclusiveMode | CUnitState::kPreferTcp;
        if ((mask & liveBits) && state == 1 && mode == 0)
            a = std::min(a, static_cast<int>(kReopen));
        // Plain assignment is enough: the full stop above requires state 1, so no stronger action
        // can be lost in state 2.
        if ((mask & CUnitState::kLocalDevice) && state == 2)
            a = kReopen;
        action = a;
    }

    // Nothing is torn down here: the open track stays open and receives the new camera as a queued
    // command.
    if (action == kCameraCommand) {
        CCommandSnapshot camera;
        camera.words[CCommandSnapshot::kCode] = 9;
        camera.words[6] = m_next.camera();
        queueCommand(camera, 1, true);
    } else if (action != kNothing) {
        // Set for each remaining action, so whichever step runs next with a connection starts its
        // source anew.
        m_restartConnection = true;
        m_receivedBytes = 0;
        if (state == 2) {
            m_activeHandler = nullptr;
            closeLocalMedium();
        }
        if (state == 1) {
            if (mode == 1 || mode == 4) {
                m_processor->close();
                if (m_activeHandler == m_processor.get())
                    m_activeHandler = nullptr;
                // The track is deselected only when the mode changes; within the same mode
                // playbackStep opens the next track itself.
                if (m_next.mode() != mode)
                    m_communicator.selectTrack(-1, false, 1, 0);
            }
            if (mode == 0) {
                // With a camera to follow, this is true only from level 20 and when the next mode
                // is not 1: changing from camera 3 to 5 in live mode gives false at level 18 and
                // true at level 20.
                const bool stopKind = m_next.camera() < 0 || (m_communicator.protocolLevel() >= 20 && m_next.mode() != 1);
                // The second argument is false only for a reopen with a camera to follow: false
                // for camera 3 to 5, true for 3 to -1.
                stopLive(stopKind, !(action == kReopen && m_next.camera() >= 0));
                // The split stays live but without a camera. Below level 20 and without H.264
                // cameras the answer goes out at once if the decoder is ready, otherwise
                // m_liveStopPending keeps note of it.
                if (m_next.state() != 0 && m_next.mode() == 0 && m_next.camera() < 0) {
                    if (m_cameraWasReset || m_communicator.protocolLevel() >= 20 || h264CameraMask() != 0)
                        m_cameraWasReset = false;
                    else if (m_decoderReady)
                        m_answers.add(0, kStatusDecoderQueue, 0, nullptr);
                    else
                        m_liveStopPending = true;
                }
            }
        }
        if (action == kFullStop) {
            if (state == 1) {
                m_processor->close();
                m_activeHandler = nullptr;
                Trace("Verbindung wurde getrennt <%s>\n", m_current.connectionName().c_str());
                m_communicator.disconnect();
                m_connecting = false;
                m_decoderReady = false;
                m_waitState = false;
                // Must run before m_rasActive is cleared below, because releaseDialUp lets go of
                // the link only while that flag is set.
                releaseDialUp();
            }
            m_rasDialing = false;
            m_rasActive = false;
            m_keepAliveEnabled = false;
        }
    }

    if ((mask & CUnitState::kStreaming) && state == 1 && mode == 0) {
        // New stream settings go out after a few live passes.
        m_streamSettingsPending = true;
        // Set after stopLive, which may clear both fields. mediaSourceStep counts down from 5 and
        // compares at 0, so another change in that time starts the count again with the newer
        // values.
        m_streamSettingsCountdown = kSettingsPasses;
        m_pendingStreaming = m_next.streaming();
    }
    // Everything above needs the old settings, above all stopLive, which reads the camera to stop
    // from m_current.
    m_current = m_next;
    if (m_current.state() == 0 && m_current.stopReport()) {
        // An acknowledged stop swallows exactly one report. The report code falls back to the
        // normal one afterwards, so a special code is used only once.
        if (m_stopAcknowledged)
            m_stopAcknowledged = false;
        else
            m_answers.add(0, m_stopReportCode, 0, nullptr);
        m_stopReportCode = kStatusStopped;
    }
    m_next.setState(m_next.state(), true);
    if (action == kFullStop) {
        m_cameraWasReset = false;
        m_stopAcknowledged = false;
    }
    return true;
}

// True means the connection has been started, not that the log-in is through; switchConnection
// checks that in the following passes.
bool CComElement::connectRecorder()
{
    m_liveRequested = false;
    m_answers.add(0, kStatusConnecting, 0, nullptr);
    Trace("TCP/IP Verbindung auf Rekorder <%s> mit IP <%s>\n", m_current.connectionName().c_str(),
          m_current.address().c_str());
    const int32_t mode = m_current.mode();
    if (mode == 3 || mode == 4) {
        // The port is saved only if it is not already the relayed one, so a repeated connect does
        // not save 30004 as the normal port. With 5000 set, mode 3 saves 5000 and uses 30004; a
        // later direct, non-hybrid connect restores 5000 and resets m_savedPort to -1.
        if (m_communicator.port() != kRelayedPort)
            m_savedPort = m_communicator.port();
        m_communicator.setPort(kRelayedPort);
        m_communicator.setLinkMode(false);
    } else if (m_current.isHybrid()) {
        if (m_communicator.port() != kHybridPort)
            m_savedPort = m_communicator.port();
        m_communicator.setPort(kHybridPort);
    } else if (m_savedPort > 0) {
        m_communicator.setPort(m_savedPort);
        m_savedPort = -1;
        m_communicator.setLinkMode(true);
    }
    // Applied last, so an override wins over the relayed, hybrid and restored ports alike.
    if (m_portOverride > 0)
        m_communicator.setPort(m_portOverride);
    // Counted beforehand so that a status 14 already waiting in the list is not taken for one
    // added by this connect.
    const int before = m_answers.count();
    if (!m_communicator.connect(m_current.address().c_str(), m_current.userName(0).c_str(),
                                m_current.password(0).c_str(), m_current.userName(1).c_str(),
                                m_current.password(1).c_str(), &m_answers, 0)) {
        Trace("Login failed (Abbruch #1)\n");
        m_communicator.disconnect();
        return false;
    }
    // The communicator reports a started connection as status 14, the code
    // of a refused log-in, which would stop the split: it is not passed on.
    const CValue* last = m_answers.count() > before ? m_answers.valueAt(m_answers.count() - 1) : nullptr;
    if (last && last->type == 0 && last->id == 14)
        m_answers.removeLast();
    m_connecting = true;
    if (m_mediaSource) {
        // The media source logs in to the same recorder beside us.
        m_mediaSource->setAddress(m_current.address());
        m_mediaSource->login(m_current.userName(0), m_current.password(0), m_current.userName(1),
                             m_current.password(1));
        m_mediaSource->connect(m_current.isAudio() ? uint32_t{ISplitMediaSource::kStartAudio} : 0u);
    }
    // The recorder clock follows ours when the recorder entry asks for it.
    m_communicator.setClockSyncFlag(m_current.isSystemTime());
    // Below 0 the channel's state is not known yet: serial commands that need it are put back into
    // the playback list, whereas at 0 they are dropped.
    m_serialChannelState = -1;
    return true;
}

// Ends the connection but keeps the settings and the dial-up link. The processor is closed only in
// stream mode, and a handler other than the processor stays active.
void CComElement::dropConnection()
{
    if (m_processor->streamMode()) {
        m_processor->close();
        if (m_activeHandler == m_processor.get())
            m_activeHandler = nullptr;
    }
    m_communicator.disconnect();
    m_connecting = false;
}

// One pass of the connection. True also covers waiting, for the dial-up or the log-in; false means
// the link or connection failed or a step gave up.
bool CComElement::switchConnection()
{
    if (m_connecting && !m_communicator.isPooled() && !m_communicator.isConnectionOpen()) {
        // The recorder dropped the connection (the pool reports a drop of its
        // connections through the next send-and-receive step): reported so
        // the split shows it and, with ReconnectOnDrop, connects again.
        Trace("Verbindung wurde getrennt <%s>\n", m_current.connectionName().c_str());
        m_communicator.reportDrop();
        dropConnection();
        m_next.setState(0, false);
        // Applied right away: the change to state 0 counts as a full stop, unless a wait is still
        // running in updateStates.
        updateStates();
        return false;
    }
    if (!m_connecting) {
        // Serial bytes left from an earlier connection must not go out on the new one.
        m_serialData.clear();
        if (m_rasLink) {
            const DialStep dial = dialUp();
            if (dial != DialStep::kConnected)
                return dial == DialStep::kWait;
        }
        return connectRecorder();
    }
    if (m_rasActive) {
        const int link = m_rasLink->dialState();
        if (link == CRasLink::eIdle || link == CRasLink::eFailed) {
            const uint8_t byte = 1;
            // The single byte 1 tells a link lost during a connection from a failed dial-up, whose
            // answer carries a text or no data.
            m_answers.add(0, kStatusDialUpFailed, 1, &byte);
            return false;
        }
    }

    // The mask is changed for this one call and restored before the result is checked, so the
    // error path leaves it as it was too. Modes 0 and 1 use it unchanged.
    const uint32_t flags = m_communicator.requestMask();
    const int32_t mode = m_current.mode();
    if (mode == 2)
        m_communicator.setRequestMask(4);
    else if (mode == 3 || mode == 4)
        m_communicator.setRequestMask(63);
    const bool received = m_communicator.sendReceive();
    m_communicator.setRequestMask(flags);
    if (!received) {
        Trace("Sende-/Empfangs-Fehler (Abbruch #1)\n");
        dropConnection();
        return false;
    }
    if (!m_communicator.isLoggedIn() || !m_communicator.isSessionReady())
        return true;

    bool result = true;
    if (mode == 0) {
        result = liveStep();
    } else if (mode == 2 || mode == 3) {
        // At most one queued command goes out per pass, so each is followed by a send-and-receive
        // before the next.
        if (hasPendingCommands()) {
            CCommandSnapshot command = popCommand();
            result = executeRecorderCommand(command.code(), command);
        }
        // Server-relayed links keep no keep-alive of their own.
        if (result)
            serialReleaseStep();
        return result;
    } else if (mode == 1 || mode == 4) {
        result = playbackStep();
    }
    if (result) {
        serialReleaseStep();
        keepAliveStep();
    }
    return result;
}

bool CComElement::pullsLivePictures(LiveCamera kind)
{
    // Pictures are pulled one by one from recorders below the streaming
    // levels that have fewer than two live monitors, or while the split
    // commands the camera; cameras of an H.264 recorder are never pulled.
    if (m_communicator.protocolLevel() >= kStreamingLevel || kind != LiveCamera::kPlain)
        return false;
    // With a value of 1 the pictures are pulled; with 2 they are pulled only while the split
    // commands the camera.
    return m_communicator.stateRecord()->GetQuotaValue() < kLiveMonitorsForPush || m_current.commanding();
}

// The first pass after a change starts the source that fits the camera kind and protocol level;
// later passes receive from it. Either way one queued command follows and, for pulled cameras, the
// request for the next picture.
bool CComElement::liveStep()
{
    const int32_t camera = m_current.camera();
    const LiveCamera kind = liveCameraKind(camera);
    const int level = m_communicator.protocolLevel();
    const bool pull = pullsLivePictures(kind);
    if (m_restartConnection) {
        m_restartConnection = false;
        m_nextStepAt = 0;
        if (camera >= 0 && m_communicator.dualState() == CKestCommunicator::DualStart)
            traceLiveCamera(camera);
        if (pull || camera < 0) {
            // Nothing to start: pulled pictures are asked for below, the
            // first at once. No picture of the camera is outstanding, and a
            // connection dropped before (a changed address) left the decoder
            // flag unset, which only a picture taken sets again.
            if (camera >= 0) {
                m_liveRequested = false;
                if (pull)
                    m_decoderReady = true;
            }
        } else if (kind == LiveCamera::kMediaSource) {
            if (!startMediaSourceCamera(camera))
                return false;
        } else if (kind == LiveCamera::kStream ||
                   (level >= kLiveFlagLevel && m_communicator.dualState() > CKestCommunicator::DualOff &&
                    !m_current.preferTcp())) {
            // A stream camera, or the recorder's stream channels: a refusal
            // (also a channel set-up still under way) asks again next pass.
            if (!m_communicator.startLive(1, camera, m_current.quality(), m_current.isExclusiveMode(),
                                          m_current.waveletLiveFramerate(), false, m_index, m_current.isAudio(),
                                          m_current.preferTcp())) {
                m_restartConnection = true;
                return true;
            }
            // Noted before openLive can fail, so that stopLive still ends the request at the
            // recorder.
            m_liveRequested = true;
            if (!m_processor->openLive(&m_communicator, &m_answers, camera))
                return false;
        } else {
            // The live stream over the recorder connection itself.
            if (level >= kLiveFlagLevel && m_communicator.dualState() > CKestCommunicator::DualOff)
                m_communicator.setDualState(CKestCommunicator::DualOff);
            // From level 20 the processor is opened before the request, so it is ready when the
            // first stream answers come in.
            if (level >= kStreamingLevel && !m_processor->openLive(&m_communicator, &m_answers, camera))
                return false;
            if (!m_communicator.startLive(1, camera, m_current.quality(), m_current.isExclusiveMode(),
                                          m_current.waveletLiveFramerate(), false, m_index, true,
                                          m_current.preferTcp())) {
                // A refusal on the recorder connection itself ends it, unlike the stream channel
                // case above, which simply asks again.
                m_communicator.disconnect();
                m_connecting = false;
                return false;
            }
            m_liveRequested = true;
        }
    } else if (camera >= 0) {
        // The stream answers of the live camera go to the processor's
        // stream channel (its receive step runs in its pass).
        const bool streamOverTcp = kind == LiveCamera::kStream && m_current.preferTcp();
        // Level 21 receives here in any case, level 22 only while the dual state is off; below 20
        // only a stream camera over TCP does.
        bool receive = streamOverTcp;
        if (level >= kStreamingLevel && level < kLiveFlagLevel)
            receive = true;
        else if (level >= kLiveFlagLevel && m_communicator.dualState() <= CKestCommunicator::DualOff)
            receive = true;
        if (receive && !m_processor->process())
            return false;
        if (kind == LiveCamera::kMediaSource)
            mediaSourceStep(camera);
    }
    if (hasPendingCommands()) {
        CCommandSnapshot command = popCommand();
        if (!executeRecorderCommand(command.code(), command))
            return false;
    }
    // The next picture is requested only when the last one has been taken and its time has come,
    // so a slow decoder never has more than one outstanding.
    if (pull && m_decoderReady && camera >= 0 && now() >= m_nextStepAt) {
        // A stop still pending uses up this turn: it is reported, and the next picture is
        // requested in a later pass.
        if (m_liveStopPending) {
            m_liveStopPending = false;
            m_answers.add(0, kStatusLiveDropped, 0, nullptr);
        } else if (!m_communicator.startLive(1, camera, m_current.quality(), m_current.isExclusiveMode(),
                                             m_current.waveletLiveFramerate(), true, m_index, true,
                                             m_current.preferTcp())) {
            if (level < kLiveFlagLevel || m_communicator.dualState() <= CKestCommunicator::DualOff) {
                m_communicator.disconnect();
                m_connecting = false;
                return false;
            }
            m_restartConnection = true;
        } else {
            m_liveRequested = true;
            m_decoderReady = false;
            // The setting counts in steps of 40 ms: 5 gives at least 200 ms between requests, 0
            // allows one in the next pass.
            m_nextStepAt = now() + int64_t{m_current.waveletLiveFramerate()} * 40;
        }
    }
    return true;
}

void CComElement::traceLiveCamera(int32_t camera)
{
    const CCameraEntry* entry = m_communicator.stateRecord()->FindCamera(camera + 1);
    if (entry)
        Trace("Live Kamera <%s> (ID=%d) von Rekorder <%s> aufgeschaltet\n", entry->GetName().c_str(), camera,
              m_current.connectionName().c_str());
    else
        Trace("Live Kamera %d von Rekorder <%s> aufgeschaltet\n", camera, m_current.connectionName().c_str());
}

// Has three phases: waiting for the recorder's track-open answer, running the open track, and
// opening a track after a change.
bool CComElement::playbackStep()
{
    if (m_activeHandler == m_processor.get() && !m_restartConnection && !m_processor->isTrackOpen()) {
        // Opened, waiting for the recorder's track-open answer: the
        // processor takes it from the answers of this pass (without a
        // ready connection it reports status 5 and the next pass tries again).
        m_processor->process();
        return true;
    }
    // An open track is served even with the restart flag set, so a change reaches the opening
    // below only because updateStates has closed the processor first.
    if (m_processor->isTrackOpen() || (m_activeHandler == m_processor.get() && !m_restartConnection)) {
        if (!waitState()) {
            Trace("Sende-/Empfangs-Fehler (Abbruch #3)\n");
            m_processor->close();
            m_activeHandler = nullptr;
            m_communicator.disconnect();
            m_connecting = false;
            return false;
        }
        return true;
    }
    if (!m_restartConnection)
        return true;
    const int32_t track = m_current.trackId();
    if (const CTrackEntry* entry = m_communicator.stateRecord()->FindTrack(track))
        Trace("Spur <%s> (ID=%d) geoeffnet auf Rekorder <%s>\n", entry->GetName().c_str(), track,
              m_current.connectionName().c_str());
    else
        Trace("Spur %d geoeffnet auf Rekorder <%s>\n", track, m_current.connectionName().c_str());
    // The track player's access is chosen when the track is opened: an open
    // track of the other kind is closed first.
    if (m_communicator.trackPlayerAccess() != m_current.trackPlayerAccess()) {
        if (track == m_communicator.currentTrack())
            m_communicator.selectTrack(-1, false, 1, 0);
        m_communicator.setTrackPlayerAccess(m_current.trackPlayerAccess());
    }
    if (!m_processor->openTrack(track, &m_communicator, &m_answers)) {
        Trace("Sende-/Empfangs-Fehler (Abbruch #2)\n");
        m_communicator.disconnect();
        m_connecting = false;
        return false;
    }
    // Cleared only after a successful open; after a failure it stays set and the track is tried
    // again on the next connection.
    m_restartConnection = false;
    m_decoderReady = true;
    m_activeHandler = m_processor.get();
    m_nextStepAt = 0;
    m_receivedBytes = 0;
    m_commandExecuted = false;
    m_backup->forgetRun();
    // The camera is the filter identifier of word 6; word 7 stays 0 (no
    // position follows).
    CCommandSnapshot none;
    none.words[CCommandSnapshot::kCode] = 9;
    none.words[3] = 1;
    none.words[6] = -1;
    CCommandSnapshot camera = none;
    camera.words[6] = m_current.camera();
    // Pushed in reverse, so -1 runs first and the camera second, both ahead of waiting commands:
    // for camera 4 the list begins with -1, 4.
    m_playbackList.push_front(camera);
    m_playbackList.push_front(none);
    // Run at once, so a track-open answer already received is found by the loop below; with
    // several of type 3 the last one counts.
    m_processor->process();
    for (int i = 0; i < m_answers.count(); ++i)
        if (m_answers.valueAt(i)->type == 3)
            m_communicator.setOpenedTrackId(m_answers.valueAt(i)->id);
    return true;
}

// Only queues the command, which then goes out like any other. The interval is measured from the
// last queuing, and the every-pass flag bypasses it.
void CComElement::keepAliveStep()
{
    if (!m_keepAliveEnabled || m_communicator.protocolLevel() >= 20)
        return;
    const int64_t t = now();
    if (!m_keepAliveEveryPass && t <= m_nextKeepAliveAt)
        return;
    // Checked before the next time is set, so a session that is not ready does not use up the
    // interval.
    if (!m_communicator.isSessionReady())
        return;
    CCommandSnapshot keepAlive;
    keepAlive.words[CCommandSnapshot::kCode] = 38;
    queueCommand(keepAlive, 1, false);
    m_nextKeepAliveAt = t + m_keepAliveIntervalMs;
}

// Stops the camera in m_current, so it must be called before the new settings are taken over.
// Without a log-in it does nothing and leaves m_liveRequested alone.
void CComElement::stopLive(bool stopKind, bool restart)
{
    if (!m_communicator.isLoggedIn())
        return;
    const int32_t camera = m_current.camera();
    const bool h264 = isH264Camera();
    // The recorder streams over a camera connection of its own, or a live
    // request of ours is open.
    const bool streaming = m_communicator.child() != nullptr || m_liveRequested;
    auto stopStream = [&] {
        m_communicator.stopLive(stopKind);
        m_liveRequested = false;
        if (m_processor->streamMode())
            m_processor->flushStream(restart);
    };
    const bool commandingLive = m_communicator.protocolLevel() < 20 && m_current.commanding();
    // Without a camera, or while commanding below level 20, a stop is sent only if a stream is
    // really open.
    if ((camera < 0 || commandingLive) && !h264) {
        if (streaming)
            stopStream();
        return;
    }
    if (streaming) {
        stopStream();
    } else if (h264) {
        m_communicator.closeCameraStream(camera + 1, 0);
        if (m_mediaSource)
            m_mediaSource->stop(restart);
        // Settings still counting down belong to the camera just stopped and must not reach the
        // next one.
        m_streamSettingsPending = false;
        m_streamSettingsCountdown = 0;
    } else if (m_communicator.protocolLevel() > 1) {
        // Sent even though no request of ours is noted as open.
        m_communicator.stopLive(stopKind);
    }
}

// Spread over several passes: the first call starts dialling and returns kWait, later calls poll
// the link until it is connected or has failed.
CComElement::DialStep CComElement::dialUp()
{
    if (m_rasDialing && !m_rasActive)
        return DialStep::kWait;
    const std::string& recorder = m_current.connectionName();
    auto postText = [this](int32_t code, const std::optional<std::string>& text) {
        // The length includes the terminating zero: the text "Busy" is sent as 5 bytes.
        if (text)
            m_answers.add(0, code, static_cast<int32_t>(text->size() + 1), reinterpret_cast<const uint8_t*>(text->c_str()));
        else
            m_answers.add(0, code, 0, nullptr);
    };
    if (m_rasActive) {
        const int state = m_rasLink->poll();
        // Taken once and kept, because a failure repeats the same text in its own answer below.
        const std::optional<std::string> text = m_rasLink->takeStatusText();
        if (text)
            postText(kStatusDialUpText, text);
        if (state == CRasLink::eConnected)
            return DialStep::kConnected;
        if (state == CRasLink::eFailed)
            m_rasLink->release(true);
        if (state == CRasLink::eIdle || state == CRasLink::eFailed) {
            postText(kStatusDialUpFailed, text);
            m_rasDialing = false;
            m_rasActive = false;
            return DialStep::kFailed;
        }
        return DialStep::kWait;
    }
    // No dialling is needed, and m_rasActive stays false, so releaseDialUp will not let go of a
    // link this element did not dial.
    if (!m_rasLink->needsDial(recorder.c_str()))
        return DialStep::kConnected;
    m_rasDialing = true;
    m_rasActive = true;
    Trace("RAS Verbindung <%s>\n", recorder.c_str());
    m_answers.add(0, kStatusDialUpStarts, 0, nullptr);
    if (!m_rasLink->connect(recorder.c_str())) {
        postText(kStatusDialUpFailed, m_rasLink->takeStatusText());
        m_rasDialing = false;
        m_rasActive = false;
        return DialStep::kFailed;
    }
    return DialStep::kWait;
}

// Leaves the flags alone; the full stop in updateStates clears them afterwards.
void CComElement::releaseDialUp()
{
    if (m_rasLink && m_rasActive)
        m_rasLink->release(false);
}
