// The main panel's context menus: on a split-layout button the Zentrix split
// presets of the current recorder, on a camera button the camera menu. One
// function builds the menu as a list of items, another carries out the
// chosen command.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ox {

class COxP03CamBtnsManager;
class IOxPPanelHost;

struct PanelMenuItem {
    int id = 0; // 0: a submenu or a separator
    std::string text;
    bool enabled = true;
    bool checked = false;
    bool separator = false;
    std::vector<PanelMenuItem> items;
};

struct PanelMenu {
    enum Kind { kNone, kPresets, kCameras };
    Kind kind = kNone;
    int layout = 0; // 1 .. 5
    int camera = -1;
    int track = 0;  // T of the preset keys
    bool layoutOn = false;
    std::vector<PanelMenuItem> items;
};

// Command ids of the items.
enum PanelMenuCommand {
    kMenuSavePreset = 100,   // + preset 1 .. 5
    kMenuDefaultPreset = 200,
    kMenuPreset = 200,       // + preset 1 .. 5
    kMenuOnlyThisCamera = 301,
    kMenuAllCameras = 302,
    kMenuLiveWithoutSplit = 310,
    kMenuAlternativeChannel = 311,
    kMenuMonitorOn = 400,    // + monitor 1 .. 10
    kMenuMonitorReset = 500, // + monitor 1 .. 10
};

struct PanelMenuContext {
    int ctrlId = 0;         // of the control under the mouse
    bool layoutOn = false;  // that split-layout button is on
    // The current split as the last acting state update saw it.
    bool mpeg = false;
    int mode = 0;
    int state = 0;
};

// Takes the tree lock itself; kind kNone when no menu opens.
PanelMenu BuildPanelMenu(IOxPPanelHost& host, const PanelMenuContext& context);
// Carries out `command` of `menu`; `rename` asks for a preset's name.
void ApplyPanelMenu(IOxPPanelHost& host, COxP03CamBtnsManager& cameras, const PanelMenu& menu, int command,
                    const std::function<bool(std::string&)>& rename);

} // namespace ox
