// Status codes of the split elements turned into messages on the split's
// status page, tree writes and a reaction on the split's next unit state
// (stop, or fall back to live), and the reconnect after a dropped link.
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>

#include "core/data/ByteStream.h"
#include "core/tree/DataTree.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeNode.h"
#include "lib_communication/split/CommunicationThread.h"
#include "lib_communication/split/element/ComElementArray.h"
#include "lib_communication/split/status/SplitStatusObserver.h"
#include "core/tree/TreeValues.h"
#include "protocol/MoxialCommand.h"
#include "protocol/RecorderCodes.h"
#include "protocol/SplitCommands.h"
#include "core/tree/SplitState.h"
#include "platform/kernel/Mutex.h"

using namespace moxial;

namespace {
using TreeLock = oxp::ScopedLock<CDataTree>;

// One row of the fixed table. The German text doubles as the key that statusText() hands to
// Translate().
struct StatusRow {
    int32_t code;
    const char* text;
};

// In table order.
constexpr StatusRow kStatusRows[] = {
    {eStatusNoMemory, "Kein Speicher mehr verfuegbar!"},
    {eStatusAccessError, "Schreib-/Lesefehler beim Zugriff!"},
    {eStatusTrackOpenFailed, "Spur kann nicht geoeffnet werden!"},
    {eStatusUnknownTrackFormat, "Unbekanntes Spurformat!\nSpur kann nicht geoeffnet werden!"},
    {eStatusTrackNotOpened, "Spur kann nicht geoeffnet werden!"},
    {eStatusNotConnected, "Es besteht keine Verbindung!"},
    {eStatusConnectRefused, "Verbindungsanfrage wurde abgelehnt!"},
    {eStatusNoNetwork, "Auf das Netzwerk kann nicht zugegriffen werden!"},
    {eStatusConnectFailed, "Es konnte keine Verbindung aufgebaut werden!"},
    {eStatusSocketError, "Unbekannter Fehler bei der Socket-Verbindung."},
    {eStatusConnectionError, "Es ist ein Verbindungsfehler aufgetreten!"},
    {eStatusInvalidConnectionData, "Ungueltige Daten fuer Verbindung!"},
    {eStatusConnectionEnded, "Verbindung wurde beendet."},
    {eStatusCommandFailed, "Protokoll-Befehl wurde nicht ausgefuehrt."},
    {eStatusAccessNotAllowed, "Zugriff auf das System nicht erlaubt."},
    {eStatusRasFailed, "RAS-Zugriff ist fehlgeschlagen!"},
    {eStatusUserNotAllowed,
     "Der Zugriff auf das System ist fuer den angemeldeten Benutzer nicht gestattet.\nVerbindung beendet."},
    {eStatusSessionEnded, "Verbindung wurde beendet."},
    {eStatusInvalidPicture, "Die Bilddaten waren ungueltig."},
    {eStatusFirstPicture, "Das erste Bild der Spur wurde erreicht."},
    {eStatusLastPicture, "Das letzte Bild der Spur wurde erreicht."},
    {eStatusNoPictureFound, "Es konnte kein passendes Bild gefunden werden."},
    {eStatusPictureNotSent, "Das Bild konnte nicht uebertragen werden!"},
    {eStatusPictureOverwritten, "Das Bild wurde bereits ueberschrieben."},
    {eStatusTrackGone, "Die Spur existiert nicht (mehr)."},
    {eStatusTrackDeleted, "Die Spur wurde geloescht."},
    {eStatusInvalidPosition, "Ungueltige Bildposition wurde angegeben."},
    {eStatusFilterFailed, "Fehler beim Setzen des Filters."},
    {eStatusLiveFailed, "Livebild-Zugriff schlug fehl!"},
    {eStatusTrackEmpty, "Die angeforderte Spur ist leer."},
    {eStatusTrackTimeFailed, "Zeitabfrage der Spur ist fehlgeschlagen!"},
    {eStatusBackupAborted, "Das Backup wurde wegen eines Fehlers abgebrochen!"},
    {eStatusConnecting, "Verbindungsaufbau..."},
    {eStatusConnectedReading, "Verbindung besteht.\nDie Geraetedaten werden ermittelt."},
    {eStatusConnected, "Verbindung besteht."},
    {eStatusConnectedInformation, "Verbindung besteht."},
    {eStatusUnknownTarget, "Unbekanntes Moxial-Ziel!"},
    {eStatusUnknownCommand, "Unbekanntes Moxial-Commando!"},
    {eStatusReady, "Bereit"},
    {eStatusInternalError, "Interner Fehler: Kommando kann nicht ausgefuehrt werden!"},
    {eStatusFileOpenFailed, "Oeffnen des Files schlug fehl!"},
    {eStatusRestartFailed, "Systemneustart ist fehlgeschlagen!"},
    {eStatusTrackDeleteFailed, "Loeschen der Spur fehlgeschlagen."},
    {eStatusPasswordFailed, "Das Passwort konnte nicht geaendert werden!"},
    {eStatusRecordOnFailed, "Die Aufnahme in der Spur konnte nicht aktiviert werden!"},
    {eStatusRecordOffFailed, "Die Aufnahme in der Spur konnte nicht deaktiviert werden!"},
    {eStatusRecordAllOnFailed, "Die Aufnahme fuer alle Spuren konnte nicht gestartet werden!"},
    {eStatusRecordAllOffFailed, "Die Aufnahme fuer alle Spuren konnte nicht gestoppt werden!"},
    {eStatusStateQueryFailed, "Die Statusabfrage ist fehlgeschlagen!"},
    {eStatusRelayFailed, "Das Relais konnte nicht gesetzt werden!"},
    {eStatusStoppedOrderly, "Die Verbindung wurde kontrolliert beendet."},
    {eStatusSerialFailed, "Die serielle Uebertragung ist fehlgeschlagen!"},
    {eStatusRasConnecting, "Es wird versucht, eine RAS-Verbindung aufzubauen."},
    {eStatusMonitorAccess, "Spurzugriff auf Monitor 1."},
    {eStatusMessage, "Meldung"},
    {eStatusMonitorFailed, "Monitoraufschaltung schlug fehl!"},
    {eStatusEmpty, ""},
    {eStatusTrackMissing, "Die angeforderte Spur existiert nicht!"},
    {eStatusEventListFailed, "Die Ereignislisten-Abfrage ist fehlgeschlagen!"},
    {eStatusResultListFailed, "Die Ereignislisten-Abfrage ist fehlgeschlagen!"},
    {eStatusContactFailed, "The contact command has failed!"},
    {eStatusIpAddressFailed, "Setting the new IP Address failed!"},
    {eStatusDirectAccessFailed, "Initializing MPEG direct access failed!!"},
    {eStatusDirectReadFailed, "MPEG direct access/read failed!"},
    {eStatusLiveParamsMismatch, "Live-Parameter passen nicht zu laufendem Encoder!"},
    {eStatusTourPause, "Virtueller Rundgang Pause."},
    {eStatusDbError, "Interner DB-Fehler."},
    {eStatusDbBusy, "Die Datenbank hat voruebergehend ein Problem."},
    {eStatusNextList, "Naechste Liste - kein Fehler -"},
    {eStatusComPortUnavailable, "ComPort ist nicht verfuegbar."},
    {eStatusComPortReleased, "release ComPort - erfolgreich -"},
    {eStatusRecorderTimeout, "Rekordertimeout ueberschritten - Suchkriterien einschraenken"},
    {eStatusEncryptionError, "Verschluesselungsfehler"},
    {eStatusSecondUserMissing, "Zweiter Benutzer fehlt"},
    {eStatusUtcUnavailable, "UTC-Steuerung ist nicht verfuegbar"},
    {eStatusUtcReleased, "release UTC - erfolgreich -"},
    {eStatusUtcFailed, "Die UTC-Uebertragung ist fehlgeschlagen!"},
    {eStatusInconsistentPicture, "Inkonsistente Bilddaten!"},
};
// Adding or removing a row means changing this count too, otherwise the build stops here.
static_assert(std::size(kStatusRows) == 78);

// Gives the default reaction for a code. handleStatus() puts it into the reply before the handlers
// run, so a handler can still cancel it, as connectionStatus() does for a refused Zentrix link.
int32_t actionOf(int32_t code)
{
    switch (code) {
    case eStatusNoMemory:
    case eStatusTrackOpenFailed:
    case eStatusUnknownTrackFormat:
    case eStatusNotConnected:
    case eStatusConnectRefused:
    case eStatusNoNetwork:
    case eStatusConnectFailed:
    case eStatusSocketError:
    case eStatusConnectionError:
    case eStatusInvalidConnectionData:
    case eStatusConnectionEnded:
    case eStatusCommandFailed:
    case eStatusAccessNotAllowed:
    case eStatusRasFailed:
    case eStatusUserNotAllowed:
    case eStatusSessionEnded:
    case eStatusEncryptionError:
    case eStatusSecondUserMissing:
        return CCommunicationThread::kActionStop;
    case eStatusTrackNotOpened:
    case eStatusLiveFailed:
    case eStatusTrackEmpty:
    case eStatusTrackMissing:
    case eStatusLiveParamsMismatch:
    case eStatusUtcUnavailable:
        return CCommunicationThread::kActionFallBack;
    default:
        return CCommunicationThread::kActionNone;
    }
}

// Only the label is translated; the value goes in as it is, after a tab. With an untranslated
// label, line("Code", "7") gives "Code:\t7".
std::string line(const char* label, const std::string& value)
{
    return std::string(Translate(label)) + ":\t" + value;
}
}  // namespace

// Rebuilds the whole table in the current language. This invalidates pointers handed out earlier
// by statusEntry(), so none may be kept across a rebuild.
bool CCommunicationThread::statusText()
{
    m_statusTable.clear();
    m_statusTable.reserve(std::size(kStatusRows));
    // The row with the empty text skips Translate() and stays empty, which later means that
    // nothing is shown for it.
    for (const StatusRow& row : kStatusRows)
        m_statusTable.push_back({row.code, actionOf(row.code), row.text[0] ? Translate(row.text) : ""});
    m_rebuildTexts = false;
    return true;
}

// Looks a code up by linear search and returns null for a code without a row. The pointer belongs
// to m_statusTable and holds until the next statusText().
const CCommunicationThread::StatusEntry* CCommunicationThread::statusEntry(int32_t code)
{
    // The table is built on first use and again after m_rebuildTexts was set, so a language change
    // costs nothing until the next status needs a text.
    if (m_rebuildTexts || m_statusTable.empty())
        statusText();
    for (const StatusEntry& entry : m_statusTable)
        if (entry.code == code)
            return &entry;
    return nullptr;
}

// Returns null both for an index outside the list and for a split without an observer, so callers
// need just one test. Ownership stays with m_statusObservers.
CSplitStatusObserver* CCommunicationThread::statusObserver(int n)
{
    if (n < 0 || n >= static_cast<int>(m_statusObservers.size()))
        return nullptr;
    return m_statusObservers[static_cast<size_t>(n)].get();
}

// Copies the parts of the element's next unit state chosen by flags into the split's tree nodes.
// The writes and the flush happen under one tree lock, so other lock holders don't see half of the
// change.
void CCommunicationThread::reflectUnitState(int n, uint32_t flags)
{
    CComElement* element = m_elements.at(n);
    if (!element)
        return;
    TreeLock lock(m_tree);
    const CUnitState& next = element->next();
    // Writes and notifies only when the value differs, so reflecting the same state twice raises
    // no second notification. A missing node is skipped.
    auto write = [&](const char* path, int32_t value) {
        CTreeNode* node = splitNode(n, path);
        if (node && ox::intOf(node) != value)
            node->setIntNotify(value);
    };
    if (flags & kReflectState) {
        write("State", next.state());
        // Unlike State, the icon flags are reset and notified even when the state did not change.
        if (CTreeNode* icons = splitNode(n, "View/IconFlags"))
            icons->setIntNotify(0);
        // The mirror holds one bit per split in a 32-bit value, and a shift by 32 or more would be
        // undefined, hence the limit on n. For n = 3 the mask is 8, so a mirror of 11 becomes 3.
        if (next.state() == ox::kSplitStateNone && n < 32)
            if (CTreeNode* mirror = node("Runtime/General/Tracks/Mirror"))
                mirror->setIntNotify(ox::intOf(mirror) & ~static_cast<int32_t>(1u << n));
    }
    if (flags & kReflectMode) {
        // The element's Zentrix live and playback modes are the split's live and playback.
        int32_t mode = next.mode();
        if (mode == 3)
            mode = ox::kSplitModeLive;
        else if (mode == 4)
            mode = ox::kSplitModePlayback;
        write("Mode", mode);
    }
    if (flags & kReflectCamera)
        write("Cameras", next.camera());
    // Old Zentrix servers echo their keys themselves.
    const bool oldServer = ox::intOf(cachedSplitNode(n, kKeyState)) == ox::kSplitStateZentrix &&
                           ox::intOf(cachedSplitNode(n, kKeyZentrixVersion)) <= 5;
    // The echo is left alone for a Zentrix split whose version is 5 or lower, because writing it
    // here as well would compete with the server's own echo.
    if ((flags & kReflectCommand) && !oldServer) {
        CTreeNode* echo = cachedSplitNode(n, kKeyCommandEcho);
        const int32_t code = element->lastCommand().code();
        if (echo && ox::intOf(echo) != code)
            echo->setIntNotify(code);
    }
    m_tree.flushChanges();
}

// Prepares a new connection attempt after a lost or refused link. It may replace the stop action
// by none through the reference; on an early return the caller's action stays as it was.
void CCommunicationThread::reconnectStep(int n, int32_t code, int32_t value, const uint8_t* data, int32_t& action)
{
    if (ox::intOf(node("Programm/Configuration/Misc/ReconnectOnDrop")) == 0)
        return;
    // A failed RAS access leads to a reconnect only if the event carries exactly one byte and that
    // byte is not 0.
    if (code == eStatusRasFailed && !(value == 1 && data && data[0] != 0))
        return;
    // The pointer is used without a test because handleStatus() has already returned for a split
    // without an element.
    CComElement* element = m_elements.at(n);
    TreeLock lock(m_tree);
    const int32_t state = ox::intOf(splitNode(n, "State"));
    const int32_t mode = ox::intOf(splitNode(n, "Mode"));
    // The delay is set before the test below, so it applies even when the split turns out not to
    // be one that reconnects here.
    element->setWaitUntil(element->now() + kReconnectDelayMs);
    // The unit itself is already heading for no state while the tree still says recorder, live or
    // playback. The tree thus still holds what is to be restored.
    if (element->next().state() == ox::kSplitStateNone && state == ox::kSplitStateRecorder &&
        (mode == ox::kSplitModeLive || mode == ox::kSplitModePlayback)) {
        element->setStopAcknowledged(true);
        // Without this, handleStatus() would carry out the stop and write the empty state over the
        // tree values that the reconnect relies on.
        action = kActionNone;
        if (mode == ox::kSplitModePlayback) {
            const CTreeNode* posTime = splitNode(n, "TrackInfo/PosTime");
            // The position is used only if the node holds exactly 8 bytes and a time other than 0;
            // otherwise playback is resumed without a jump.
            if (posTime && posTime->valueLength() == 8 && ox::int64Of(posTime) != 0) {
                CCommandSnapshot position;
                position.words[CCommandSnapshot::kCode] = eCmdGoToTime;
                position.setValue(ox::int64Of(posTime));
                element->queueCommand(position, 1, true);
            }
        }
        // Marks the split's cached key nodes as changed although their values are the same, so
        // that their listeners handle them again. Slots without a node are passed over.
        for (int s = 0; s < kSplitSlots; ++s)
            if (CTreeNode* key = m_splitSlots[static_cast<size_t>(n)][static_cast<size_t>(s)].node)
                key->notifyChanged();
    }
    m_tree.flushChanges();
}

// Entry for a fresh event. The eArrived pass allows tree writes, unit reactions and the reconnect,
// which the pass from retranslateShownMessages() leaves out.
void CCommunicationThread::onStatusEvent(int n, int32_t code, int32_t value, const uint8_t* data, bool zentrix)
{
    handleStatus(n, code, value, data, zentrix, StatusPass::eArrived);
}

// Composes the last message of each split again from its recorded code and data, so it appears in
// the current language without the event's side effects being repeated.
void CCommunicationThread::retranslateShownMessages()
{
    for (int n = 0; n < static_cast<int>(m_shownStatus.size()); ++n) {
        const ShownStatus& last = m_shownStatus[static_cast<size_t>(n)];
        CSplitStatusObserver* status = statusObserver(n);
        // A split is skipped if it never showed a message, has no observer, or its page has moved
        // on to something other than the last message.
        if (!last.shown || !status || !status->showsLastMessage())
            continue;
        // A copy: the pass below records the event again.
        const ShownStatus again = last;
        // The size of the recorded copy serves as the value, and empty data is passed as null, so
        // the length tests in the handlers work as for a fresh event.
        handleStatus(n, again.code, static_cast<int32_t>(again.data.size()), again.data.empty() ? nullptr : again.data.data(),
                     again.zentrix, StatusPass::eRetranslated);
    }
}

// One status event as the handlers by subject read it.
struct CCommunicationThread::StatusEvent {
    // The event only refers to the caller's data, text and element. It is valid during the
    // handleStatus() call that built it and must not be stored.
    int n;
    int32_t code;
    // The handlers read this as the length of data in bytes and test it before they touch the
    // data.
    int32_t value;
    const uint8_t* data;
    bool zentrix;
    bool arrived;            // false: only the message is composed again
    const std::string& text; // the code's text from the table
    CComElement& element;
    // The data as one 32-bit word (0 when it is not exactly one).
    bool has4() const { return value == 4 && data; }
    // A result of 0 can mean a transmitted 0 or missing data; where that matters, ask has4()
    // first.
    int32_t d32() const { return has4() ? ox::ByteReader(data, 4).i32() : 0; }
    // Reads the 32-bit word at byte offset 4 * i without a range check. The caller must have
    // tested value first: word(2) needs 12 bytes.
    int32_t word(int i) const { return ox::ByteReader(data + 4 * i, 4).i32(); }
    std::string dataText() const
    {
        // Stops at the first zero byte or after value bytes, so the data need not be terminated.
        // The bytes 'a', 'b', 0, 'c' give "ab". Needs data that is not null and a positive value.
        return std::string(reinterpret_cast<const char*>(data),
                           strnlen(reinterpret_cast<const char*>(data), static_cast<size_t>(value)));
    }
};

// What a status event makes: the message (empty: nothing shown), whether it
// is a notice, and the reaction on the split's unit.
struct CCommunicationThread::StatusReply {
    // Left empty by a handler that takes a code but shows nothing; the page then keeps its earlier
    // message.
    std::string message;
    bool notice = false;
    int32_t action = kActionNone;
};

// Handles the codes about setting up and losing the link. The result says whether the code was
// taken, not whether there is a message, and this holds for the other handlers by subject too.
bool CCommunicationThread::connectionStatus(const StatusEvent& e, StatusReply& r)
{
    const std::string& t = e.text;
    // Cases that break go on to the reconnect at the end, while cases that return skip it. A new
    // code for a lost link therefore has to break.
    switch (e.code) {
    case eStatusConnectRefused:
    case eStatusConnectFailed:
    case eStatusConnectionEnded:
        // For Zentrix these codes are only reported: the table's stop is cancelled and the early
        // return bypasses the reconnect.
        if (e.zentrix) {
            r.message = t + " (Port: 30004)\n";
            r.action = kActionNone;
            return true;
        }
        r.message = t + "\n";
        break;
    case eStatusNoNetwork:
    case eStatusRasFailed:
        r.message = t + "\n";
        break;
    case eStatusSocketError:
        // Shows 0 if the event does not carry exactly four bytes.
        r.message = t + "\n" + Translate("Socket Error Code") + ": " + std::to_string(e.has4() ? e.d32() : 0);
        break;
    case eStatusConnectionError:
        r.message = t + "\n" + (e.data && e.value > 0 ? e.dataText() : std::string());
        break;
    case eStatusConnecting:
        // For Zentrix the code is taken without a message, so handleStatus() does not fall back to
        // the table text.
        if (!e.zentrix) {
            TreeLock lock(m_tree);
            r.message = t + "\n" + line("IP", ox::textOf(splitNode(e.n, "Connection/IP"))) + "\n";
        }
        return true;
    case eStatusConnectedReading:
    case eStatusRasConnecting:
        if (!e.zentrix)
            r.message = t;
        return true;
    case eStatusConnected:
    case eStatusConnectedInformation: {
        // Both codes show the same message, but only a newly arrived eStatusConnected sets the
        // keep-alive time and writes the device info. Retranslating must not touch the session.
        if (e.code == eStatusConnected && e.arrived) {
            e.element.communicator().setKeepAliveSeconds(60);
            if (!e.zentrix)
                writeDeviceInfo(e.n);
        }
        if (e.zentrix)
            return true;
        // The device values come from the communicator's record at this moment, not from the
        // event, so a retranslated message can show newer values than the first one did.
        CRecorderDeviceInfo* info = e.element.communicator().stateRecord();
        const char* version = info->GetProgramVersion();
        const char* serial = info->GetSerialNumber();
        // The two strings can be null and are then shown as empty, since a std::string must not be
        // built from a null pointer.
        r.message = t + "\n" + line("Version", version ? version : "") + "\n" + line("Ser.-Nr.", serial ? serial : "") +
                    "\n" + line("Kameras", std::to_string(info->GetCameraCount())) + "\n" +
                    line("Spuren", std::to_string(info->GetTrackCount()));
        return true;
    }
    default:
        return false;
    }
    // A dropped or refused link: the reconnect, when the settings ask for it.
    if (e.arrived)
        reconnectStep(e.n, e.code, e.value, e.data, r.action);
    return true;
}

// Explains failed commands from the header sent along with the event. The action is not touched,
// so eStatusCommandFailed still stops the unit afterwards.
bool CCommunicationThread::requestStatus(const StatusEvent& e, StatusReply& r)
{
    const std::string& t = e.text;
    switch (e.code) {
    case eStatusCommandFailed:
    case eStatusUnknownTarget:
    case eStatusUnknownCommand:
        // Reading the header needs 24 bytes; with less, the message says that there is no usable
        // data.
        if (e.value < 24 || !e.data) {
            r.message = t + "\n" + Translate("Unbekannte/Keine Daten");
        } else {
            CMoxialCommand header;
            header.readHeader(e.data, false);
            // The fixed text takes 55 characters and six 32-bit numbers take at most 10 digits
            // each, so 115 characters plus the terminator fit.
            char lines[256];
            std::snprintf(lines, sizeof lines, "\nTarget: %u\nCommand: %u\nComIdent: %u\nLParam: %u\nAck: %u\nDataLen: %u",
                          header.getTarget(), header.getCom(), header.getIdent(), header.getLParam(), header.getAck(),
                          header.getDataLen());
            r.message = t + lines;
        }
        return true;
    case eStatusInternalError:
        // A missing command number is shown as -1 to keep it apart from a transmitted 0.
        r.message = t + "\n" + line("Kommando", std::to_string(e.has4() ? e.d32() : -1));
        return true;
    default:
        return false;
    }
}

// Handles codes about single pictures and the live picture. The picture codes become notices,
// which handleStatus() shows without the system or track prefix.
bool CCommunicationThread::pictureStatus(const StatusEvent& e, StatusReply& r)
{
    const std::string& t = e.text;
    switch (e.code) {
    case eStatusFirstPicture:
    case eStatusLastPicture:
    case eStatusNoPictureFound:
    case eStatusPictureNotSent:
    case eStatusPictureOverwritten:
    case eStatusInconsistentPicture:
        r.notice = true;
        r.message = t;
        return true;
    case eStatusLiveFailed:
        // The detailed form has three words: camera index, a word that must not be 0, and a number
        // shown after the camera. The table's fallback remains in force on this path.
        if (e.value == 12 && e.data && e.word(1) != 0) {
            const int32_t c = e.word(0);
            CRecorderDeviceInfo* info = e.element.communicator().stateRecord();
            // The index counts from 0 and is checked against the camera count before the lookup.
            // Words 2, 1, 5 with a camera named "Tor" give "Tor (3, 5)"; an index without a camera
            // gives just its number plus 1.
            const CCameraEntry* camera = c >= 0 && c < info->GetCameraCount() ? info->GetCamera(c) : nullptr;
            std::string name;
            if (c < 0)
                name = std::string(Translate("Unbekannt")) + " (-)";
            else if (camera)
                name = camera->GetName() + " (" + std::to_string(static_cast<long long>(c) + 1) + ", " +
                       std::to_string(e.word(2)) + ")";
            else
                name = std::to_string(static_cast<long long>(c) + 1);
            r.message = t + "\n" + line("Kamera", name);
        } else if (e.arrived) {
            // Without details nothing is shown and the fallback is cancelled. Exclusive mode is
            // given up only if the next unit is not commanding.
            if (!e.element.next().commanding() && e.element.next().isExclusiveMode())
                e.element.next().setExclusiveMode(false);
            r.action = kActionNone;
        }
        return true;
    case eStatusLiveParamsMismatch:
        // Needs both words, bit rate and GOP format; any other length shows the plain text. The
        // split falls back in either case.
        if (e.value == 8 && e.data)
            r.message = t + "\n" + line("Bitrate", std::to_string(e.word(0))) + "\n" +
                        line("GOP Format", std::to_string(e.word(1)));
        else
            r.message = t;
        return true;
    default:
        return false;
    }
}

// Handles codes about tracks, files and lists. Several of them show nothing and instead write an
// empty or failed result to the tree, so that listeners waiting there are told.
bool CCommunicationThread::trackStatus(const StatusEvent& e, StatusReply& r)
{
    const std::string& t = e.text;
    // Tree writes happen once, when the code arrives.
    auto write = [&](const std::function<void()>& change) {
        // A retranslated message must not repeat the write, for example empty a received file that
        // has come in since.
        if (!e.arrived)
            return;
        TreeLock lock(m_tree);
        change();
        m_tree.flushChanges();
    };
    switch (e.code) {
    case eStatusTrackOpenFailed:
        // Only a four-byte value other than 0 selects the device text; a 0 or any other length
        // selects the file text.
        r.message = std::string(Translate(e.value != 4 || e.d32() == 0 ? "Die Datei kann nicht geoeffnet werden!"
                                                                         : "Das Geraet kann nicht geoeffnet werden")) +
                    "\n" + t;
        return true;
    case eStatusBackupAborted:
        if (!e.has4()) {
            r.message = t + "\n" + Translate("Unbekannter Fehler!");
        } else {
            // The lock covers the read of the path node while the error text is composed.
            TreeLock lock(m_tree);
            r.message = t + "\n" + CComElementArray::trackErrorText("Backup", ox::textOf(splitNode(e.n, "Backup/Path")), e.d32());
        }
        return true;
    case eStatusFileOpenFailed:
        write([&] {
            if (CTreeNode* file = splitNode(e.n, "MoxialData/ReceivedFile")) {
                // An empty value together with a notification reports that no file came; without
                // the notification listeners would not learn of it.
                file->setRaw(nullptr, 0);
                file->notifyChanged();
            }
        });
        return true;
    case eStatusTrackDeleteFailed:
        r.message = t;
        write([&] {
            if (CTreeNode* result = splitNode(e.n, "MoxialData/TrackDeleteResult"))
                result->setIntNotify(0);
        });
        return true;
    case eStatusTrackMissing:
        r.message = e.has4() ? t + "\n" + line("Spur-ID", std::to_string(e.d32())) : t;
        return true;
    case eStatusEventListFailed:
        write([&] {
            if (CTreeNode* list = splitNode(e.n, "TrackInfo/EventList")) {
                // The old events are removed before the notification, so a listener finds an empty
                // list and not the result of an earlier query.
                list->removeAllChildren(this);
                list->notifyChanged(this);
            }
        });
        return true;
    case eStatusResultListFailed:
        // The child count serves as the next number: with parts 0 to 2 present, the empty end part
        // gets number 3.
        write([&] {
            // An empty item after the parts already stored ends the list
            // without losing them.
            if (CTreeNode* results = splitNode(e.n, "TrackInfo/ResultListArray"))
                if (CTreeNode* end = m_tree.createNumberedChild(results, results->childCount()))
                    if (CTreeNode* part = findNodeByPath(end, "ResultListPart")) {
                        part->setRaw(nullptr, 0);
                        part->notifyChanged();
                    }
        });
        return true;
    case eStatusStoppedOrderly:
        write([&] {
            // This value is set without a notification of its own. It comes before InvalidateMe so
            // that a listener reacting to that node reads the new value.
            if (CTreeNode* init = splitNode(e.n, "Connection/isInitialized"))
                init->setInt(e.element.communicator().isSessionReady() ? 1 : 0);
            if (CTreeNode* invalidate = splitNode(e.n, "InvalidateMe"))
                invalidate->setIntNotify(1);
        });
        return true;
    default:
        return false;
    }
}

// Handles codes about ports, monitor, database and UTC. It is asked last, and a code it refuses
// too gets its plain table text in handleStatus().
bool CCommunicationThread::deviceStatus(const StatusEvent& e, StatusReply& r)
{
    const std::string& t = e.text;
    switch (e.code) {
    case eStatusSerialFailed:
        // A word of 0 means COM 1 and any other value COM 2; without exactly four bytes the port
        // is reported as unknown.
        r.message = t + "\n" + line("Com-Port", !e.has4() ? Translate("Keine Information") : e.d32() != 0 ? "COM 2" : "COM 1") + "\n";
        return true;
    case eStatusMonitorAccess:
        // A single byte of 1 suppresses the message; the code still counts as taken.
        if (!(e.value == 1 && e.data && e.data[0] == 1))
            r.message = t;
        return true;
    case eStatusMessage:
        // The text comes entirely from the event, so it is not translated, and the table text is
        // not used.
        if (!e.zentrix && e.data && e.value > 0)
            r.message = e.dataText();
        return true;
    case eStatusContactFailed:
        r.message = e.has4() ? t + "\n" + line("Code", std::to_string(e.d32())) : t;
        return true;
    case eStatusDbError:
    case eStatusDbBusy:
        r.notice = true;
        // With a word of 5 the text is followed by " (5)".
        r.message = e.has4() ? t + " (" + std::to_string(e.d32()) + ")" : t;
        return true;
    case eStatusUtcUnavailable:
        r.message = t;
        if (e.arrived) {
            TreeLock lock(m_tree);
            if (CTreeNode* decoder = splitNode(e.n, "View/DecoderCommand"))
                decoder->setIntNotify(6);
            m_tree.flushChanges();
        }
        return true;
    case eStatusUtcFailed:
        // Four bytes are read as one acknowledge number. Six bytes are shown as hex, leaving out
        // the first two: 01 02 0A FF at offsets 2 to 5 appear in just that order.
        if (e.value == 4 && e.data) {
            r.message = t + " (Ack: " + std::to_string(e.d32()) + ")";
        } else if (e.value == 6 && e.data) {
            char bytes[64];
            std::snprintf(bytes, sizeof bytes, " (Bytes le:%02X %02X %02X %02X)", e.data[2], e.data[3], e.data[4], e.data[5]);
            r.message = t + bytes;
        } else {
            r.message = t;
        }
        return true;
    default:
        return false;
    }
}

// Runs one event through table lookup, handlers, prefix, record, reaction and display. The order
// matters: the prefix and the record need the unit as it was before the reaction changes it.
void CCommunicationThread::handleStatus(int n, int32_t code, int32_t value, const uint8_t* data, bool zentrix,
                                        StatusPass pass)
{
    CComElement* element = m_elements.at(n);
    if (code == eStatusIgnored || !element)
        return;
    // Composing the message again does nothing else of the code again.
    const bool arrived = pass == StatusPass::eArrived;
    const StatusEntry* entry = statusEntry(code);
    // The text is copied, so it stays valid even if the table is rebuilt while the event is
    // handled.
    const std::string t = entry ? entry->text : Translate("Nicht abgefangene Fehlermeldung!");
    const StatusEvent event{n, code, value, data, zentrix, arrived, t, *element};
    StatusReply reply;
    // Must be set before the handlers run, because some of them replace it. Unknown codes cause no
    // reaction.
    reply.action = entry ? entry->action : kActionNone;
    // A code no subject takes shows its text.
    if (!connectionStatus(event, reply) && !requestStatus(event, reply) && !pictureStatus(event, reply) &&
        !trackStatus(event, reply) && !deviceStatus(event, reply))
        reply.message = t;
    const std::string& m = reply.message;
    const bool notice = reply.notice;
    int32_t action = reply.action;

    // The prefix names the split's system or local track as it was when
    // the code came.
    ShownStatus& record = m_shownStatus[static_cast<size_t>(n)];
    // A retranslated message keeps the recorded state and name, since the unit may have been
    // stopped or switched since then.
    int32_t unitState = record.unitState;
    std::string unitName = record.unitName;
    if (arrived) {
        // Read before the stop below sets the state to none; afterwards the prefix would be lost.
        const CUnitState& next = element->next();
        unitState = next.state();
        unitName = unitState == ox::kSplitStateRecorder ? next.connectionName()
                   : unitState == ox::kSplitStateLocal  ? next.localMedium()
                                                        : std::string();
    }
    std::string shown;
    if (!m.empty()) {
        if (notice)
            shown = m;
        else if (unitState == ox::kSplitStateRecorder)
            shown = line("System", unitName) + "\n" + m;
        else if (unitState == ox::kSplitStateLocal)
            shown = line("Lokale Spur", unitName) + "\n" + m;
        else
            shown = m;
    }
    // A code that shows nothing leaves the page of the one before.
    if (arrived && !shown.empty()) {
        // Only fresh events with a visible message are recorded, so a silent code does not
        // displace the message that a later retranslation needs.
        record.shown = true;
        record.code = code;
        // Copies the bytes, since the caller's buffer need not outlive the call. Null data or a
        // value of 0 or less gives an empty range.
        record.data.assign(data, data && value > 0 ? data + value : data);
        record.zentrix = zentrix;
        record.unitState = unitState;
        record.unitName = unitName;
    }

    // A retranslation changes the text only and must never stop or switch the unit again.
    if (!arrived) {
        action = kActionNone;
    } else if (action == kActionStop) {
        // The next state is set to none before reflectUnitState() copies it to the tree; the other
        // way round the tree would keep the old state.
        element->setStopAcknowledged(true);
        element->next().setState(ox::kSplitStateNone, false);
        reflectUnitState(n, kReflectState);
        element->endSeries(1);
    } else if (action == kActionFallBack) {
        element->setCameraWasReset(true);
        CUnitState& next = element->next();
        // A recorder split stays connected to its unit and gives up only mode and camera. Any
        // other split has no live picture to return to here and goes to no state.
        if (next.state() == ox::kSplitStateRecorder) {
            next.setMode(0);
            next.setCamera(-1, 0);
            // An H.264 camera gets -2 as the next camera. Otherwise -1 stays there and the current
            // unit's camera is set to -1 as well.
            if (element->isH264Camera())
                next.setCamera(-2, 0);
            else
                element->current().setCameraOnly(-1);
            reflectUnitState(n, kReflectMode | kReflectCamera);
        } else {
            next.setState(ox::kSplitStateNone, true);
            reflectUnitState(n, kReflectState);
        }
        element->endSeries(0);
    }
    // Also set to an empty text when the code shows nothing, unlike the record, which keeps the
    // last visible message.
    m_lastStatusText = shown;
    if (!shown.empty())
        if (CSplitStatusObserver* status = statusObserver(n))
            status->showMessage(shown, notice ? 1 : 0);
}
