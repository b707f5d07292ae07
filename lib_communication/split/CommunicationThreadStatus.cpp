// Status codes of the split elements turned into messages on the split's
// status page, tree writes and a reaction on the split's next unit state
// (stop, or fall back to live), and the reconnect after a dropped link.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "core/data/ByteStream.h"
#include "core/tree/DataTree.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeNode.h"
#include "lib_communication/split/CommunicationThread.h"
#include "lib_communication/split/element/ComElementArray.h"
#include "lib_communication/split/status/SplitStatusObserver.h"
#include "lib_communication/split/TreeValues.h"
#include "lib_communication/protocol/MoxialCommand.h"
#include "lib_communication/protocol/RecorderCodes.h"
#include "platform/kernel/Mutex.h"

using namespace moxial;

namespace {
using TreeLock = oxp::ScopedLock<CDataTree>;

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
static_assert(std::size(kStatusRows) == 78);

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

std::string line(const char* label, const std::string& value)
{
    return std::string(Translate(label)) + ":\t" + value;
}
}  // namespace

bool CCommunicationThread::statusText()
{
    m_statusTable.clear();
    m_statusTable.reserve(std::size(kStatusRows));
    for (const StatusRow& row : kStatusRows)
        m_statusTable.push_back({row.code, actionOf(row.code), row.text[0] ? Translate(row.text) : ""});
    m_rebuildTexts = false;
    return true;
}

const CCommunicationThread::StatusEntry* CCommunicationThread::statusEntry(int32_t code)
{
    if (m_rebuildTexts || m_statusTable.empty())
        statusText();
    for (const StatusEntry& entry : m_statusTable)
        if (entry.code == code)
            return &entry;
    return nullptr;
}

CSplitStatusObserver* CCommunicationThread::statusObserver(int n)
{
    if (n < 0 || n >= static_cast<int>(m_statusObservers.size()))
        return nullptr;
    return m_statusObservers[static_cast<size_t>(n)].get();
}

void CCommunicationThread::reflectUnitState(int n, uint32_t flags)
{
    CComElement* element = m_elements.at(n);
    if (!element)
        return;
    TreeLock lock(m_tree);
    const CUnitState& next = element->next();
    auto write = [&](const char* path, int32_t value) {
        CTreeNode* node = splitNode(n, path);
        if (node && node->getInt() != value)
            node->setIntNotify(value);
    };
    if (flags & kReflectState) {
        write("State", next.state());
        if (CTreeNode* icons = splitNode(n, "View/IconFlags"))
            icons->setIntNotify(0);
        if (next.state() == 0 && n < 32)
            if (CTreeNode* mirror = node("Runtime/General/Tracks/Mirror"))
                mirror->setIntNotify(mirror->getInt() & ~static_cast<int32_t>(1u << n));
    }
    if (flags & kReflectMode)
        write("Mode", next.mode() == 3 ? 0 : next.mode() == 4 ? 1 : next.mode());
    if (flags & kReflectCamera)
        write("Cameras", next.camera());
    // Old Zentrix servers echo their keys themselves.
    const bool oldServer = intOf(splitNode(n, "State")) == 3 && intOf(splitNode(n, "Zentrix/Version")) <= 5;
    if ((flags & kReflectCommand) && !oldServer)
        write("CommandEcho", element->lastCommand().code());
    m_tree.flushChanges();
}

void CCommunicationThread::reconnectStep(int n, int32_t code, int32_t value, const uint8_t* data, int32_t& action)
{
    if (intOf(node("Programm/Configuration/Misc/ReconnectOnDrop")) == 0)
        return;
    if (code == eStatusRasFailed && !(value == 1 && data && data[0] != 0))
        return;
    CComElement* element = m_elements.at(n);
    TreeLock lock(m_tree);
    const int32_t state = intOf(splitNode(n, "State"));
    const int32_t mode = intOf(splitNode(n, "Mode"));
    element->setWaitUntil(element->now() + kReconnectDelayMs);
    if (element->next().state() == 0 && state == 1 && (mode == 0 || mode == 1)) {
        element->setStopAcknowledged(true);
        action = kActionNone;
        if (mode == 1) {
            const CTreeNode* posTime = splitNode(n, "TrackInfo/PosTime");
            if (posTime && posTime->valueLength() == 8 && posTime->getInt64() != 0) {
                CCommandSnapshot position;
                position.words[CCommandSnapshot::kCode] = 11;
                position.setValue(posTime->getInt64());
                element->queueCommand(position, 1, true);
            }
        }
        for (int s = 0; s < kSplitSlots; ++s)
            if (CTreeNode* key = m_splitSlots[static_cast<size_t>(n)][static_cast<size_t>(s)].node)
                key->notifyChanged();
    }
    m_tree.flushChanges();
}

void CCommunicationThread::onStatusEvent(int n, int32_t code, int32_t value, const uint8_t* data, bool zentrix)
{
    handleStatus(n, code, value, data, zentrix, StatusPass::eArrived);
}

void CCommunicationThread::retranslateShownMessages()
{
    for (int n = 0; n < static_cast<int>(m_shownStatus.size()); ++n) {
        const ShownStatus& last = m_shownStatus[static_cast<size_t>(n)];
        CSplitStatusObserver* status = statusObserver(n);
        if (!last.shown || !status || !status->showsLastMessage())
            continue;
        // A copy: the pass below records the event again.
        const ShownStatus again = last;
        handleStatus(n, again.code, static_cast<int32_t>(again.data.size()), again.data.empty() ? nullptr : again.data.data(),
                     again.zentrix, StatusPass::eRetranslated);
    }
}

void CCommunicationThread::handleStatus(int n, int32_t code, int32_t value, const uint8_t* data, bool zentrix,
                                        StatusPass pass)
{
    CComElement* element = m_elements.at(n);
    if (code == eStatusIgnored || !element)
        return;
    // Composing the message again does nothing else of the code again.
    const bool arrived = pass == StatusPass::eArrived;
    const StatusEntry* entry = statusEntry(code);
    const std::string t = entry ? entry->text : Translate("Nicht abgefangene Fehlermeldung!");
    int32_t action = entry ? entry->action : kActionNone;
    const bool has4 = value == 4 && data;
    const int32_t d32 = has4 ? ox::ByteReader(data, 4).i32() : 0;
    auto word = [&](int i) { return ox::ByteReader(data + 4 * i, 4).i32(); };
    // A code that composes nothing shows nothing.
    std::string m;
    bool notice = false;
    char number[64];
    switch (code) {
    case eStatusTrackOpenFailed:
        m = std::string(Translate(value != 4 || d32 == 0 ? "Die Datei kann nicht geoeffnet werden!"
                                                          : "Das Geraet kann nicht geoeffnet werden")) +
            "\n" + t;
        break;
    case eStatusConnectRefused:
    case eStatusConnectFailed:
    case eStatusConnectionEnded:
        if (zentrix) {
            m = t + " (Port: 30004)\n";
            action = kActionNone;
            break;
        }
        m = t + "\n";
        if (arrived)
            reconnectStep(n, code, value, data, action);
        break;
    case eStatusNoNetwork:
    case eStatusRasFailed:
        m = t + "\n";
        if (arrived)
            reconnectStep(n, code, value, data, action);
        break;
    case eStatusSocketError:
        std::snprintf(number, sizeof number, "%d", has4 ? d32 : 0);
        m = t + "\n" + Translate("Socket Error Code") + ": " + number;
        if (arrived)
            reconnectStep(n, code, value, data, action);
        break;
    case eStatusConnectionError:
        m = t + "\n" + (data && value > 0 ? std::string(reinterpret_cast<const char*>(data),
                                                          strnlen(reinterpret_cast<const char*>(data), static_cast<size_t>(value)))
                                          : std::string());
        if (arrived)
            reconnectStep(n, code, value, data, action);
        break;
    case eStatusCommandFailed:
    case eStatusUnknownTarget:
    case eStatusUnknownCommand:
        if (value < 24 || !data) {
            m = t + "\n" + Translate("Unbekannte/Keine Daten");
        } else {
            CMoxialCommand header;
            header.readHeader(data, false);
            char lines[256];
            std::snprintf(lines, sizeof lines, "\nTarget: %u\nCommand: %u\nComIdent: %u\nLParam: %u\nAck: %u\nDataLen: %u",
                          header.getTarget(), header.getCom(), header.getIdent(), header.getLParam(), header.getAck(),
                          header.getDataLen());
            m = t + lines;
        }
        break;
    case eStatusFirstPicture:
    case eStatusLastPicture:
    case eStatusNoPictureFound:
    case eStatusPictureNotSent:
    case eStatusPictureOverwritten:
    case eStatusInconsistentPicture:
        notice = true;
        m = t;
        break;
    case eStatusDbError:
    case eStatusDbBusy:
        notice = true;
        std::snprintf(number, sizeof number, " (%d)", d32);
        m = has4 ? t + number : t;
        break;
    case eStatusLiveFailed:
        if (value == 12 && data && word(1) != 0) {
            const int32_t c = word(0);
            std::string camera;
            const CCameraEntry* entry26 =
                c >= 0 && c < element->communicator().stateRecord()->GetCameraCount() ? element->communicator().stateRecord()->GetCamera(c) : nullptr;
            if (c < 0) {
                camera = std::string(Translate("Unbekannt")) + " (-)";
            } else if (entry26) {
                std::snprintf(number, sizeof number, " (%lld, %d)", static_cast<long long>(c) + 1, word(2));
                camera = entry26->GetName() + number;
            } else {
                std::snprintf(number, sizeof number, "%lld", static_cast<long long>(c) + 1);
                camera = number;
            }
            m = t + "\n" + line("Kamera", camera);
        } else if (arrived) {
            if (!element->next().commanding() && element->next().isExclusiveMode())
                element->next().setExclusiveMode(false);
            action = kActionNone;
        }
        break;
    case eStatusBackupAborted:
        if (!has4) {
            m = t + "\n" + Translate("Unbekannter Fehler!");
        } else {
            TreeLock lock(m_tree);
            m = t + "\n" + CComElementArray::trackErrorText("Backup", textOf(splitNode(n, "Backup/Path")), d32);
        }
        break;
    case eStatusConnecting:
        if (!zentrix) {
            TreeLock lock(m_tree);
            m = t + "\n" + line("IP", textOf(splitNode(n, "Connection/IP"))) + "\n";
        }
        break;
    case eStatusConnectedReading:
    case eStatusRasConnecting:
        if (!zentrix)
            m = t;
        break;
    case eStatusConnected:
    case eStatusConnectedInformation:
        if (code == eStatusConnected && arrived) {
            element->communicator().setKeepAliveSeconds(60);
            if (!zentrix)
                writeDeviceInfo(n);
        }
        if (!zentrix) {
            CRecorderDeviceInfo* info = element->communicator().stateRecord();
            char counts[64];
            std::snprintf(counts, sizeof counts, "%d", info->GetCameraCount());
            std::string cameras = counts;
            std::snprintf(counts, sizeof counts, "%d", info->GetTrackCount());
            const char* version = info->GetProgramVersion();
            const char* serial = info->GetSerialNumber();
            m = t + "\n" + line("Version", version ? version : "") + "\n" + line("Ser.-Nr.", serial ? serial : "") +
                "\n" + line("Kameras", cameras) + "\n" + line("Spuren", counts);
        }
        break;
    case eStatusInternalError:
        std::snprintf(number, sizeof number, "%d", has4 ? d32 : -1);
        m = t + "\n" + line("Kommando", number);
        break;
    case eStatusFileOpenFailed: {
        if (!arrived)
            break;
        TreeLock lock(m_tree);
        if (CTreeNode* file = splitNode(n, "MoxialData/ReceivedFile")) {
            file->setRaw(nullptr, 0);
            file->notifyChanged();
        }
        m_tree.flushChanges();
        break;
    }
    case eStatusTrackDeleteFailed: {
        m = t;
        if (!arrived)
            break;
        TreeLock lock(m_tree);
        if (CTreeNode* result = splitNode(n, "MoxialData/TrackDeleteResult"))
            result->setIntNotify(0);
        m_tree.flushChanges();
        break;
    }
    case eStatusSerialFailed:
        m = t + "\n" + line("Com-Port", !has4 ? Translate("Keine Information") : d32 != 0 ? "COM 2" : "COM 1") + "\n";
        break;
    case eStatusMonitorAccess:
        if (value == 1 && data && data[0] == 1) {
            m.clear();
            break;
        }
        m = t;
        break;
    case eStatusMessage:
        if (!zentrix && data && value > 0)
            m = std::string(reinterpret_cast<const char*>(data),
                            strnlen(reinterpret_cast<const char*>(data), static_cast<size_t>(value)));
        break;
    case eStatusTrackMissing:
        std::snprintf(number, sizeof number, "%d", d32);
        m = has4 ? t + "\n" + line("Spur-ID", number) : t;
        break;
    case eStatusEventListFailed: {
        if (!arrived)
            break;
        TreeLock lock(m_tree);
        if (CTreeNode* list = splitNode(n, "TrackInfo/EventList")) {
            list->removeAllChildren(this);
            list->notifyChanged(this);
        }
        m_tree.flushChanges();
        break;
    }
    case eStatusResultListFailed: {
        if (!arrived)
            break;
        TreeLock lock(m_tree);
        if (CTreeNode* results = splitNode(n, "TrackInfo/ResultListArray")) {
            // An empty item after the parts already stored ends the list
            // without losing them.
            if (CTreeNode* end = m_tree.createNumberedChild(results, results->childCount()))
                if (CTreeNode* part = findNodeByPath(end, "ResultListPart")) {
                    part->setRaw(nullptr, 0);
                    part->notifyChanged();
                }
        }
        m_tree.flushChanges();
        break;
    }
    case eStatusContactFailed:
        std::snprintf(number, sizeof number, "%d", d32);
        m = has4 ? t + "\n" + line("Code", number) : t;
        break;
    case eStatusLiveParamsMismatch:
        if (value == 8 && data) {
            std::snprintf(number, sizeof number, "%d", word(0));
            std::string bitrate = number;
            std::snprintf(number, sizeof number, "%d", word(1));
            m = t + "\n" + line("Bitrate", bitrate) + "\n" + line("GOP Format", number);
        } else {
            m = t;
        }
        break;
    case eStatusStoppedOrderly: {
        if (!arrived)
            break;
        TreeLock lock(m_tree);
        if (CTreeNode* init = splitNode(n, "Connection/isInitialized"))
            init->setInt(element->communicator().isSessionReady() ? 1 : 0);
        if (CTreeNode* invalidate = splitNode(n, "InvalidateMe"))
            invalidate->setIntNotify(1);
        m_tree.flushChanges();
        break;
    }
    case eStatusUtcUnavailable: {
        m = t;
        if (!arrived)
            break;
        TreeLock lock(m_tree);
        if (CTreeNode* decoder = splitNode(n, "View/DecoderCommand"))
            decoder->setIntNotify(6);
        m_tree.flushChanges();
        break;
    }
    case eStatusUtcFailed:
        if (value == 4 && data) {
            std::snprintf(number, sizeof number, " (Ack: %d)", d32);
            m = t + number;
        } else if (value == 6 && data) {
            std::snprintf(number, sizeof number, " (Bytes le:%02X %02X %02X %02X)", data[2], data[3], data[4], data[5]);
            m = t + number;
        } else {
            m = t;
        }
        break;
    default:
        m = t;
        break;
    }

    // The prefix names the split's system or local track as it was when
    // the code came.
    ShownStatus& record = m_shownStatus[static_cast<size_t>(n)];
    int32_t unitState = record.unitState;
    std::string unitName = record.unitName;
    if (arrived) {
        const CUnitState& next = element->next();
        unitState = next.state();
        unitName = unitState == 1 ? next.connectionName() : unitState == 2 ? next.localMedium() : std::string();
    }
    std::string shown;
    if (!m.empty()) {
        if (notice)
            shown = m;
        else if (unitState == 1)
            shown = line("System", unitName) + "\n" + m;
        else if (unitState == 2)
            shown = line("Lokale Spur", unitName) + "\n" + m;
        else
            shown = m;
    }
    // A code that shows nothing leaves the page of the one before.
    if (arrived && !shown.empty()) {
        record.shown = true;
        record.code = code;
        record.data.assign(data, data && value > 0 ? data + value : data);
        record.zentrix = zentrix;
        record.unitState = unitState;
        record.unitName = unitName;
    }

    if (!arrived) {
        action = kActionNone;
    } else if (action == kActionStop) {
        element->setStopAcknowledged(true);
        element->next().setState(0, false);
        reflectUnitState(n, kReflectState);
        element->endSeries(1);
    } else if (action == kActionFallBack) {
        element->setCameraWasReset(true);
        CUnitState& next = element->next();
        if (next.state() == 1) {
            next.setMode(0);
            next.setCamera(-1, 0);
            if (element->isH264Camera())
                next.setCamera(-2, 0);
            else
                element->current().setCameraOnly(-1);
            reflectUnitState(n, kReflectMode | kReflectCamera);
        } else {
            next.setState(0, true);
            reflectUnitState(n, kReflectState);
        }
        element->endSeries(0);
    }
    m_lastStatusText = shown;
    if (!shown.empty())
        if (CSplitStatusObserver* status = statusObserver(n))
            status->showMessage(shown, notice ? 1 : 0);
}
