// The main panel's 24 camera buttons: which carry a camera, which are enabled
// and on, which pictures they show; clicks become writes of the split's
// "Cameras", "SplitCams", "CamerasFlags" and "useDB". It watches the shown
// recorder's camera list and only posts a message to the panel when it
// changes, so all work runs on the GUI thread.
#pragma once

#include <array>
#include <string>

#include "Panel/Controls/OxPListeners.h"
#include "core/tree/TreeObserver.h"

class CTreeNode;

namespace ox {

class COxPButton;
class COxP03MainPanel;
class IOxPPanelHost;

class COxP03CamBtnsManager : public CTreeWindowObserver, public COxPControlListener {
public:
    static constexpr int kButtonCount = 24;
    // Button modes.
    enum Mode { kIdle = 0, kLive = 1, kPlayback = 2, kSTrack = 3, kHidden = 4, kZentrixView = 5 };

    explicit COxP03CamBtnsManager(IOxPPanelHost& host);
    ~COxP03CamBtnsManager() override;

    // The 24 buttons (ids firstId ..), and the panel that is told of
    // camera-list changes through its window handle.
    void Init(COxPButton* buttons, int firstId, COxP03MainPanel* owner, WindowHandle ownerHandle);
    void SetControlState(bool force);
    void RefreshButtons();
    void HideAll();
    void SetCameraMask(int mask);
    void ActivateOnly(int camera) { SetCameraMask(1 << camera); }
    void ActivateAll(bool on);
    void UpdateUseDB();
    // False when a Zentrix split view is full.
    bool MayAddCamera(int camera, int mask) const;
    void ResetZentrixView();
    // "Cameras" of the split's track in the recorder's track list, -1 when none.
    int GetTrackCameraMask(const CTreeNode* recorder) const;

    int GetMode() const { return m_mode; }
    int Count() const { return m_count; }
    const std::string& EntryName(int i) const { return m_entries[static_cast<size_t>(i)].name; }

    void OnMouseEnter(int, QWidget*, const OxPMessage&) override {}
    void OnMouseLeave(int, QWidget*, const OxPMessage&) override {}
    void OnClicked(int, QWidget*, const OxPMessage&) override {}
    void OnPressed(int, QWidget*, const OxPMessage&) override {}
    void OnSwitchedOn(int ctrlId, QWidget* control, const OxPMessage& msg) override;
    void OnSwitchedOff(int ctrlId, QWidget* control, const OxPMessage& msg) override;
    void OnReleased(int ctrlId, QWidget* control, const OxPMessage& msg) override;

private:
    struct Entry {
        std::string name;
        bool enabled = false;
    };
    COxPButton& button(int i);
    // Camera i + 1 is none of those the local track holds.
    bool notHeld(int i) const { return m_heldCameras != 0 && !((m_heldCameras >> i) & 1); }
    // Writes "Cameras" (or another key) of the current split, marks it and delivers.
    void writeSplit(const char* key, int value, bool deliver = true);

    IOxPPanelHost& m_host;
    COxPButton* m_buttons = nullptr;
    int m_firstId = -1;
    COxP03MainPanel* m_owner = nullptr;
    CTreeNode* m_recorderEntry = nullptr;
    std::array<Entry, kButtonCount> m_entries;
    int m_count = -1;
    int m_mode = kIdle;
    int m_splitMode = 5;
    int m_splitState = 4;
    int m_splitMpeg = -1; // the split's Connection/isMPEG
    int m_cameras = -1;
    int m_trackCameras = -1;
    int m_heldCameras = 0; // the cameras a local track holds, 0: every camera
    std::string m_tracedButtons; // the pressable buttons the trace named last
    int m_splitCams = -1;
    bool m_multiSelected = false;
    bool m_synchronised = false;
    int m_currentIndex = -1;
    int m_operationMode = 8;
    bool m_attached = false;
};

} // namespace ox
