/*
 * Turns the id of a layout or camera button into a list of menu items, and later turns the picked
 * command into changes of the data tree, the host or the camera buttons. Building runs under one
 * tree lock and copies what it needs into the menu, so no node pointer is held while the menu is
 * open. Applying starts from the layout, camera and track stored there and looks the nodes up
 * again. Both halves must agree on the preset key and on the command ids, which carry a preset or
 * monitor number as an offset.
 */
#include "Panel/Main/OxP03MainPanelMenus.h"

#include <algorithm>
#include <cstdio>

#include "Panel/Main/OxP03CamBtnsManager.h"
#include "Panel/Host/OxP03MainPanelLogic.h"
#include "Panel/Host/OxP03PanelHost.h"
#include "core/tree/SplitState.h"
#include "core/tree/TreeValues.h"
#include "core/tree/DataTree.h"
#include "core/text/TranslationTable.h"
#include "platform/kernel/Mutex.h"
#include "protocol/RecorderCodes.h"

namespace ox {

namespace {

constexpr int kFirstLayoutId = 2200;
constexpr int kLastLayoutId = 2205;
constexpr int kFirstCameraId = 2001;
constexpr int kLastCameraId = 2024;
constexpr int kPresetCount = 5;
constexpr int kMaxMonitors = 10;
constexpr char kRightMonitor[] = "Recht - Kamera auf FBAS Monitor";
constexpr char kDefaultConfig[] = "xxxxxxxxxxxxxxxxxxxxxxxxxxxx";

// Saving and loading find the same child through this key: layout 3, preset 2, track 0 gives "S=3
// P=2 T=0". Three ints of up to 11 characters need 42 bytes with the terminator, so 48 are enough.
std::string presetKey(int layout, int preset, int track)
{
    char key[48];
    std::snprintf(key, sizeof key, "S=%d P=%d T=%d", layout, preset, track);
    return key;
}

// The number is put in by hand after translating, so a translation does not act as a printf
// format. One without "%d" comes back unchanged.
std::string numbered(const char* format, int n)
{
    std::string text = Translate(format);
    const size_t at = text.find("%d");
    if (at != std::string::npos)
        text.replace(at, 2, std::to_string(n));
    return text;
}

CTreeNode* presetList(CTreeNode* recorder)
{
    return nodeAt(recorder, "Zentrix/SplitPresetList");
}

PanelMenuItem item(int id, std::string text, bool enabled = true, bool checked = false)
{
    PanelMenuItem i;
    i.id = id;
    i.text = std::move(text);
    i.enabled = enabled;
    i.checked = checked;
    return i;
}

// Writes through setIntNotify where setValue uses plain setInt. A path that leads to no node is
// skipped silently, as in the two writers below.
void setNotified(CTreeNode* split, const char* path, int value)
{
    if (CTreeNode* n = nodeAt(split, path))
        n->setIntNotify(value);
}

void setValue(CTreeNode* split, const char* path, int value)
{
    if (CTreeNode* n = nodeAt(split, path))
        n->setInt(value);
}

void setTextAt(CTreeNode* node, const char* path, const std::string& text)
{
    if (CTreeNode* n = nodeAt(node, path))
        n->setText(text.c_str());
}

// Runs under the caller's tree lock. Slots without a stored name get a numbered one, and a null
// split reads as track 0.
void buildPresets(CTreeNode* recorder, CTreeNode* split, const PanelMenuContext& c, PanelMenu& menu)
{
    menu.kind = PanelMenu::kPresets;
    menu.layout = c.ctrlId - kFirstLayoutId;
    menu.layoutOn = c.layoutOn;
    // Live mode uses track 0; in other modes the track id becomes part of the key, so each track
    // has its own five presets.
    menu.track = c.mode != kSplitModeLive ? intAt(split, "Connection/TrackID") : 0;
    // Button 2201 is layout 1: its Save submenu, Default and presets are listed but disabled.
    const bool single = c.ctrlId == kFirstLayoutId + 1;
    CTreeNode* list = presetList(recorder);
    PanelMenuItem save;
    save.text = Translate("Speichern");
    // Saving stores the split's present configuration under this layout's key, so the layout has
    // to be on.
    save.enabled = !single && c.layoutOn;
    std::vector<PanelMenuItem> presets;
    for (int p = 1; p <= kPresetCount; ++p) {
        CTreeNode* stored = list ? list->findChild(presetKey(menu.layout, p, menu.track).c_str()) : nullptr;
        std::string name = textAt(stored, "Name");
        if (!stored || name.empty())
            name = numbered("Preset %d", p);
        // An empty slot can be saved to but not loaded. Preset 3 is command 103 here and 203 in
        // the load list.
        save.items.push_back(item(kMenuSavePreset + p, name, true));
        presets.push_back(item(kMenuPreset + p, name, stored != nullptr && !single));
    }
    menu.items.push_back(save);
    PanelMenuItem separator;
    separator.separator = true;
    menu.items.push_back(separator);
    menu.items.push_back(item(kMenuDefaultPreset, Translate("Default"), !single));
    for (PanelMenuItem& p : presets)
        menu.items.push_back(std::move(p));
}

// Runs under the caller's tree lock; recorder and split may be null, since the readers then return
// their fallback. Button 2001 is camera index 0, button 2024 index 23.
void buildCameras(IOxPPanelHost& host, CTreeNode* recorder, CTreeNode* split, const PanelMenuContext& c,
                  PanelMenu& menu)
{
    menu.camera = c.ctrlId - kFirstCameraId;
    if (c.mode != kSplitModeLive) {
        menu.items.push_back(item(kMenuOnlyThisCamera, Translate("Alle ausser dieser Kamera deaktivieren.")));
        menu.items.push_back(item(kMenuAllCameras, Translate("Alle Kameras aktivieren.")));
        menu.kind = PanelMenu::kCameras;
        return;
    }
    // The two entries exclude each other: a Zentrix split with a view mode above 1 offers the way
    // back to live, and only otherwise is the alternative channel considered.
    if (c.state == kSplitStateZentrix && intAt(split, "Zentrix/SplitViewMode") > 1) {
        menu.items.push_back(item(kMenuLiveWithoutSplit, Translate("Live (ohne Split)")));
    } else if (intAt(split, "Connection/isH264") != 0) {
        CTreeNode* cameras = nodeAt(recorder, "CameraList");
        // The camera list can be shorter than the row of 24 buttons, hence the check before
        // childAt. A null camera reads as Flags 0 and adds no entry.
        CTreeNode* camera = cameras && menu.camera < cameras->childCount() ? cameras->childAt(menu.camera) : nullptr;
        if (intAt(camera, "Flags") & 1)
            menu.items.push_back(item(kMenuAlternativeChannel, Translate("Alternativer Kanal"), true,
                                      intAt(split, "CamerasFlags") != 0));
    }
    // The cap keeps the ids within 401 to 410 and 501 to 510, the ranges that applyCamera accepts.
    const int monitors = std::min(intAt(recorder, "Monitors"), kMaxMonitors);
    if (monitors > 0 && host.HasRight(kRightMonitor)) {
        if (!menu.items.empty()) {
            PanelMenuItem separator;
            separator.separator = true;
            menu.items.push_back(separator);
        }
        PanelMenuItem on, reset;
        on.text = Translate("Monitor aufschalten");
        reset.text = Translate("Monitor zuruecksetzen");
        for (int k = 1; k <= monitors; ++k) {
            const std::string name = std::string(Translate("Monitor")) + " " + static_cast<char>('A' + k - 1);
            on.items.push_back(item(kMenuMonitorOn + k, name));
            reset.items.push_back(item(kMenuMonitorReset + k, name));
        }
        menu.items.push_back(on);
        menu.items.push_back(reset);
    }
    // With no item the kind stays kNone, and no menu opens.
    if (!menu.items.empty())
        menu.kind = PanelMenu::kCameras;
}

// Saves, loads or resets a preset, depending on the range of the command. The early returns leave
// the whole function, so a cancelled or impossible action also skips the view switch and the
// button update at the end.
void applyPreset(IOxPPanelHost& host, COxP03CamBtnsManager& cameras, const PanelMenu& menu, int command,
                 const std::function<bool(std::string&)>& rename)
{
    const int track = menu.track;
    if (command > kMenuSavePreset && command <= kMenuSavePreset + kPresetCount) {
        const int p = command - kMenuSavePreset;
        const std::string key = presetKey(menu.layout, p, track);
        std::string name;
        {
            // This lock ends before rename is called, so it is not held while a name is asked for.
            // The nodes are looked up again under a second lock, because the pointers found here
            // may be stale by then.
            oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
            CTreeNode* list = presetList(host.GetCurrentRecorderEntry());
            name = textAt(list ? list->findChild(key.c_str()) : nullptr, "Name");
        }
        if (name.empty())
            name = numbered("Preset %d", p);
        // rename edits the name in place; false, or an empty function, ends the save with nothing
        // written.
        if (!rename || !rename(name))
            return;
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* list = presetList(host.GetCurrentRecorderEntry());
        CTreeNode* split = host.GetCurrentSplitNode();
        CTreeNode* preset = list ? tree.createChild(list, key.c_str()) : nullptr;
        if (!preset || !split)
            return;
        setTextAt(preset, "SplitConfig", textAt(split, "Zentrix/SplitConfig"));
        setTextAt(preset, "Name", name);
        // The source depends on the track, but the value lands in the preset's SplitCams either
        // way. Loading branches on the track in the same manner.
        setValue(preset, "SplitCams", track != 0 ? intAt(split, "Cameras") : intAt(split, "SplitCams"));
        return;
    }
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* split = host.GetCurrentSplitNode();
        if (!split)
            return;
        // Has to be an exact match, because kMenuDefaultPreset and kMenuPreset are both 200: 200
        // is Default, 201 to 205 are the presets.
        if (command == kMenuDefaultPreset) {
            if (track == 0)
                setValue(split, "SplitCams", -1);
            setTextAt(split, "Zentrix/SetSplitConfig", track != 0 ? kDefaultConfig : "");
        } else if (command > kMenuPreset && command <= kMenuPreset + kPresetCount) {
            CTreeNode* list = presetList(host.GetCurrentRecorderEntry());
            CTreeNode* preset =
                list ? list->findChild(presetKey(menu.layout, command - kMenuPreset, track).c_str()) : nullptr;
            if (!preset)
                return;
            const std::string config = textAt(preset, "SplitConfig");
            // An unchanged configuration is not requested again; the camera mask below is applied
            // in both cases.
            if (config != textAt(split, "Zentrix/SplitConfig"))
                setTextAt(split, "Zentrix/SetSplitConfig", config);
            // Keeps one bit for each of 24 cameras. The -1 that Default writes, once saved in a
            // preset, comes back as 0xFFFFFF.
            const int mask = intAt(preset, "SplitCams") & 0xFFFFFF;
            if (track != 0)
                setNotified(split, "Cameras", mask);
            else
                setValue(split, "SplitCams", mask);
        } else {
            return;
        }
        tree.flushChanges();
    }
    // The lock is released by now. If the layout button was off when the menu was built, its view
    // mode is set too; layout 3 gives id 2203 again.
    if (!menu.layoutOn)
        host.SetCurrentViewMode(LayoutToViewMode(kFirstLayoutId + menu.layout), 0);
    if (command != kMenuDefaultPreset)
        cameras.SetControlState(true);
}

void applyCamera(IOxPPanelHost& host, COxP03CamBtnsManager& cameras, const PanelMenu& menu, int command)
{
    const int c = menu.camera;
    if (command == kMenuOnlyThisCamera) {
        cameras.ActivateOnly(c);
    } else if (command == kMenuAllCameras) {
        // Both values are filled under the lock and used after it, so the camera manager is called
        // once this lock is gone.
        int state = 0;
        int mask = 0xFFFFFF;
        {
            oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
            state = intAt(host.GetCurrentSplitNode(), "State");
            CTreeNode* track = host.GetCurrentTrackEntry();
            // A missing track, a missing value and a stored -1 all leave the full 24-bit mask in
            // place.
            const int trackCameras = intAt(track, "Cameras", -1);
            if (track && trackCameras != -1)
                mask = trackCameras;
        }
        if (state == kSplitStateLocal)
            cameras.ActivateAll(true);
        else
            cameras.SetCameraMask(mask);
    } else if (command > kMenuMonitorOn && command <= kMenuMonitorOn + kMaxMonitors) {
        // Commands count monitors from 1, the host call from 0: 403 becomes index 2, listed as
        // monitor C. A reset passes -1 instead of a camera index.
        host.SwitchCameraToMonitor(command - kMenuMonitorOn - 1, c);
    } else if (command > kMenuMonitorReset && command <= kMenuMonitorReset + kMaxMonitors) {
        host.SwitchCameraToMonitor(command - kMenuMonitorReset - 1, -1);
    } else if (command == kMenuLiveWithoutSplit || command == kMenuAlternativeChannel) {
        {
            CDataTree& tree = CDataTree::instance();
            oxp::ScopedLock<CDataTree> lock(tree);
            CTreeNode* split = host.GetCurrentSplitNode();
            if (!split)
                return;
            if (command == kMenuLiveWithoutSplit) {
                setValue(split, "View/PictureMode", moxial::ePictureModeNone);
                setValue(split, "Zentrix/PauseFlag", 0);
                setValue(split, "Zentrix/SplitViewMode", 0);
            } else {
                setValue(split, "CamerasFlags", intAt(split, "CamerasFlags") != 0 ? 0 : 1);
            }
            // Here Cameras takes the bare camera index, while applyPreset writes a bit mask to it.
            // It comes last so that anything the notification triggers finds the values above
            // already set.
            setNotified(split, "Cameras", c);
            tree.flushChanges();
        }
        if (command == kMenuLiveWithoutSplit)
            host.ResetZentrixViewMarker();
    }
}

} // namespace

PanelMenu BuildPanelMenu(IOxPPanelHost& host, const PanelMenuContext& context)
{
    PanelMenu menu;
    // 2200 is only the base of the subtraction and no layout itself; 2201 to 2205 give layouts 1
    // to 5.
    const bool layout = context.ctrlId > kFirstLayoutId && context.ctrlId <= kLastLayoutId;
    const bool camera = context.ctrlId >= kFirstCameraId && context.ctrlId <= kLastCameraId && !context.mpeg;
    if (!layout && !camera)
        return menu;
    // Held until the function returns, as both builders rely on it.
    oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
    CTreeNode* recorder = host.GetCurrentRecorderEntry();
    CTreeNode* split = host.GetCurrentSplitNode();
    if (layout) {
        if (recorder)
            buildPresets(recorder, split, context, menu);
        return menu;
    }
    buildCameras(host, recorder, split, context, menu);
    return menu;
}

// Takes no lock here, because the helpers release theirs before calling rename or switching views.
// A menu of kind kNone does nothing.
void ApplyPanelMenu(IOxPPanelHost& host, COxP03CamBtnsManager& cameras, const PanelMenu& menu, int command,
                    const std::function<bool(std::string&)>& rename)
{
    if (menu.kind == PanelMenu::kPresets)
        applyPreset(host, cameras, menu, command, rename);
    else if (menu.kind == PanelMenu::kCameras)
        applyCamera(host, cameras, menu, command);
}

} // namespace ox
