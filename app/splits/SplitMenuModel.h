// The split context menu as data: the values of the selected splits folded
// into flags, and the popups and items those flags enable, grey and tick.
// No toolkit; CSplitContainer::BuildSplitMenu turns the model into a menu.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/FrameCommand.h"
#include "core/text/TextMarker.h"

namespace ox {

// What the menu reads of one selected split (in split order).
struct SplitMenuSplit {
    int32_t state = 0;
    int32_t mode = 0;
    int32_t operationMode = 0;
    bool isMpeg = false;
    bool isH264 = false;
    int32_t localTrackFlags = 0;
    bool useCog = false;
    bool zentrixSlave = false;
    int32_t zentrixVersion = 0;
    bool zentrixTankLogin = false;
    int32_t zentrixViewMode = 0;
    bool hasRecorder = false;
    int32_t searchFlags = 0;     // the recorder entry's iSearchFlags
    int32_t protocolVersion = 0; // the recorder entry's ProtocolVersion
};

// Everything else the menu depends on.
struct SplitMenuContext {
    bool borderless = false;   // the main frame's full-view mode
    bool several = false;      // more than one split selected
    int32_t syncState = 0;     // 0 none, 1 synchronised, 2 with a time offset
    bool currentSynced = false;
    bool multi = false;        // the container's multi-selection flag
    int32_t currentState = 0;
    int32_t currentOperationMode = 0;
    bool currentSensorGrid = false;
    int32_t layoutType = 0;
    int32_t currentIndex = 0;
    // The linked-track look-up (only asked for when the menu needs it).
    bool linkedTrack = false;
    bool currentIsLow = false;
    // Rights.
    bool rightLocalTrack = false; // "Recht - Spur von Festplatte oeffnen"
    bool rightPrint = false;      // "Recht - Drucken"
    bool rightExport = false;     // "Recht - In Datei exportieren"
    bool rightBackup = false;     // "Recht - Backup erstellen"
};

struct SplitMenuFlags {
    bool connected = false, unconnected = false, playback = false, notPlayback = false, zentrix = false;
    bool loginRestricted = false, multiView = false, codedStream = false, pictureStream = false;
    bool localMpeg = false, localFlagsOk = true, tour = false, allSearch = true, centreSearch = false;
    uint32_t searchFlags = 0xFFFFFFFFu;
    uint32_t features = 0;
};

SplitMenuFlags FoldSplitMenuFlags(const std::vector<SplitMenuSplit>& selected);

struct SplitMenuEntry {
    int32_t id = 0; // 0 for a popup
    std::string text;
    bool enabled = false;
    bool checked = false;
    std::vector<SplitMenuEntry> items; // of a popup
    std::string tip; // why a greyed entry is greyed; empty: no tooltip
};

// Whether the quality items need the linked-track look-up.
bool SplitMenuNeedsLinkedTrack(const SplitMenuFlags& f, const SplitMenuContext& c);

// The top-level entries in menu order: "Oeffnen", "Spur_Menu", "Bildinhalt",
// "Sicherung" and "Trennen".
std::vector<SplitMenuEntry> BuildSplitMenuModel(const SplitMenuFlags& f, const SplitMenuContext& c);

// The "Programm" menu of the main frame: the rights of the user and whether
// any split is busy (connected, or in an operation mode other than 0 and 7).
struct ProgramMenuContext {
    bool busy = false;
    bool rightUsers = false;       // "Recht - Benutzerverwaltung"
    bool rightTours = false;       // "Recht - Virtueller Rundgang bearbeiten"
    bool rightProtocol = false;    // "Recht - Protokoll oeffnen"
    bool rightSavePreset = false;  // "Recht - Voreinstellung speichern"
    bool rightDeletePreset = false; // "Recht - Voreinstellung loeschen"
};
// Entries in order; a separator has id -1. Entries greyed by a busy split
// carry kBusySplitTip as their tooltip.
constexpr const char* kBusySplitTip = OX_TR("Erst alle Splits trennen und in den Normalbetrieb schalten");
std::vector<SplitMenuEntry> BuildProgramMenuModel(const ProgramMenuContext& c);
// The commands of that menu that a busy split refuses on every route (menu,
// hot key, control event): they change the recorders and users the splits
// use.
bool NeedsIdleSplits(int32_t command);


} // namespace ox
