#include "ui/HotKeyTable.h"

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
    {107, 3, "Liveschaltung", "LIVE"},
    {119, 3, "Spurauswahl", "TRACKSELECT"},
    {117, 3, "Aktuelles Bild in Shootspur sichern", "SHOOT"},
    {115, 3, "Start/Stop der Mitschnittspur", "RECORD"},
    {103, 3, "Verbindung mit Rekorder herstellen", "CONNECT"},
    {105, 3, "Spuranfang", "TRACKBEGIN"},
    {165, 3, "Schneller Ruecklauf", "REWFAST"},
    {164, 3, "Schneller Vorlauf", "FFFAST"},
    {109, 3, "Ein Bild zurueck", "PREVPIC"},
    {118, 3, "Stop", "STOP"},
    {108, 3, "Ein Bild vor", "NEXTPIC"},
    {104, 3, "Vorlauf", "FORWARD"},
    {116, 3, "Ruecklauf", "REWARD"},
    {106, 3, "Spurende", "TRACKEND"},
    {99, 3, "Audio", "AUDIO"},
    {32710, 6, "Asym. Split A", "BUTTONSPLITASYMA"},
    {32716, 6, "Asym. Split B", "BUTTONSPLITASYMB"},
    {32772, 6, "Einfacher Split", "BUTTONSPLITONE"},
    {32774, 6, "Vierfacher Split", "BUTTONSPLITFOUR"},
    {32779, 6, "Neunfacher Split", "BUTTONSPLITNINE"},
    {32789, 6, "Asym. Split C", "BUTTONSPLITASYMC"},
    {32787, 6, "Asym. Split D", "BUTTONSPLITASYMD"},
    {32788, 6, "Asym. Split E", "BUTTONSPLITASYME"},
    {32791, 6, "Asym. Split F", "BUTTONSPLITASYMF"},
    {32790, 6, "32 Split", "BUTTONSPLIT32"},
    {32792, 6, "benutzerdef. Split", "BUTTONSPLITUSER"},
    {149, 4, "Nach links", "ARROWLEFT"},
    {154, 4, "Nach rechts", "ARROWRIGHT"},
    {144, 4, "Bild zentrieren", "CENTER"},
    {158, 4, "Nach oben", "ARROWUP"},
    {142, 4, "Nach unten", "ARROWDOWN"},
    {156, 4, "Zoom in", "ZOOMIN"},
    {157, 4, "Zoom out", "ZOOMOUT"},
    {145, 4, "Focus in", "FOCUSIN"},
    {146, 4, "Focus out", "FOCUSOUT"},
    {148, 4, "Blende auf", "IRISOPEN"},
    {147, 4, "Blende zu", "IRISCLOSE"},
    {150, 4, "Funktion 1", "PA"},
    {151, 4, "Funktion 2", "PB"},
    {152, 4, "Funktion 3", "PC"},
    {263, 4, "Funktion 4", "PD"},
    {141, 4, "Funktion ALT", "ALT"},
    {143, 4, "Kamerasteuerung beenden", "CANCELCAM"},
    {131, 5, "Startzeitpunkt um ein Bild zurueck", "STEPLEFT"},
    {140, 5, "Startzeitpunkt um ein Bild vor", "STEPRIGHT"},
    {139, 5, "Endzeitpunkt um ein Bild zurueck", "STEPLEFTEND"},
    {133, 5, "Endzeitpunkt um ein Bild vor", "STEPRIGHTEND"},
    {487, 5, "Backup in mehrere Dateien unterteilen", "SEPARATE"},
    {132, 5, "Startzeitpunkt", "STARTTIME"},
    {134, 5, "Endzeitpunkt", "ENDTIME"},
    {135, 5, "Filtereinstellungen", "FILTER"},
    {136, 5, "Zielverzeichnis waehlen", "CHANGEPATH"},
    {137, 5, "Backup starten", "ACCEPT"},
    {122, 5, "Backup abbrechen", "CANCEL"},
    {32711, 0, "Konfiguration", "CONFIG"},
    {32713, 0, "Benutzerverwaltung", "USERMANAGMENT"},
    {172, 0, "Virtueller Rundgang", "VIRTUALWALK"},
    {171, 0, "Protokoll", "SHOWPROTOCOL"},
    {204, 0, "Drucken", "PRINT"},
    {205, 0, "Exportieren", "EXPORT"},
    {192, 0, "Voreinstellung laden", "PRESETLOAD"},
    {193, 0, "Voreinstellung speichern", "PRESETSAVE"},
    {194, 0, "Voreinstellung Loeschen", "PRESETDELETE"},
    {226, 0, "Autobackup konfigurieren", "AUTOBACKUP"},
    {103, 1, "Rekorder waehlen", "CONNECT"},
    {32712, 1, "Spur von Festplatte oeffnen", "OPENFILETRACK"},
    {169, 1, "Mittschnitt oeffnen", "OPENMIRRORTRACK"},
    {170, 1, "Shoot oeffnen", "OPENSHOOTTRACK"},
    {183, 1, "SCSIGeraet", "SCSIDEVICE"},
    {199, 1, "Rekorderspur loeschen", "RECORDERDELETETRACK"},
    {167, 1, "Backup erstellen", "BACKUP"},
    {180, 1, "Kamerasteuerung", "CAMSTEERING"},
    {179, 1, "Virtuellen Rundgang starten", "STARTVIRTUALWALK"},
    {219, 1, "Zentrix Verbindung starten", "ZENTRIXCONNECTION"},
    {173, 1, "Synchronisieren", "SYNCSPLITS"},
    {203, 1, "Synchr. zeitversetzt", "SYNCSPLITSDELAY"},
    {184, 1, "Zeitpunkt setzen", "SETTIME"},
    {1759, 1, "Schnellsuche", "QUICKSEARCH"},
    {214, 1, "Vollbild holen", "FULLPICTURE"},
    {262, 1, "Deinterlaced Vollbild holen", "DIFULLPICTURE"},
    {248, 1, "Sensorgrid anzeigen", "SENSORGRID"},
    {185, 1, "Relais 1", "RELAIS1"},
    {186, 1, "Relais 2", "RELAIS2"},
    {187, 1, "Relais 3", "RELAIS3"},
    {188, 1, "Relais 4", "RELAIS4"},
    {189, 1, "Relais 5", "RELAIS5"},
    {32714, 1, "Trennen", "DISCONNECT"},
    {195, 2, "Zeit setzen", "SETRECORDERTIME"},
    {196, 2, "Neu starten", "RECORDERRESTART"},
    {197, 2, "Datei holen", "RECORDERREQUESTFILE"},
    {198, 2, "Datei senden", "RECORDERSENDFILE"},
    {207, 2, "Konfiguration holen", "RECORDERREQUESTCONFIG"},
    {208, 2, "Konfiguration senden", "RECORDERSENDCONFIG"},
    {206, 2, "Protokoll holen", "RECORDERREQUESTPROTOCOL"},
    {199, 2, "Spur loeschen", "RECORDERDELETETRACK"},
    {200, 2, "Password aendern", "RECORDERCHANGEPASSWORD"},
    {201, 2, "Spuraufzeichnung global start", "RECORDERENABLERECORDING"},
    {209, 2, "Spuraufzeichnung global stop", "RECORDERDISABLERECORDING"},
    {244, 2, "Spuraufzeichnung starten", "RECORDERENABLETEMPRECORDING"},
    {245, 2, "Spuraufzeichnung temporaer stoppen", "RECORDERDISABLETEMPRECORDING"},
    {176, 2, "Zuruecksetzung Monitor A", "RESETMONITORA"},
    {177, 2, "Zuruecksetzung Monitor B", "RESETMONITORB"},
    {32714, 2, "Trennen", "DISCONNECT"},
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
