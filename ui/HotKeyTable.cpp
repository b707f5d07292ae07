#include "ui/HotKeyTable.h"

#include "ui/FrameCommand.h"

#include <cstring>
#include <strings.h>
#include <vector>

#include "core/tree/DataTree.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeNode.h"
#include "platform/kernel/Mutex.h"

namespace ox {

namespace {

struct Command {
    int32_t command;
    int32_t group;
    const char* name;
    const char* keyword;
};

// Table order: the main panel, the layouts, camera control, backup, the
// program menu, the action menu, the recorder menu.
constexpr Command kCommands[CHotKeyTable::kEntryCount] = {
    {kCmdLive, 3, "Liveschaltung", "LIVE"},
    {kCmdChooseTrack, 3, "Spurauswahl", "TRACKSELECT"},
    {kCmdShoot, 3, "Aktuelles Bild in Shootspur sichern", "SHOOT"},
    {kCmdRecord, 3, "Start/Stop der Mitschnittspur", "RECORD"},
    {kCmdConnect, 3, "Verbindung mit Rekorder herstellen", "CONNECT"},
    {kCmdTrackBegin, 3, "Spuranfang", "TRACKBEGIN"},
    {kCmdRewindFast, 3, "Schneller Ruecklauf", "REWFAST"},
    {kCmdForwardFast, 3, "Schneller Vorlauf", "FFFAST"},
    {kCmdPreviousPicture, 3, "Ein Bild zurueck", "PREVPIC"},
    {kCmdStop, 3, "Stop", "STOP"},
    {kCmdNextPicture, 3, "Ein Bild vor", "NEXTPIC"},
    {kCmdForward, 3, "Vorlauf", "FORWARD"},
    {kCmdRewind, 3, "Ruecklauf", "REWARD"},
    {kCmdTrackEnd, 3, "Spurende", "TRACKEND"},
    {kCmdAudio, 3, "Audio", "AUDIO"},
    {kCmdLayoutAsymA, 6, "Asym. Split A", "BUTTONSPLITASYMA"},
    {kCmdLayoutAsymB, 6, "Asym. Split B", "BUTTONSPLITASYMB"},
    {kCmdLayoutOne, 6, "Einfacher Split", "BUTTONSPLITONE"},
    {kCmdLayoutFour, 6, "Vierfacher Split", "BUTTONSPLITFOUR"},
    {kCmdLayoutNine, 6, "Neunfacher Split", "BUTTONSPLITNINE"},
    {kCmdLayoutAsymC, 6, "Asym. Split C", "BUTTONSPLITASYMC"},
    {kCmdLayoutAsymD, 6, "Asym. Split D", "BUTTONSPLITASYMD"},
    {kCmdLayoutAsymE, 6, "Asym. Split E", "BUTTONSPLITASYME"},
    {kCmdLayoutAsymF, 6, "Asym. Split F", "BUTTONSPLITASYMF"},
    {kCmdLayout32, 6, "32 Split", "BUTTONSPLIT32"},
    {kCmdLayoutUser, 6, "benutzerdef. Split", "BUTTONSPLITUSER"},
    {kCmdCameraLeft, 4, "Nach links", "ARROWLEFT"},
    {kCmdCameraRight, 4, "Nach rechts", "ARROWRIGHT"},
    {kCmdCameraCentre, 4, "Bild zentrieren", "CENTER"},
    {kCmdCameraUp, 4, "Nach oben", "ARROWUP"},
    {kCmdCameraDown, 4, "Nach unten", "ARROWDOWN"},
    {kCmdZoomIn, 4, "Zoom in", "ZOOMIN"},
    {kCmdZoomOut, 4, "Zoom out", "ZOOMOUT"},
    {kCmdFocusIn, 4, "Focus in", "FOCUSIN"},
    {kCmdFocusOut, 4, "Focus out", "FOCUSOUT"},
    {kCmdIrisOpen, 4, "Blende auf", "IRISOPEN"},
    {kCmdIrisClose, 4, "Blende zu", "IRISCLOSE"},
    {kCmdCameraFunction1, 4, "Funktion 1", "PA"},
    {kCmdCameraFunction2, 4, "Funktion 2", "PB"},
    {kCmdCameraFunction3, 4, "Funktion 3", "PC"},
    {kCmdCameraFunction4, 4, "Funktion 4", "PD"},
    {kCmdCameraFunctionAlt, 4, "Funktion ALT", "ALT"},
    {kCmdLeaveCamera, 4, "Kamerasteuerung beenden", "CANCELCAM"},
    {kCmdBackupStartBack, 5, "Startzeitpunkt um ein Bild zurueck", "STEPLEFT"},
    {kCmdBackupStartForward, 5, "Startzeitpunkt um ein Bild vor", "STEPRIGHT"},
    {kCmdBackupEndBack, 5, "Endzeitpunkt um ein Bild zurueck", "STEPLEFTEND"},
    {kCmdBackupEndForward, 5, "Endzeitpunkt um ein Bild vor", "STEPRIGHTEND"},
    {kCmdBackupSeparate, 5, "Backup in mehrere Dateien unterteilen", "SEPARATE"},
    {kCmdBackupStartTime, 5, "Startzeitpunkt", "STARTTIME"},
    {kCmdBackupEndTime, 5, "Endzeitpunkt", "ENDTIME"},
    {kCmdFilter, 5, "Filtereinstellungen", "FILTER"},
    {kCmdBackupFolder, 5, "Zielverzeichnis waehlen", "CHANGEPATH"},
    {kCmdBackupStart, 5, "Backup starten", "ACCEPT"},
    {kCmdCancelBackup, 5, "Backup abbrechen", "CANCEL"},
    {kCmdConfiguration, 0, "Konfiguration", "CONFIG"},
    {kCmdUserManagement, 0, "Benutzerverwaltung", "USERMANAGMENT"},
    {kCmdVirtualWalk, 0, "Virtueller Rundgang", "VIRTUALWALK"},
    {kCmdProtocol, 0, "Protokoll", "SHOWPROTOCOL"},
    {kCmdPrintPicture, 0, "Drucken", "PRINT"},
    {kCmdExportPicture, 0, "Exportieren", "EXPORT"},
    {kCmdLoadPreset, 0, "Voreinstellung laden", "PRESETLOAD"},
    {kCmdSavePreset, 0, "Voreinstellung speichern", "PRESETSAVE"},
    {kCmdDeletePreset, 0, "Voreinstellung Loeschen", "PRESETDELETE"},
    {kCmdAutoBackup, 0, "Autobackup konfigurieren", "AUTOBACKUP"},
    {kCmdConnect, 1, "Rekorder waehlen", "CONNECT"},
    {kCmdLocalTrack, 1, "Spur von Festplatte oeffnen", "OPENFILETRACK"},
    {kCmdOpenMirrorTrack, 1, "Mittschnitt oeffnen", "OPENMIRRORTRACK"},
    {kCmdOpenShootTrack, 1, "Shoot oeffnen", "OPENSHOOTTRACK"},
    {kCmdScsiDevice, 1, "SCSIGeraet", "SCSIDEVICE"},
    {kCmdDeleteTrack, 1, "Rekorderspur loeschen", "RECORDERDELETETRACK"},
    {kCmdBackup, 1, "Backup erstellen", "BACKUP"},
    {kCmdCameraControl, 1, "Kamerasteuerung", "CAMSTEERING"},
    {kCmdStartVirtualWalk, 1, "Virtuellen Rundgang starten", "STARTVIRTUALWALK"},
    {kCmdZentrixConnect, 1, "Zentrix Verbindung starten", "ZENTRIXCONNECTION"},
    {kCmdSyncToSplit, 1, "Synchronisieren", "SYNCSPLITS"},
    {kCmdSyncKeepOffset, 1, "Synchr. zeitversetzt", "SYNCSPLITSDELAY"},
    {kCmdSetTime, 1, "Zeitpunkt setzen", "SETTIME"},
    {kCmdQuickSearch, 1, "Schnellsuche", "QUICKSEARCH"},
    {kCmdFullPicture, 1, "Vollbild holen", "FULLPICTURE"},
    {kCmdDeinterlacedFullPicture, 1, "Deinterlaced Vollbild holen", "DIFULLPICTURE"},
    {kCmdSensorGrid, 1, "Sensorgrid anzeigen", "SENSORGRID"},
    {kCmdRelayFirst, 1, "Relais 1", "RELAIS1"},
    {kCmdRelayFirst + 1, 1, "Relais 2", "RELAIS2"},
    {kCmdRelayFirst + 2, 1, "Relais 3", "RELAIS3"},
    {kCmdRelayFirst + 3, 1, "Relais 4", "RELAIS4"},
    {kCmdRelayLast, 1, "Relais 5", "RELAIS5"},
    {kCmdDisconnect, 1, "Trennen", "DISCONNECT"},
    {kCmdSetRecorderTime, 2, "Zeit setzen", "SETRECORDERTIME"},
    {kCmdRecorderRestart, 2, "Neu starten", "RECORDERRESTART"},
    {kCmdRequestFile, 2, "Datei holen", "RECORDERREQUESTFILE"},
    {kCmdSendFile, 2, "Datei senden", "RECORDERSENDFILE"},
    {kCmdRequestConfig, 2, "Konfiguration holen", "RECORDERREQUESTCONFIG"},
    {kCmdSendConfig, 2, "Konfiguration senden", "RECORDERSENDCONFIG"},
    {kCmdRequestProtocol, 2, "Protokoll holen", "RECORDERREQUESTPROTOCOL"},
    {kCmdDeleteTrack, 2, "Spur loeschen", "RECORDERDELETETRACK"},
    {kCmdChangePassword, 2, "Password aendern", "RECORDERCHANGEPASSWORD"},
    {kCmdRecordAll, 2, "Spuraufzeichnung global start", "RECORDERENABLERECORDING"},
    {kCmdStopAll, 2, "Spuraufzeichnung global stop", "RECORDERDISABLERECORDING"},
    {kCmdRecordTrack, 2, "Spuraufzeichnung starten", "RECORDERENABLETEMPRECORDING"},
    {kCmdStopTrack, 2, "Spuraufzeichnung temporaer stoppen", "RECORDERDISABLETEMPRECORDING"},
    {kCmdResetMonitorA, 2, "Zuruecksetzung Monitor A", "RESETMONITORA"},
    {kCmdResetMonitorB, 2, "Zuruecksetzung Monitor B", "RESETMONITORB"},
    {kCmdDisconnect, 2, "Trennen", "DISCONNECT"},
};

constexpr const char* kGroupNames[CHotKeyTable::kGroupCount] = {
    "Programm", "Aktion", "Rekorder", "Hauptpanel", "Kamerasteuerung", "Backup", "Split",
};

constexpr const char* kModifierTexts[] = {
    " ", " SHIFT + ", " STRG + ", " SHIFT + STRG + ", " ALT + ", " SHIFT + ALT + ", " STRG + ALT + ",
    " SHIFT + STRG + ALT + ", " ",
};

constexpr uint16_t kKeyLeft = 0x25, kKeyUp = 0x26, kKeyRight = 0x27, kKeyDown = 0x28;

CDataTree& tree()
{
    return CDataTree::instance();
}

uint16_t readU16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

int32_t readI32(const uint8_t* p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

void writeLe(std::vector<uint8_t>& out, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

} // namespace

CHotKeyTable::CHotKeyTable()
{
    for (int i = 0; i < kEntryCount; ++i) {
        m_entries[i].command = kCommands[i].command;
        m_entries[i].group = kCommands[i].group;
        m_entries[i].name = kCommands[i].name;
        m_entries[i].keyword = kCommands[i].keyword;
    }
}

CHotKeyTable& CHotKeyTable::instance()
{
    static CHotKeyTable table;
    return table;
}

std::string CHotKeyTable::GetGroupName(int group) const
{
    return group >= 0 && group < kGroupCount ? Translate(kGroupNames[group]) : "";
}

int CHotKeyTable::CountInGroup(int group) const
{
    int n = 0;
    for (const Entry& e : m_entries)
        n += e.group == group;
    return n;
}

std::string CHotKeyTable::GetNameInGroup(int n, int group) const
{
    for (const Entry& e : m_entries)
        if (e.group == group && n-- == 0)
            return Translate(e.name);
    return "";
}

int32_t CHotKeyTable::GetCommandInGroup(int n, int group) const
{
    for (const Entry& e : m_entries)
        if (e.group == group && n-- == 0)
            return e.command;
    return -1;
}

bool CHotKeyTable::SetKey(int32_t group, int32_t command, uint16_t key, uint16_t modifiers)
{
    for (Entry& e : m_entries)
        if (e.group == group && e.command == command) {
            e.key = key;
            e.modifiers = modifiers;
            return true;
        }
    return false;
}

bool CHotKeyTable::IsKeyTaken(uint16_t modifiers, uint16_t key) const
{
    for (const Entry& e : m_entries)
        if (e.key == key && e.modifiers == modifiers)
            return true;
    return false;
}

std::string CHotKeyTable::GetModifierText(uint16_t modifiers)
{
    return modifiers < std::size(kModifierTexts) ? Translate(kModifierTexts[modifiers]) : "";
}

std::string CHotKeyTable::GetKeyText(uint16_t key)
{
    if (key >= 'A' && key <= 'Z')
        return std::string(1, static_cast<char>(key));
    if (key >= 0x70 && key <= 0x7B)
        return "F" + std::to_string(key - 0x70 + 1);
    if (key >= '0' && key <= '9')
        return std::string(1, static_cast<char>(key));
    if (key >= 0x60 && key <= 0x69)
        return std::string(1, static_cast<char>('0' + key - 0x60));
    switch (key) {
    case kKeyLeft: return Translate("NACH-LINKS");
    case kKeyRight: return Translate("NACH-RECHTS");
    case kKeyUp: return Translate("NACH-OBEN");
    case kKeyDown: return Translate("NACH-UNTEN");
    default: return "";
    }
}

std::string CHotKeyTable::GetHotKeyText(int32_t group, int32_t command) const
{
    for (const Entry& e : m_entries)
        if (e.group == group && e.command == command)
            return GetModifierText(e.modifiers) + GetKeyText(e.key);
    return "";
}

bool CHotKeyTable::Load()
{
    std::vector<uint8_t> bytes;
    {
        oxp::ScopedLock<CDataTree> lock(tree());
        CTreeNode* array = findNodeByPath(tree().root(), "Programm/HotKeyArray");
        if (array && array->valueLength() > 0)
            bytes.assign(array->value(), array->value() + array->valueLength());
    }
    for (size_t at = 0; at + kRecordBytes <= bytes.size(); at += kRecordBytes) {
        const uint8_t* r = bytes.data() + at;
        SetKey(readI32(r + 8), readI32(r + 4), readU16(r), readU16(r + 2));
    }
    return true;
}

void CHotKeyTable::Save() const
{
    std::vector<uint8_t> bytes;
    for (const Entry& e : m_entries) {
        writeLe(bytes, e.key, 2);
        writeLe(bytes, e.modifiers, 2);
        writeLe(bytes, static_cast<uint32_t>(e.command), 4);
        writeLe(bytes, static_cast<uint32_t>(e.group), 4);
    }
    oxp::ScopedLock<CDataTree> lock(tree());
    if (CTreeNode* array = findNodeByPath(tree().root(), "Programm/HotKeyArray"))
        array->setRaw(bytes.data(), static_cast<int32_t>(bytes.size()));
}

bool CHotKeyTable::Find(uint16_t key, uint16_t modifiers, int32_t& group, int32_t& command) const
{
    for (const Entry& e : m_entries)
        if (e.key == key && e.modifiers == modifiers && key != 0) {
            group = e.group;
            command = e.command;
            return true;
        }
    return false;
}

bool CHotKeyTable::FindByKeyword(const std::string& keyword, int32_t& group, int32_t& command) const
{
    for (const Entry& e : m_entries)
        if (strcasecmp(e.keyword, keyword.c_str()) == 0) {
            group = e.group;
            command = e.command;
            return true;
        }
    return false;
}

} // namespace ox
