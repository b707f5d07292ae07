// What the panels ask of the main frame, the split container and the split
// windows: commands and values for the selected or the current split, the
// current split's folder, main frame commands and the sound outputs. The
// program installs one over its real windows; tests install a recording one.
// GUI thread only.
#pragma once

#include <cstdint>

#include "ui/FrameCommand.h"
#include "Panel/Host/OxP03TabHost.h"

class CTreeNode;
class CSoundDevice;
class QWidget;

namespace ox {

class INetLiveSource;
class CPictureOutput;

class IOxPPanelHost : public IOxPTabHost {
public:
    virtual ~IOxPPanelHost() = default;

    // The split container.
    virtual int GetCurrentIndex() = 0;
    // "Runtime/SplitList/<n>" of the current split, null when none.
    virtual CTreeNode* GetCurrentSplitNode() = 0;
    virtual void SendCommandSelected(int32_t command, int32_t flag) = 0;
    virtual void SetDelaySelected(int32_t delay) = 0;
    virtual void SetFastPlayFactorSelected(double factor) = 0;
    // Live/Quality of every selected split.
    virtual void SetLiveQualitySelected(int32_t quality) = 0;
    virtual void SwitchToLiveSelected(int32_t flag) = 0;
    virtual void SetCurrentOperationMode(int32_t mode) = 0;
    virtual void SetCurrentViewMode(int32_t viewMode, int32_t flag) = 0;
    virtual void ShootSelected() = 0;
    virtual void ToggleMirrorSelected() = 0;
    virtual void DisconnectSelected() = 0;
    // "Runtime/SplitList/<i>", null when none.
    virtual CTreeNode* GetSplitNode(int i) = 0;
    virtual bool IsMirrorOnSelected() = 0;
    virtual bool HasMultipleSelected() = 0;
    // The container's cached multi-selection flag.
    virtual bool IsMultiSelection() = 0;
    // A split that the current layout does not show is connected.
    virtual bool HasHiddenConnections() = 0;
    // The recorder entry and the track entry of the current split; the
    // caller holds the tree lock. Null when none.
    virtual CTreeNode* GetCurrentRecorderEntry() = 0;
    virtual CTreeNode* GetCurrentTrackEntry() = 0;
    // The camera of the picture the current split shows, -1 when none.
    virtual int32_t ShownCamera() = 0;
    // Recounts the selection; nonzero when selected splits are synchronised.
    virtual int UpdateSelectionCount() = 0;
    // The window (or one inside it) is a split that takes playback control
    // (no connection check); the current split's settings, with a camera,
    // are taken over by it.
    virtual bool AcceptsPlaybackControl(QWidget* window) = 0;
    virtual void ApplyDragDropSplitInfo(QWidget* window, int32_t camera) = 0;
    // The current split window forgets its chosen Zentrix view tile.
    virtual void ResetZentrixViewMarker() = 0;
    // Toggles relay `relay` (0 .. 4) of the current split's recorder.
    virtual void ToggleRelay(int32_t relay) = 0;
    // Puts camera `camera` (-1: none) of the current split's recorder onto
    // its monitor output `monitor` (0 based).
    virtual void SwitchCameraToMonitor(int32_t monitor, int32_t camera) = 0;

    // The current split window: its operation mode (0 normal .. 7), which
    // it stores without side effects, and its camera menu.
    virtual int32_t CurrentSplitOperationMode() = 0;
    virtual void SetCurrentSplitOperationMode(int32_t mode) = 0;
    // False: the operator chose to stay in the menu.
    virtual bool CloseCameraMenu(bool saveAsked, bool force) = 0;
    // The current split window's dome camera: menu keys and values, the
    // configuration commands, the reset, the menu and the digital PTZ.
    virtual void SetUtcValue(int32_t value) = 0;
    virtual void SendUtcValue(int32_t value) = 0;
    virtual void SendUtcCommand74() = 0;
    virtual void SendUtcCommand80() = 0;
    virtual void SetDigitalPtz(bool on) = 0;
    virtual void PostCameraControlCommand(bool direct) = 0;
    virtual void ShowDomeMenu() = 0;
    virtual void OpenCameraMenu(bool full) = 0;
    // The current split window, null when none.
    virtual QWidget* CurrentSplitWindow() = 0;
    // The program's instance information header (132 bytes): read into
    // `header` (false without the block), and published to the processes
    // that listen, with the notification value `wParam`.
    virtual bool ReadInfoHeader(uint8_t* header) = 0;
    virtual void PublishInfoHeader(uint32_t wParam, const uint8_t* header) = 0;
    // The picture output of split `index`, null when none.
    virtual CPictureOutput* SplitPictureOutput(int index) = 0;
    // The current split's picture surface converts colour or has an
    // overlay; false without a surface.
    virtual bool CurrentSurfaceConvertsOrOverlays() = 0;
    // How many pictures the current split's output has drawn, -1 without one.
    virtual int32_t CurrentPictureCount() = 0;
    // The main frame prints (2) or exports (1) the picture of split `index`.
    virtual void PrintOrExportPicture(int32_t kind, int32_t index) = 0;

    // The main frame: a command handled at once, one queued, its own
    // operation-mode switch.
    virtual void SendFrameCommand(int32_t id) = 0;
    virtual void PostFrameCommand(int32_t id) = 0;
    virtual void SetFrameOperationMode(int32_t mode) = 0;
    // Refreshes the application's shared information block.
    virtual void UpdateInfoBlock() = 0;

    // The logged-in user holds the right.
    virtual bool HasRight(const char* right) = 0;

    // The sound outputs; either may be null.
    virtual CSoundDevice* SoundDevice() = 0;
    virtual INetLiveSource* NetStreamBackEnd() = 0;
};

} // namespace ox
