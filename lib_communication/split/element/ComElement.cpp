/*
 * Drives one split through its passes: run starts or stops a command series, has the records'
 * changes applied, runs the step for the split's state and then walks the answers. Commands travel
 * from queueCommand through popCommand and nextPlaybackCommand to executePlaybackCommand, which
 * hands them to the active handler or to the recorder commands. Two gates pace them:
 * m_decoderReady holds back the next command while a picture is awaited, and m_nextStepAt spaces
 * the steps of a play. What the handlers answer comes back through m_answers, where
 * noteHandlerEnds and walkAnswers turn it into state for the next pass. Times come from m_clock,
 * in milliseconds.
 */
#include "lib_communication/split/element/ComElement.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <new>
#include <utility>
#include <vector>

#include "core/data/TimeStamp.h"
#include "core/log/Trace.h"
#include "core/tree/SplitState.h"
#include "protocol/RecorderCodes.h"
#include "protocol/SplitCommands.h"
#include "lib_communication/split/stream/LocalTrackPlayer.h"
#include "lib_communication/split/stream/SplitBackup.h"

namespace {
// m_stopReportCode holds one of these two status ids. eCmdTourRest selects 68, and queueCommand
// puts 38 back once the stop has been dealt with.
constexpr int32_t kStatusStopped = 38;
constexpr int32_t kStatusStopOnCommand = 68;
constexpr uint8_t kForward = 1;
// The communicator's field flags: an interlaced recorder, and the field
// order of each step direction.
constexpr uint32_t kFieldsInterlaced = 0x10;
constexpr uint32_t kFieldOrderForward = 0x1;
constexpr uint32_t kFieldOrderBackward = 0x2;

// waitState passes in the code that was running before the pass took a new command, so the answer
// concerns the play being interrupted and not its successor.
bool isContinuous(int32_t code)
{
    return code == 2 || code == 3 || code == 6 || code == 7;
}
}  // namespace

CComElement::CComElement()
    : m_processor(std::make_unique<CComCommandProcessor>()),
      m_player(std::make_unique<CLocalTrackPlayer>()),
      m_backup(std::make_unique<CSplitBackup>())
{
    // now() calls m_clock without a check, and an empty std::function throws when called, so a
    // default clock is set before anything can ask for the time.
    m_clock = [] { return NowMs(); };
    resetDefaults();
}

// Defined here because CLocalTrackPlayer and CSplitBackup are only declared in the header, and
// unique_ptr needs the complete types to delete them.
CComElement::~CComElement()
{
    m_player->close();
    m_processor->close();
    m_communicator.disconnect();
}

// The processor gets the same clock, so both measure their waits on one time base. The clock must
// not be empty.
void CComElement::setClock(Clock clock)
{
    m_clock = std::move(clock);
    m_processor->setClock(m_clock);
}

bool CComElement::attach(CTrackListenerList* listeners, CRasLink* rasLink, int index)
{
    // Refused before anything is assigned, so a failed call leaves the former binding as it was.
    if (index < 0)
        return false;
    m_listeners = listeners;
    m_rasLink = rasLink;
    m_index = index;
    m_processor->setUnit(index);
    m_backup->setSplit(index);
    // Large enough for the longest name: "Un:", the ten digits of the highest 32-bit index and the
    // terminator make 14 characters.
    char name[16];
    std::snprintf(name, sizeof name, "Un:%d", index);
    m_communicator.setName(name);
    return true;
}

// Shared by the constructor and reset. Values handed over by the settings, such as m_syncId and
// m_fastPlayCount, are left alone and so outlive a reset.
void CComElement::resetDefaults()
{
    m_activeHandler = nullptr;
    m_lastCommand.words[CCommandSnapshot::kFlag] = 0;
    m_lastCommand.words[6] &= ~0xFF;
    // Makes the next local pass in run open the medium again, even if a handler is active by then.
    m_restartConnection = true;
    m_playbackChanged = false;
    m_cameraWasReset = false;
    m_stopAcknowledged = false;
    m_nextStepAt = 0;
    m_stepRunning = false;
    m_paceDueAt = -1;
    m_paceIndex = -1;
    m_receivedBytes = 0;
    m_keepAliveEnabled = true;
    m_keepAliveEveryPass = true;
    m_keepAliveIntervalMs = 0;
    m_nextKeepAliveAt = 0;
    m_stopReportCode = kStatusStopped;
    m_waitUntil = 0;
    m_idleTiming = false;
    m_waitState = false;
    m_series = Series();
    m_seriesStopping = false;
    m_serialChannelState = -1;
    m_relayOnConnect = -1;
    m_pendingSerial = -1;
    m_lastSerialSentAt = -1;
    m_ptzStored = false;
    m_streamPlayerIdle = false;
    m_streamSettingsPending = false;
    m_streamSettingsCountdown = 0;
    m_liveRequested = false;
}

void CComElement::keepStatusAnswers()
{
    // A failed pass leaves its status values (the connection's fault among
    // them) for the thread to report; pictures and the rest go.
    std::vector<std::pair<CValue, std::vector<uint8_t>>> kept;
    for (int i = 0; i < m_answers.count(); ++i) {
        const CValue* v = m_answers.valueAt(i);
        if (v->type != 0)
            continue;
        const uint8_t* data = m_answers.dataAt(i);
        // Value and bytes are copied out first because removeAll follows. An entry that has a
        // length but no data comes back with length 0, as the length is taken from the copied
        // bytes.
        kept.emplace_back(*v, data ? std::vector<uint8_t>(data, data + v->length) : std::vector<uint8_t>());
    }
    m_answers.removeAll();
    for (const auto& [v, bytes] : kept)
        m_answers.add(v.type, v.id, static_cast<int32_t>(bytes.size()), bytes.empty() ? nullptr : bytes.data());
}

// The order matters: the dial-up line is released while the flags that say whose it is still
// stand, the handlers and the connection close next, and resetDefaults finally drops the active
// handler.
void CComElement::reset()
{
    releaseDialUp();
    m_rasDialing = false;
    m_rasActive = false;
    stopBackupIfRunning();
    m_current.reset();
    m_next.reset();
    closeLocalMedium();
    m_processor->close();
    m_communicator.disconnect();
    m_connecting = false;
    // Filtered after the closing steps, so a status value that one of them adds is kept as well.
    keepStatusAnswers();
    clearCommands();
    m_decoderQueueReport = false;
    m_hasWork = false;
    m_syncFirst = false;
    m_syncLast = false;
    m_decoderReady = false;
    m_liveStopPending = false;
    resetDefaults();
}

bool CComElement::run()
{
    // Cleared at the start, so work marked during this pass still counts for the next one.
    m_hasWork = false;
    // Comes before updateStates because it writes into m_next (the commanding flag, the camera),
    // and updateStates is what carries m_next over.
    seriesStep();
    updateStates();
    bool result = true;
    switch (m_current.state()) {
    case ox::kSplitStateRecorder:
        result = switchConnection();
        break;
    case ox::kSplitStateLocal:
        // The pass that opens the medium executes no command; playback begins with the next one.
        // m_decoderReady is set there because no earlier picture is outstanding that could hold
        // back the first command.
        if (m_activeHandler && !m_restartConnection) {
            result = waitState();
        } else {
            result = openLocalMedium();
            m_restartConnection = false;
            m_decoderReady = true;
        }
        break;
    default:
        break;
    }
    // Runs before the walk, so that a backup end it reports reaches m_series.event in the same
    // pass. The walk takes place even if the step above failed, and neither can turn a failure
    // back into success.
    backupPass();
    if (!walkAnswers())
        result = false;
    // Stored as 0 while no session is ready, so that readers on other threads don't keep seeing
    // the count of a lost connection.
    m_searchItemCount.store(m_communicator.isSessionReady() ? m_communicator.stateRecord()->GetSearchItemCount() : 0);
    if (m_activeHandler) {
        m_handlerOpen = m_activeHandler->isTrackOpen();
        m_playPositionMs = m_activeHandler->playPosition();
    }
    return result;
}

// Reads the answers without removing them. The result is false when an announced camera stream
// cannot be started, which makes run fail and the element be reset.
bool CComElement::walkAnswers()
{
    bool result = true;
    for (CValueItem* item = m_answers.first(); item; item = item->next()) {
        const CValue& v = item->value();
        if (v.type == moxial::eValueStatus && v.id == moxial::eStatusLiveFailed) {
            m_streamPlayerIdle = false;
        } else if (v.type == moxial::eValueStatus &&
                   (v.id == moxial::eStatusComPortUnavailable || v.id == moxial::eStatusComPortReleased)) {
            releaseTransChannel();
        } else if (v.type == moxial::eValueTransparentPort) {
            transChannelAnswer(v.id);
        } else if (v.type == moxial::eValueSearchResult && v.id >= moxial::eCameraStreamRunning &&
                   v.id <= moxial::eCameraStreamSettingsKept) {
            // An announcement counts only while a stream has been asked for and not yet started;
            // at other times it is passed over.
            if (m_streamPlayerIdle && !startMediaStream(v.id))
                result = false;
        } else if (v.type == 0 && v.id == 54) {
            m_lastCommand.words[6] &= ~0xFF;
            // The stop goes into the playback list, which popCommand empties first, so it
            // overtakes commands already waiting in m_commandList.
            m_playbackList.push_back(stopCommand());
        } else if (v.type == 0 && v.id == 77) {
            stopLive(false, true);
        } else if (v.type == moxial::eValueBackup &&
                   (v.id == moxial::eBackupFinished || v.id == moxial::eBackupEnded)) {
            // Has an effect only for a series of kind eSeriesBackupEnd; seriesDue reads it at the
            // start of the next pass.
            m_series.event = true;
        } else if (v.type == 17 && v.id == 22) {
            serialAnswered();
        } else if (v.type == 5 && v.id == 0 &&
                   ((m_activeHandler == m_player.get() && m_player->gopMode()) ||
                    (m_activeHandler == m_processor.get() && m_processor->streamMode()))) {
            // A GOP track's pictures, and a recorder's streamed GOPs, go
            // through the stream channel, never through the split's frame
            // queue: the position the channel reports is the decoder's word
            // that it took the picture.
            m_decoderReady = true;
        } else if (v.type == 1) {
            if (m_series.active) {
                // The time limit of eSeriesAfterFirst starts with the first picture, not with the
                // command: a limit of 3000 and a first picture at 10000 give dueAt 13000.
                if (m_series.count == 0) {
                    m_firstPictureAt = now();
                    if (m_series.kind == moxial::eSeriesAfterFirst)
                        m_series.dueAt = now() + m_series.limit;
                }
                ++m_series.count;
            }
            const int mode = m_current.mode();
            if (mode == 1 || mode == 4) {
                // From protocol level 20 the processor's average is used once it is above 0,
                // capped so that the cast can't overflow. Otherwise the largest picture so far
                // counts: after 40000 and 52000 bytes the value is 52000, which receivedKb rounds
                // up to 51.
                const int64_t average = m_communicator.protocolLevel() >= 20 ? m_processor->averagePictureSize() : 0;
                m_receivedBytes = average > 0 ? static_cast<int32_t>(std::min<int64_t>(average, INT32_MAX))
                                              : std::max(m_receivedBytes, v.length);
            }
        }
    }
    return result;
}

void CComElement::endSeries(int32_t flag)
{
    if (flag != 0) {
        m_answers.add(moxial::eValueStatus, moxial::eStatusStoppedOrderly, 0, nullptr);
        clearCommands();
        m_seriesStopping = false;
    } else if (m_series.active) {
        // Changing the kind replaces the series' own limit: from now on seriesDue asks for the
        // login alone, whatever count or time had been set.
        m_series.kind = moxial::eSeriesLoggedIn;
    }
}

// A dueAt of 0 means not set, so eSeriesAfterFirst is not due before its first picture. The
// picture count is compared with >=, since one walk may count several pictures and step past the
// limit.
bool CComElement::seriesDue() const
{
    if (!m_series.active)
        return false;
    switch (m_series.kind) {
    case moxial::eSeriesPictures:
        return m_series.count >= m_series.limit;
    case moxial::eSeriesAfterFirst:
    case moxial::eSeriesUntil:
        return m_series.dueAt != 0 && now() >= m_series.dueAt;
    case moxial::eSeriesBackupEnd:
        return m_series.event;
    case moxial::eSeriesLoggedIn:
        return m_communicator.isLoggedIn();
    default:
        return false;
    }
}

// Ends a series in two stages. The first due pass asks for the stop and sets m_seriesStopping;
// later passes wait until the work has drained, then post the status and clear the series. In
// between the series has to stay due, or the second stage is not reached.
void CComElement::seriesStep()
{
    if (m_series.active && !m_current.commanding())
        m_next.setCommanding(true);
    if (!seriesDue())
        return;
    if (!m_seriesStopping) {
        // No keep-alive may add traffic while the drain is awaited; in mode 0 that wait lasts as
        // long as the communicator is busy.
        m_keepAliveEnabled = false;
        if (m_next.mode() == 0)
            m_next.setCamera(-1, 0);
        else
            m_playbackList.push_back(stopCommand());
        m_seriesStopping = true;
        return;
    }
    // A missing handler counts as drained, so a series can also end when no track was ever opened.
    const bool drained = m_next.mode() == 0 ? !m_communicator.isBusy() : !(m_activeHandler && m_activeHandler->isBusy());
    if (drained) {
        m_answers.add(moxial::eValueStatus, moxial::eStatusStoppedOrderly, 0, nullptr);
        clearCommands();
        m_seriesStopping = false;
        m_series = Series();
    }
}

// Only the members that belong to the code are overwritten. After eCmdSourcePath, for instance,
// m_targetPath still holds the target of an earlier command.
void CComElement::takeCommandTexts(const CCommandSnapshot& snapshot)
{
    switch (snapshot.code()) {
    case moxial::eCmdSourcePath:
        m_sourcePath = snapshot.sourcePath;
        break;
    case moxial::eCmdSourceAndTarget:
        m_sourcePath = snapshot.sourcePath;
        m_targetPath = snapshot.targetPath;
        break;
    case moxial::eCmdPassword:
        m_newPassword = snapshot.newPassword;
        break;
    case moxial::eCmdSerialData:
        m_serialData = snapshot.block;
        break;
    case moxial::eCmdUtcData:
        m_utcData = snapshot.block;
        break;
    default:
        break;
    }
}

CCommandSnapshot CComElement::stopCommand()
{
    CCommandSnapshot stop;
    // Without this flag executePlaybackCommand would take the stop but not forward it, and the
    // handler would go on.
    stop.words[3] = kForward;
    return stop;
}

// Commands.

uint32_t CComElement::commandAttribute(int32_t code)
{
    if (code < 0 || code > 85)
        return 0;
    uint32_t attribute = 0;
    switch (code) {
    case moxial::eCmdStop:
    case moxial::eCmdTrackBegin:
    case moxial::eCmdPictureBack:
    case moxial::eCmdPictureForward:
    case moxial::eCmdTrackEnd:
    case moxial::eCmdGoToTime:
    case moxial::eCmdGoToTimeFields:
    case moxial::eCmdFilterSearch:
    case moxial::eCmdPictureTimes:
    case moxial::eCmdNextChange:
    case moxial::eCmdPreviousChange:
        attribute |= 1;
        break;
    default:
        break;
    }
    // nextPlaybackCommand acts on these bits: 1 or 2 makes the command replace m_lastCommand, and
    // 2 also stores it there, so that it is repeated on later passes.
    if (code == moxial::eCmdFastPlay || code == moxial::eCmdPlayReverse || code == moxial::eCmdPlayForward ||
        code == moxial::eCmdFastPlayForward)
        attribute |= 1 | 2;
    if (code >= moxial::eCmdFastPlay && code <= moxial::eCmdFastPlayForward)
        attribute |= 4;
    return attribute;
}

bool CComElement::queueCommand(const CCommandSnapshot& command, uint8_t forward, bool force)
{
    const int32_t code = command.code();
    if (code == moxial::eCmdTourRest || code == moxial::eCmdTourEnd) {
        // While the current record has a state, the rest command just selects the code and the
        // report waits for eCmdTourEnd. A rest followed by an end thus gives one status 68, and a
        // further end gives 38. Without a state the report is made at once.
        if (code == moxial::eCmdTourRest) {
            m_stopReportCode = kStatusStopOnCommand;
            if (m_current.state() != 0)
                return true;
        }
        if (m_current.stopReport()) {
            // An acknowledged stop swallows exactly one report; the mark is used up here.
            if (m_stopAcknowledged)
                m_stopAcknowledged = false;
            else
                m_answers.add(0, m_stopReportCode, 0, nullptr);
        }
        m_stopReportCode = kStatusStopped;
        return true;
    }
    if (!force && m_current.state() == 0 && m_next.state() == 0)
        return true;
    // Copying the snapshot's texts and blocks can run out of memory just as the list can, so both
    // are inside the try.
    try {
        CCommandSnapshot queued = command;
        // Only the low byte is replaced: 0x1200 with a forward flag of 1 becomes 0x1201.
        queued.words[3] = static_cast<int32_t>((static_cast<uint32_t>(queued.words[3]) & ~0xFFu) | forward);
        m_commandList.push_back(std::move(queued));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

CCommandSnapshot CComElement::popCommand()
{
    if (!m_playbackList.empty()) {
        CCommandSnapshot head = m_playbackList.front();
        m_playbackList.pop_front();
        return head;
    }
    while (!m_commandList.empty()) {
        CCommandSnapshot head = m_commandList.front();
        m_commandList.pop_front();
        const int32_t code = head.code();
        // An entry is skipped when another of its kind is still waiting, while commands between
        // them keep their place: 14, 5, 14 yields 5 and then the second 14, turned into 13.
        if (code == moxial::eCmdGoToPosition14) {
            bool later = false;
            for (const CCommandSnapshot& c : m_commandList)
                later = later || c.code() == moxial::eCmdGoToPosition14;
            if (later)
                continue;
            head.words[CCommandSnapshot::kCode] = moxial::eCmdGoToPosition;
            return head;
        }
        // Folds only neighbours with the same code, and the first one's words are kept. The
        // sequence 64, 64, 65 gives one step back and one step forward.
        if (code == moxial::eCmdWheelBack || code == moxial::eCmdWheelForward) {
            while (!m_commandList.empty() && m_commandList.front().code() == code)
                m_commandList.pop_front();
            head.words[CCommandSnapshot::kCode] =
                code == moxial::eCmdWheelBack ? moxial::eCmdPictureBack : moxial::eCmdPictureForward;
            return head;
        }
        return head;
    }
    // An empty queue gives a default snapshot, which has the code of a stop. Check
    // hasPendingCommands first to tell the two apart.
    return CCommandSnapshot();
}

void CComElement::cancelCommand(int32_t flag)
{
    if (!m_activeHandler)
        return;
    clearCommands();
    if (m_activeHandler == m_processor.get()) {
        if (m_communicator.protocolLevel() < 20)
            m_processor->resetNavigation();
        m_communicator.cancelPending(static_cast<uint32_t>(flag));
    }
    // The picture of a cancelled command may never come; if the flag stayed false, waitState would
    // take no further command.
    m_decoderReady = true;
}

// Only queues the command at the handler. It is carried out by process, which runHandler calls
// later in the same pass.
bool CComElement::forward(const CCommandSnapshot& snapshot)
{
    if (!m_activeHandler)
        return false;
    CCommandSnapshot copy = snapshot;
    return m_activeHandler->queueCommand(copy);
}

bool CComElement::stepPictures(int32_t code, uint16_t count, bool single, int64_t t, int64_t waitMs)
{
    CCommandSnapshot step;
    step.words[CCommandSnapshot::kCode] = code;
    step.words[6] = single ? 1 : 0;
    step.words[7] = count;
    const bool forwarded = forward(step);
    // The next step now has two conditions: the decoder has to be reported ready and m_nextStepAt
    // has to be reached. With t = 1000 and a wait of 40 it comes at 1040 at the earliest.
    m_decoderReady = false;
    m_nextStepAt = t + waitMs;
    m_stepRunning = true;
    ++m_stepCount;
    return forwarded;
}

// The time of arrival is noticed by a change in the byte counter, so it is as exact as the passes
// are frequent. A closed connection sets it to 0, and idleTimeoutStep then falls back on the time
// of the command.
void CComElement::noteReceive()
{
    if (!m_communicator.isConnectionOpen()) {
        m_lastReceiveAt = 0;
        return;
    }
    const uint64_t count = m_communicator.receivedByteCount();
    if (count != m_lastReceiveCount) {
        m_lastReceiveCount = count;
        m_lastReceiveAt = now();
    }
}

bool CComElement::forwardPosition(CComElementBase* handler)
{
    CCommandSnapshot position;
    position.words[CCommandSnapshot::kCode] = 13;
    position.words[3] = 1;
    position.words[6] = static_cast<int32_t>(handler->trackPosition());
    Trace("+++ SetPos: %d\n", position.words[6]);
    return forward(position);
}

// One playback step. A command is taken only when m_decoderReady is set, but the handler runs on
// every pass with an open track, so that the awaited picture can arrive. While no track is open
// the commands stay queued.
bool CComElement::waitState()
{
    CComElementBase* handler = m_activeHandler;
    if (!handler || !handler->isTrackOpen())
        return true;
    noteReceive();
    bool forwarded = false;
    // Saved before nextPlaybackCommand replaces m_lastCommand; the later checks need to know which
    // play was running when the pass began.
    const int32_t lastAtStart = m_lastCommand.code();
    m_commandExecuted = false;
    if (m_decoderReady) {
        if (m_waitState) {
            const int32_t finish = moxial::eDoneWaitEnds;
            m_answers.add(moxial::eValueResult, moxial::eResultCommandDone, sizeof finish, &finish);
            Trace("Unit (%d) : finish Waitstate\n", m_index);
            m_waitState = false;
        }
        const CCommandSnapshot command = nextPlaybackCommand();
        const int64_t t = now();
        if (!executePlaybackCommand(handler, command, lastAtStart, t, forwarded))
            return false;
        // The time-out starts only if a command went out and a picture is expected for it. A
        // command that leaves m_decoderReady set has nothing to wait for.
        if (!m_decoderReady && forwarded) {
            m_idleTiming = true;
            m_idleSince = t;
        }
    } else if (m_idleTiming) {
        idleTimeoutStep();
    }
    const bool result = runHandler(handler, lastAtStart);
    // A handler that fails in a pass that also forwarded a command does not fail the pass.
    return forwarded || result;
}

// With nothing queued the last command is returned again. This is how a play goes on: each pass
// offers it anew, and fastPlayCommand or playCommand decides whether a step is due.
CCommandSnapshot CComElement::nextPlaybackCommand()
{
    CCommandSnapshot command = m_lastCommand;
    if (hasPendingCommands()) {
        m_idleTiming = false;
        bool found = false;
        while (hasPendingCommands()) {
            command = popCommand();
            // Codes outside 0 to 85 are dropped here, and the search goes on with the next entry.
            if (command.code() >= 0 && command.code() <= 85) {
                found = true;
                break;
            }
        }
        if (!found)
            command = m_lastCommand;
        const uint32_t attribute = commandAttribute(command.code());
        // Commands without these bits, such as a filter change, leave m_lastCommand untouched, so
        // a running play continues after them.
        if (attribute & 3) {
            const int32_t previous = m_lastCommand.code();
            m_lastCommand = CCommandSnapshot();
            // The handler is told to stop before the new command reaches it. After 6 or 3 this is
            // an empty snapshot; after 7 or 2 it has bit 0 of word 6 set, and a command that is
            // not a continuous play must carry the forward flag to cause it.
            if ((previous == 6 || previous == 3) && command.code() != 0) {
                forward(m_lastCommand);
            } else if (previous == 7 || previous == 2) {
                if (((attribute & 2) && command.code() != 0) ||
                    (!(attribute & 2) && (command.words[3] & 0xFF))) {
                    CCommandSnapshot stop = m_lastCommand;
                    stop.words[6] |= 1;
                    forward(stop);
                }
            }
            if (attribute & 2) {
                m_lastCommand = command;
                // Marks a play that began in this pass, so that noteHandlerEnds doesn't end it
                // over an end notice that belongs to what ran before.
                m_commandExecuted = true;
            }
            if (m_lastCommand.code() != previous)
                m_playbackChanged = true;
            m_stepCount = 0;
            m_stepRunning = false;
            m_paceDueAt = -1;
        }
    }
    return command;
}

// Reports in two ways: the return value is false only when a recorder command failed, while
// forwarded tells whether the handler accepted something. Cases that expect a picture clear
// m_decoderReady themselves.
bool CComElement::executePlaybackCommand(CComElementBase* handler, const CCommandSnapshot& command,
                                         int32_t lastAtStart, int64_t t, bool& forwarded)
{
    using namespace moxial;
    const int32_t code = command.code();
    switch (code) {
    case eCmdStop:
        if (command.words[3] & 0xFF)
            forwarded = forward(command);
        break;
    case eCmdTrackBegin:
    case eCmdPictureBack:
    case eCmdPictureForward:
    case eCmdTrackEnd:
    case eCmdFilterSearch:
    case eCmdNextChange:
    case eCmdPreviousChange:
        forwarded = searchCommand(handler, command);
        break;
    case eCmdFastPlay:
    case eCmdFastPlayForward:
        forwarded = fastPlayCommand(handler, code, t);
        break;
    case eCmdPlayReverse:
    case eCmdPlayForward:
        forwarded = playCommand(code, t);
        break;
    case eCmdSetFilterIdentifier:
    case eCmdFilterRecord:
    case eCmdTimeRange: {
        const bool continuous = isContinuous(lastAtStart);
        forwarded = forward(command);
        // The position the recorder reports after a camera or filter
        // change brings a picture; without it none comes to wait for.
        if (!continuous && (command.words[7] & 0xFF)) {
            forwardPosition(handler);
            m_decoderReady = false;
        }
        break;
    }
    case eCmdPictureInfoSearch:
        // The element keeps no search start or end for the picture
        // information; the search itself is command 10.
        if (command.words[3] & 0xFF) {
            CCommandSnapshot search;
            search.words[CCommandSnapshot::kCode] = eCmdFilterRecord;
            search.words[CCommandSnapshot::kCameras] = command.cameras();
            forwarded = forward(search);
        }
        break;
    case eCmdRefreshPosition:
        forwarded = forward(command);
        m_decoderReady = false;
        if (!isContinuous(lastAtStart))
            forwardPosition(handler);
        break;
    case eCmdResultListNavigation:
        // The result list's time range and its filter data.
        handler->setTimeWindow(command.wide(10), command.wide(8));
        handler->setFilterData(static_cast<uint32_t>(command.filterData.size()),
                               command.filterData.empty() ? nullptr : command.filterData.data());
        forwarded = forward(command);
        m_decoderReady = false;
        break;
    case eCmdPictureTimes:
        forwarded = forward(command);
        // A picture track's player answers with the times alone: no
        // picture comes to wait for.
        if (!(handler == m_player.get() && !m_player->gopMode()))
            m_decoderReady = false;
        break;
    case eCmdGoToTime:
    case eCmdGoToTimeFields:
    case eCmdShowPicture:
    case eCmdPlayStream:
        forwarded = forward(command);
        m_decoderReady = false;
        break;
    case eCmdGoToPosition:
    case eCmdGoToPosition21:
    case eCmdGoToPositionForward:
    case eCmdGoToPositionBack: {
        CCommandSnapshot copy = command;
        // -1 stands for the present position, which has to be filled in here because only the
        // handler knows it.
        if (copy.words[6] == -1)
            copy.words[6] = static_cast<int32_t>(handler->trackPosition());
        Trace("+++ SetPos: %d\n", copy.words[6]);
        forwarded = forward(copy);
        m_decoderReady = false;
        break;
    }
    default:
        if (!executeRecorderCommand(code, command))
            return false;
        break;
    }
    return true;
}

bool CComElement::searchCommand(CComElementBase* handler, const CCommandSnapshot& command)
{
    using namespace moxial;
    const int32_t code = command.code();
    // Among synced splits, only the one marked last steps back and only the one marked first steps
    // forward. For the others the command, already taken from its list, ends here.
    if ((m_syncId > 0)) {
        if ((code == eCmdPictureBack && !m_syncLast) || (code == eCmdPictureForward && !m_syncFirst))
            return false;
    }
    // The snapshot's search texts go to the handler's filter.
    bool anyText = false;
    for (int e = 0; e < CCommandSnapshot::kFilterTexts; ++e) {
        const int32_t index = command.words[static_cast<size_t>(10 + e)];
        const std::string& text = command.filterTexts[static_cast<size_t>(e)];
        // The texts are filled from the front: the first negative index or empty text ends the
        // list, and entries behind it are ignored.
        if (index < 0 || text.empty())
            break;
        handler->setCriterion(index, text);
        anyText = true;
    }
    if (anyText)
        handler->setTimeWindow(command.wide(16), command.wide(14));
    CCommandSnapshot copy = command;
    // stepPictures uses word 7 for its count and word 6 for the single-picture flag. Both are
    // cleared, so values left in the queued command can't change this step.
    copy.words[7] = 0;
    copy.words[6] &= ~0xFFFF;
    const bool forwarded = forward(copy);
    m_decoderReady = false;
    return forwarded;
}

bool CComElement::fastPlayCommand(CComElementBase* handler, int32_t code, int64_t t)
{
    using namespace moxial;
    // Returning false leaves m_lastCommand in place, so the step is tried again on the next pass.
    if (t < m_nextStepAt ||
        ((m_syncId > 0) && ((code == eCmdFastPlay && !m_syncLast) || (code == eCmdFastPlayForward && !m_syncFirst))))
        return false;
    // The factor scales the configured count, rounded to the nearest whole number: 0.5 with a
    // count of 5 is 2.5 and gives 3 pictures.
    int64_t n = std::max<int64_t>(1, std::llround(m_current.fastPlayFactor() * m_fastPlayCount));
    if (refinedSteps() && m_stepRunning && !handler->filter().useDb) {
        // Late steps are made longer to catch up, with 80 ms of tolerance. At a delay of 40, a
        // step 200 ms late has a lateness of 120 and a multiple of 120 / 40 + 1 = 4, so 5 pictures
        // become 20. From 10000 on nothing is made up. Delays up to 40 divide by the constant,
        // which also covers a delay of 0.
        const int64_t lateness = t - m_nextStepAt - 80;
        if (lateness < 10000) {
            const int32_t delay = m_current.delayMs();
            // A step on time is late by -80..-41 ms: at least one
            // multiple, and never more steps than a step word holds.
            const int64_t multiple = std::max<int64_t>(1, (delay <= 40 ? lateness / 40 : lateness / delay) + 1);
            n *= multiple;
        }
    }
    n = std::clamp<int64_t>(n, 1, 65535);
    // Interlaced recorders step whole frames in the field order's
    // direction: an odd count there, an even one against it.
    const uint32_t fields = m_communicator.fieldFlags();
    if (refinedSteps() && (fields & kFieldsInterlaced)) {
        const bool odd = (fields & (code == eCmdFastPlayForward ? kFieldOrderForward : kFieldOrderBackward)) != 0;
        // Moves a count of the wrong parity up by one, 20 to 21 for instance. At 65535 it goes
        // down instead, because the step word could not hold the next number.
        if ((n % 2 == 1) != odd)
            n = n < 65535 ? n + 1 : n - 1;
    }
    return stepPictures(code == eCmdFastPlay ? eCmdPictureBack : eCmdPictureForward,
                        static_cast<uint16_t>(n), false, t, m_current.delayMs());
}

bool CComElement::playCommand(int32_t code, int64_t t)
{
    using namespace moxial;
    if (t < m_nextStepAt ||
        ((m_syncId > 0) && ((code == eCmdPlayReverse && !m_syncLast) || (code == eCmdPlayForward && !m_syncFirst))))
        return false;
    // Asked last, because a true answer already moves m_paceDueAt forward and must therefore be
    // followed by a step.
    if (!localPictureDue(code, t))
        return false;
    uint16_t count = 1;
    bool single = true;
    int64_t waitMs = m_current.delayMs();
    if (refinedSteps()) {
        const uint32_t fields = m_communicator.fieldFlags();
        // Holds from the second step of a run on, as m_stepRunning is still false for the first,
        // and just when no delay is set.
        if (m_stepRunning && waitMs == 0 && (fields & kFieldsInterlaced) &&
            (fields & (code == eCmdPlayForward ? kFieldOrderForward : kFieldOrderBackward))) {
            count = 3;
            single = false;
        }
        // Keeps the play from running faster than the frame rate: at 25 frames a wait of 0 becomes
        // 40 ms, while a wait of 50 gives 1250 and stays. A rate of 0 is excluded before the
        // division.
        if (m_framesPerSecond > 0 && waitMs * m_framesPerSecond < 1000)
            waitMs = 1000 / m_framesPerSecond;
    }
    return stepPictures(code == eCmdPlayReverse ? eCmdPictureBack : eCmdPictureForward, count, single, t, waitMs);
}

// Spaces the pictures of a local track by the times they were recorded at. Other handlers, and GOP
// tracks, are not held back here.
bool CComElement::localPictureDue(int32_t code, int64_t t)
{
    // The longest wait for one picture (a pause in the recording), and how
    // late a step may come before the play goes on from it.
    constexpr int64_t kLongestGapMs = 5000;
    constexpr int64_t kLateMs = 1000;
    if (m_activeHandler != m_player.get() || !m_player->isOpen() || m_player->gopMode())
        return true;
    if (m_paceDueAt < 0)
        m_paceDueAt = t;  // the picture the play starts on is shown now
    const int64_t next = m_player->currentIndex() + (code == moxial::eCmdPlayReverse ? -1 : 1);
    if (next < m_player->firstIndex() || next > m_player->lastIndex())
        return true;  // the end is told at once
    // The time of the target picture is looked up once and kept, since this is asked on every pass
    // until the picture is due.
    if (next != m_paceIndex) {
        m_paceIndex = next;
        m_paceTime = m_player->pictureTimeAt(next);
    }
    const int64_t here = m_player->pictureTime();
    // Pictures stamped 10000 and 10200 are 200 ms apart; a pause of 30 seconds is cut to 5000. If
    // either time is 0, it is unknown and the step is due without a gap.
    const int64_t gap = here != 0 && m_paceTime != 0 ? std::min<int64_t>(std::llabs(m_paceTime - here), kLongestGapMs) : 0;
    const int64_t due = m_paceDueAt + gap;
    if (t < due)
        return false;
    // Counting on from the due time keeps small delays from adding up: a step due at 1200 and made
    // at 1215 leaves 1200 as the base. If it is more than a second late, the base becomes t, so
    // that the play doesn't rush to catch up.
    m_paceDueAt = t - due > kLateMs ? t : due;
    return true;
}

void CComElement::idleTimeoutStep()
{
    int64_t timeout = m_current.state() == ox::kSplitStateRecorder && m_communicator.protocolLevel() >= 20 ? 5000 : 2000;
    // A connection that still delivers is slow, not idle. The time-out
    // runs from the command at the earliest: bytes from before it say
    // nothing about its answer.
    const bool connected = m_communicator.isConnectionOpen();
    if (connected && m_rasDialing)
        timeout *= 2;
    const int64_t reference =
        connected && m_lastReceiveAt != 0 ? std::max(m_lastReceiveAt, m_idleSince) : m_idleSince;
    // For a recorder at level 20, a command at 1000 and last bytes at 3000 start the wait state
    // only after 8000.
    if (reference != 0 && reference + timeout < now()) {
        const int32_t start = moxial::eDoneWaitStarts;
        m_answers.add(moxial::eValueResult, moxial::eResultCommandDone, sizeof start, &start);
        // Turned off so that the start is posted once. The matching end follows from waitState as
        // soon as the decoder is ready again.
        m_idleTiming = false;
        m_waitState = true;
        Trace("Unit (%d) : start Waitstate\n", m_index);
    }
}

// Calls process at least once and goes on until the handler has no commands left or 40 ms have
// passed, so one split can't occupy the communication thread. If process fails, the end notices
// are not evaluated.
bool CComElement::runHandler(CComElementBase* handler, int32_t lastAtStart)
{
    bool result = true;
    const int64_t start = now();
    while (true) {
        result = handler->process();
        if (!result)
            break;
        if (handler->commandsEmpty() || now() - start >= 40) {
            noteHandlerEnds(handler, lastAtStart);
            break;
        }
    }
    return result;
}

// Looks through the answers for the notices 19, 20 and 21, which say that no further picture is
// coming, and releases whatever waits for one. It changes state and ids but removes nothing from
// the list.
void CComElement::noteHandlerEnds(CComElementBase* handler, int32_t lastAtStart)
{
    const bool continuous = lastAtStart == 2 || lastAtStart == 3 || lastAtStart == 6 || lastAtStart == 7;
    const bool stream = handler == m_processor.get() && m_processor->streamMode();
    // The local track player posts a track end or a failed search instead
    // of a picture, never beside one.
    const bool local = handler == m_player.get();
    if (((stream && !continuous) || local) && !m_decoderReady) {
        // A step the recorder or the local track refused (no picture there)
        // brings no picture: the next command need not wait for one.
        for (CValueItem* item = m_answers.first(); item; item = item->next()) {
            const CValue& v = item->value();
            if (v.type == 0 && (v.id == 19 || v.id == 20 || v.id == 21))
                m_decoderReady = true;
        }
    }
    if (!m_commandExecuted && continuous) {
        // The track's first or last picture ends the play and stays
        // the split's notice; a search's end is not shown.
        bool ended = false;
        for (CValueItem* item = m_answers.first(); item; item = item->next()) {
            const CValue& v = item->value();
            if (v.type == 0 && (v.id == 19 || v.id == 20 || v.id == 21)) {
                // Given another id so that a play running out is not presented as a search that
                // ended.
                if (v.id == 21)
                    item->setId(80);
                ended = true;
            }
        }
        if (ended) {
            // An empty command takes the play's place; otherwise nextPlaybackCommand would repeat
            // the play beyond the end of the track.
            m_lastCommand = CCommandSnapshot();
            m_playbackChanged = true;
            // Neither a recorder's stream nor a local track brings a
            // picture past the end.
            if (stream || local)
                m_decoderReady = true;
        }
    }
}

void CComElement::setSync(int32_t syncId, int32_t delayMs)
{
    m_syncId = syncId;
    m_syncDelayMs = delayMs;
    m_processor->setSync(syncId, delayMs);
}

// With a sync id set, a split that has neither mark makes no steps at all: searchCommand,
// fastPlayCommand and playCommand all check these marks.
void CComElement::setSyncMarks(bool first, bool last)
{
    m_syncFirst = first;
    m_syncLast = last;
}

void CComElement::setProtocolLog(int32_t mode, int unit, const char* name)
{
    m_protocolLogMode = mode;
    m_communicator.openProtocolLogs(mode, unit, name != nullptr ? name : "");
}
