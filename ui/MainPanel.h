// How the main frame reaches the skinned main panel and its sub-panels. The
// panels install their own objects; until then a plain stand-in answers and
// does nothing. GUI thread only.
#pragma once

#include <cstdint>

class QWidget;

namespace ox {

class IMainPanel {
public:
    virtual ~IMainPanel() = default;
    // The panel's window (a child of the host window).
    virtual QWidget* widget() = 0;
    // Acts on the button bound to a command code (99 to 180) as if pressed
    // (down) or released.
    virtual int DoButtonCommand(int32_t code, bool down) = 0;
    virtual void UpdatePanelState(bool force) = 0;
    virtual void RefreshIfPending(bool force) = 0;
    virtual void ResetSplitMarks(int32_t split) = 0;
    virtual void UpdateConnectButton() = 0;
    virtual void Retranslate() = 0;
    // The zoom switch of the picture-processing panel.
    virtual bool ZoomSwitch() const = 0;

    // A skinned button by its resource name ("ID_BUTTON_SEARCH"): its state
    // (3 pressed), or -1 when the panel has no such button.
    static constexpr int kButtonPressed = 3;
    virtual int ButtonState(const char* name) const;
    // Sends the button an event (0: a click); false when there is none.
    virtual bool ClickButton(const char* name, int event);
    // The page of the search tab control, or -1 when there is none.
    virtual int CurrentSearchTab() const;
    virtual void SelectSearchTabPage(int tab);
};

class ISubPanels {
public:
    virtual ~ISubPanels() = default;
    virtual int BackupDoButtonCommand(int32_t code, bool down) = 0;
    virtual int CameraDoButtonCommand(int32_t code, bool down) = 0;
    virtual void LoadCameraCommandFile() = 0;
    virtual void ChosePreset(int32_t n) = 0;
    virtual void SetPreset(int32_t n) = 0;
    // Times in ms since 1601-01-01 UTC.
    virtual void SetBackupRange(int64_t startMs, int64_t endMs, int32_t partSize) = 0;
};

// Makes the main panel for a host window; the default makes the stand-in
// (an empty 1024 x 200 window).
using MainPanelFactory = IMainPanel* (*)(QWidget* host);
void setMainPanelFactory(MainPanelFactory factory);
IMainPanel* createMainPanel(QWidget* host);

// Traces where the panel's visible named controls are, in the coordinates of
// the screen, where they are drawn: "Panel control <name> at x,y wxh", and
// its labels with their texts: "Panel label "<text>" at x,y wxh".
void TracePanelControls(QWidget* panel);

// The installed sub-panels; until installed, ones that do nothing.
ISubPanels& subPanels();
void setSubPanels(ISubPanels* panels);

} // namespace ox
