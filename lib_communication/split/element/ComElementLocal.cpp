// The element's local medium (state 2) and its split backup.
#include "lib_communication/split/element/ComElement.h"
#include "lib_communication/split/stream/LocalTrackPlayer.h"
#include "lib_communication/split/stream/SplitBackup.h"
#include "core/log/Trace.h"
#include "protocol/RecorderCodes.h"
#include "protocol/SplitCommands.h"
#include "tracks/formats/TrackAccess.h"

// Plays a locally stored track through the element's player and drives the split backup. A
// successful open makes the player the active handler, resets the state left from the previous
// source and puts two commands at the head of the playback list. The backup functions work on a
// link built afresh at each call from the handler active at that moment, so one backup path serves
// both the recorder connection and the local player.
bool CComElement::openLocalMedium()
{
    Trace("Lokaler Zugriff auf Spur <%s>\n", m_current.localMedium().c_str());
    const int32_t opening = moxial::eDoneOpenedLocalMedium;
    // Added before the player opens, so it stands ahead of whatever open() adds to the same list,
    // and it is reported even when the open then fails.
    m_answers.add(moxial::eValueResult, moxial::eResultCommandDone, sizeof opening, &opening);
    m_player->setListeners(m_listeners);
    m_player->setClock(m_clock);
    m_player->setSync(m_syncId, m_syncDelayMs);
    if (!m_player->open(m_index, m_current.localDevice() != 0, m_current.localMedium(), &m_answers)) {
        m_activeHandler = nullptr;
        return false;
    }
    useHandler(m_player.get());
    m_lastCommand.words[CCommandSnapshot::kFlag] = 0;
    // Only the low byte of word 6 is cleared; 0x00050001 becomes 0x00050000.
    m_lastCommand.words[6] &= ~0xFF;
    m_nextStepAt = 0;
    m_idleSince = 0;
    m_series = Series();
    m_commandExecuted = false;
    m_keepAliveEnabled = false;
    m_receivedBytes = 0;
    // The track's times and the camera filter come from these two, ahead
    // of any user command.
    CCommandSnapshot info;
    info.words[CCommandSnapshot::kCode] = moxial::eCmdPictureTimes;
    info.words[3] = 1;
    CCommandSnapshot camera = info;
    camera.words[CCommandSnapshot::kCode] = moxial::eCmdSetFilterIdentifier;
    camera.words[6] = m_current.camera();  // the filter identifier; word 7 stays 0
    // Pushing to the front reverses the order: the picture times run first, then the camera
    // filter, then whatever the list already held.
    m_playbackList.push_front(camera);
    m_playbackList.push_front(info);
    return true;
}

void CComElement::closeLocalMedium()
{
    // The handler is unhooked before the close and only if it is the player; an active processor
    // stays in place.
    if (m_activeHandler == m_player.get())
        m_activeHandler = nullptr;
    m_player->close();
}

namespace {

// The handler decides which half is filled in. With no handler, or a player that is not open, only
// the answers, handler and system name are set. The callbacks hold a reference to the communicator
// and searchItems points into the player's track, so the link must not outlive either.
CSplitBackup::Link makeLink(CComElement& element, CComElementBase* handler, CLocalTrackPlayer& player,
                            CComCommandProcessor& processor)
{
    CSplitBackup::Link link;
    link.answers = &element.answers();
    link.handler = handler;
    CKestCommunicator& communicator = element.communicator();
    link.recorderHandler = handler == &processor;
    link.systemName = element.current().connectionName();
    if (link.recorderHandler) {
        link.protocolLevel = communicator.protocolLevel();
        link.connected = communicator.isSessionReady();
        link.port = communicator.port();
        link.mode = element.current().mode();
        CRecorderDeviceInfo* info = communicator.stateRecord();
        link.h264Streams = info->GetH264Flag() != 0;
        // There is no early exit, so if a track number occurs twice the later entry gives the
        // name.
        for (int i = 0; i < info->GetTrackCount(); ++i)
            if (const CTrackEntry* track = info->GetTrack(i); track && track->GetNumber() == element.current().trackId())
                link.trackName = track->GetName();
        link.setSendPaused = [&communicator](bool paused) { communicator.setBackupPause(paused); };
        link.byteCount = [&communicator] { return communicator.receivedByteCount(); };
    } else if (handler == &player && player.isOpen()) {
        link.localMpeg = player.isMpegTrack();
        link.localHdr = player.hdrMode();
        link.localMp4 = player.mp4Mode();
        link.player = &player;
        link.trackName = player.mediumText();
        link.searchItems = &player.track()->GetSearchItems();
    }
    return link;
}

}  // namespace

bool CComElement::startBackup(const BackupRequest& request)
{
    CSplitBackup::Request r;
    r.path = request.path;
    r.cameras = request.cameras;
    r.startIndex = request.firstPicture;
    r.endIndex = request.lastPicture;
    r.flags = request.flags;
    r.startTime = request.startTime;
    r.endTime = request.endTime;
    r.partSize = request.partSize;
    m_backup->setClock(m_clock);
    m_backup->setLogSearchItems(m_backupSearchItemLog);
    return m_backup->startBackup(makeLink(*this, m_activeHandler, *m_player, *m_processor), r);
}

void CComElement::stopBackup()
{
    if (m_backup->running())
        m_backup->stopBackup(makeLink(*this, m_activeHandler, *m_player, *m_processor));
}

void CComElement::stopBackupIfRunning()
{
    m_backup->stopBackupIfRunning(makeLink(*this, m_activeHandler, *m_player, *m_processor));
}

bool CComElement::runsBackup() const
{
    return m_backup->running();
}

void CComElement::backupPass()
{
    if (m_backup->running())
        m_backup->backupStep(makeLink(*this, m_activeHandler, *m_player, *m_processor));
}
