// CSplitContainer: the 32 split windows of the main frame and what concerns
// more than one split: the selection and the current split, synchronised
// playback groups, the operations applied to every selected split (in
// split order 0-31), the split for commands of other processes, splits shown
// in another process's window, the choosers, and the split layouts.
// GUI thread only; tree reads and writes run under the tree lock, released
// before a split-window operation that takes it itself.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "app/splits/SplitLayouts.h"
#include "core/tree/SplitFolders.h"
#include "core/services/WindowPoster.h"

class CTimeStamp;
class CTreeNode;
class QMenu;
class QWidget;

namespace ox {

class CSplitWnd;

// Split-window operations that the container forwards to but that live in
// later units; every call does nothing (results false or 0) until a unit
// installs its own.
class ISplitRequests {
public:
    virtual ~ISplitRequests() = default;
    virtual void Disconnect(CSplitWnd&) {}
    virtual bool SendCommand(CSplitWnd&, int32_t /*command*/, int32_t /*flag*/) { return false; }
    virtual void SwitchToLive(CSplitWnd&, int32_t /*value*/) {}
    virtual void SetLiveQuality(CSplitWnd&, int32_t /*quality*/) {}
    virtual void SetDelay(CSplitWnd&, int32_t /*delay*/) {}
    virtual void SetFastPlayFactor(CSplitWnd&, double /*factor*/) {}
    virtual bool OpenLocalDevice(CSplitWnd&, int32_t /*device*/) { return false; }
    virtual bool OpenLocalMedium(CSplitWnd&, const std::string& /*path*/) { return false; }
    virtual bool Connect(CSplitWnd&, const std::string& /*name*/, bool /*zentrix*/, int32_t /*flags*/) { return false; }
    virtual bool IsMirrorOn(CSplitWnd&) { return false; }
    virtual void ToggleMirror(CSplitWnd&, bool /*on*/) {}
    // timeMs: ms since 1601-01-01 UTC; offsetMs is taken off for the group.
    virtual void SetTimePosition(CSplitWnd&, int64_t /*timeMs*/, int64_t /*offsetMs*/, int32_t /*flag*/) {}
    virtual void SetOperationMode(CSplitWnd&, int32_t /*mode*/) {}
    virtual void SwitchCameraToMonitor(CSplitWnd&, int32_t, int32_t) {}
    virtual void SetViewMode(CSplitWnd&, int32_t, int32_t) {}
    virtual void ToggleRelay(CSplitWnd&, int32_t) {}
    virtual void RunTourStep(CSplitWnd&, int32_t /*tick*/) {}
    virtual bool ValidateOperationMode(CSplitWnd&) { return true; }
    virtual bool AcceptsPlaybackControl(CSplitWnd&, bool /*check*/) { return false; }
    virtual bool OpenTrackById(CSplitWnd&, int32_t /*trackId*/, int32_t /*flag*/) { return false; }
};
ISplitRequests& splitRequests();
// Installs the operations (not owned); null restores the defaults.
void setSplitRequests(ISplitRequests* requests);

// Hooks of the application that the container calls after changes;
// both do nothing until installed.
struct SplitContainerHooks {
    void (*updateInstanceInfo)(int layoutType) = nullptr; // the instance information block
    void (*updateInfoBlock)() = nullptr;                   // the application's information block
    void (*placeControlPanel)() = nullptr;                 // the main frame re-places its panel
    void (*postFrameCommand)(int32_t id) = nullptr;        // a menu item's command to the main frame
    bool (*frameBorderless)() = nullptr;                   // the main frame's full-view mode
    void (*refreshMainPanel)() = nullptr;                  // the main panel refreshes its state
};
SplitContainerHooks& splitContainerHooks();

class CSplitContainer : public ISplitFolders {
public:
    // Split 0 selected and current, layout 0.
    CSplitContainer();
    ~CSplitContainer() override;
    CSplitContainer(const CSplitContainer&) = delete;
    CSplitContainer& operator=(const CSplitContainer&) = delete;

    // ISplitFolders (installed by the application).
    CTreeNode* GetSplitNode(int index) override;
    int GetCurrentIndex() override { return m_current; }
    CTreeNode* GetCurrentSplitNode() override { return GetSplitNode(m_current); }
    CTreeNode* GetRecorderEntry(int index, bool takeLock) override;
    CTreeNode* GetCurrentRecorderEntry(bool takeLock) override { return GetRecorderEntry(m_current, takeLock); }

    // Selection and access.
    CSplitWnd* GetSplit(int i) const;
    WindowHandle GetSplitHwnd(int i) const;
    int GetSplitNumber(int i) const;
    CSplitWnd* GetCurrentSplit() const { return GetSplit(m_current); }
    CSplitWnd* FindSplitByHwnd(WindowHandle hwnd) const;
    bool HasMultipleSelected() const { return m_selectedCount > 1; }
    bool IsMultiSelection() const { return m_multiSelection; }
    int selectedCount() const { return m_selectedCount; }
    void SelectSplit(int i);
    void ToggleSelectSplit(int i);
    void AddToSelection(uint32_t mask);
    void SetCurrentSplit(int i);
    // Takes split i out of the selection unless it is the only selected
    // one; the lowest selected split becomes current when i was.
    void Deselect(int i);
    // 2: a split from the first synchronised one on has an offset; 1: some
    // split has a group; 0: none.
    int UpdateSelectionCount();
    void RedrawAll();

    // The split context menu of the selected splits: a new menu owned by
    // the container (the previous one is destroyed). FillSplitMenu puts the
    // same items into a menu of the caller (emptied first). Items post
    // their command ids to the main frame.
    QMenu* BuildSplitMenu();
    void FillSplitMenu(QMenu* menu);

    // The current split, or split i.
    void SetCurrentOperationMode(int32_t mode);
    void SwitchCameraToMonitor(int32_t a, int32_t b);
    void SetCurrentViewMode(int32_t a, int32_t b);
    void ToggleRelay(int32_t n);
    void RunTourStep(int i, int32_t tick);
    bool ValidateOperationMode(int i);
    bool AcceptsPlaybackControl(WindowHandle hwnd, bool check);

    // Every selected split, in split order; results are the last split's.
    void DisconnectSelected();
    bool SendCommandSelected(int32_t command, int32_t flag);
    void SwitchToLiveSelected(int32_t value);
    void SetLiveQualitySelected(int32_t quality);
    void SetDelaySelected(int32_t delay);
    void SetFastPlayFactorSelected(double factor);
    bool OpenLocalDeviceSelected(int32_t device);
    bool OpenTrackPathSelected(const std::string& path);
    void ShowInfoWindowSelected();
    bool ConnectSelected(const std::string& name, bool zentrix, int32_t flags);
    bool IsMirrorOnSelected();
    void ToggleMirrorSelected();
    void SeekSelected(const CTimeStamp& time, int32_t flag);

    void ShootSelected();
    void ToggleSensorGridSelected();
    bool FindLinkedTrack(int32_t& id, int32_t& flag);
    // ms since 1601-01-01 UTC.
    bool GetSelectedTimeRange(int64_t& start, int64_t& end);
    // type 0 off, 1 all at the current split's time, 2 keeping the offsets
    // to the first selected split.
    void SyncSplits(int32_t type, bool seek);
    // The split for a command of another process, or -1.
    int GetForeignSplit();

    // Splits shown in another process's X11 window.
    bool IsShownOutside(int i) const;
    // window 0 takes split i back.
    void AttachOutsideWindow(QWidget* owner, int i, WindowHandle window);

    bool ConnectCurrent(bool zentrix, int32_t flags);
    bool ChooseTrack();
    bool OpenTrackFileSelected();
    bool InitDrawDib();

    // Layouts.
    void SetLayout(int type, bool keepSync);
    int layoutType() const { return m_layoutType; }
    bool HasHiddenConnections() const { return m_hiddenConnections; }
    void DisconnectInvisible();
    void LoadUserLayout();
    void SetUserLayoutCount(int count);
    bool SetUserSplitAbsolute(int cell, int x, int y, int width, int left, int top, int right, int bottom);
    bool SetUserSplitRelative(int cell, double centreX, double centreY, double width);
    const SplitLayout& layout(int type) const { return m_tables[static_cast<size_t>(type)]; }
    // Whether split i is shown by the current layout (active cell or on the
    // second monitor).
    bool ShownByLayout(int i) const;

private:
    void finishSelection(int i);
    void writeUserCell(int cell);
    int32_t splitInt(int i, const char* path) const; // caller holds the tree lock

    std::array<std::unique_ptr<CSplitWnd>, kSplitWindowCount> m_splits;
    std::array<std::unique_ptr<CSplitWnd>, kSplitWindowCount> m_setAside; // while shown outside
    int m_current = 0;
    int m_selectedCount = 1;
    bool m_hiddenConnections = false;
    bool m_multiSelection = false;
    int m_layoutType = 0;
    std::array<SplitLayout, kLayoutTypeCount> m_tables;
    std::unique_ptr<QMenu> m_menu;
};

} // namespace ox
