// The main panel: the skinned control panel along the main window below the
// splits. It owns the function, layout and camera buttons, the labels and
// the popup sliders, turns their reports into work on the splits through the
// panel host, and opens and closes the popups on a timer.
#pragma once

#include <QBasicTimer>
#include <QPoint>

#include <array>
#include <functional>
#include <map>
#include <memory>

#include "Panel/Main/OxP03AudioPhone.h"
#include "Panel/Main/OxP03CamBtnsManager.h"
#include "Panel/Host/OxP03MainPanelLogic.h"
#include "Panel/Main/OxP03MainPanelMenus.h"
#include "Panel/Host/OxP03PanelState.h"
#include "Panel/SubPanels/OxP03SubPanelBackup.h"
#include "Panel/SubPanels/OxP03SubPanelCameraControl.h"
#include "Panel/SubPanels/OxP03SubPanelCameraControlDigital.h"
#include "Panel/SubPanels/OxP03SubPanelRecConfig.h"
#include "Panel/Tabs/OxP03TabCtrlConnect.h"
#include "Panel/Tabs/OxP03TabCtrlSearch.h"
#include "Panel/Tabs/OxP03TabCtrlTrack.h"
#include "Panel/SubPanels/OxP03SubPanelTrackSlider.h"
#include "Panel/SubPanels/OxP03SubpanelPicProcessing.h"
#include "Panel/SubPanels/OxP03SubpanelQualityRelay.h"
#include "Panel/SubPanels/OxP03SubpanelRelais.h"
#include "Panel/Controls/OxPButton.h"
#include "Panel/Controls/OxPPanel.h"
#include "Panel/Skin/OxPStatic.h"
#include "ui/MainPanel.h"
#include "core/tree/TreeObserver.h"

namespace ox {

class COxP03SubPanelPopupSlider;
class IOxPPanelHost;

// Makes a popup sub-panel from one image-server picture (threshold 192);
// when that fails, shows the panel's error text titled "Fehler".
bool CreatePopupPanel(COxPPanel& panel, QWidget* parent, PNGImage* image, QPoint origin, const QString& name,
                      int ctrlId);

class COxP03MainPanel : public COxPPanel,
                        public COxPControlListener,
                        public COxPSliderChangeListener,
                        public IMainPanel,
                        public ISubPanels {
public:
    static constexpr int kBackgroundSkin = 576;
    static constexpr int kPanelId = 12345;
    static constexpr int kCameraButtonCount = 24;
    static constexpr int kFirstCameraButtonId = 2001;
    static constexpr int kSplitCount = 32;
    static constexpr int kPopupTimerId = 1;
    static constexpr int kSweepMs = 800;
    static constexpr int kSweepAfterEnterMs = 600;
    // Posted by the tree observer and by the camera buttons' observer.
    static constexpr uint32_t kMsgTreeChanged = kWmUser + 5;
    static constexpr uint32_t kMsgCameraButtons = kWmUser + 7;
    // The popup sliders, in creation order.
    enum Popup { kPopReverse, kPopForward, kPopAudio, kPopFastReverse, kPopFastForward, kPopupCount };

    explicit COxP03MainPanel(IOxPPanelHost& host, QWidget* parent = nullptr);
    ~COxP03MainPanel() override;

    // Creates the window on the host (SKINS 576) and runs OnInit.
    bool CreateOnHost(QWidget* host, COxPControlListener* owner);
    bool OnInit() override;
    // Takes the panel host with it.
    void AdoptHost(std::unique_ptr<IOxPPanelHost> host) { m_ownedHost = std::move(host); }

    // IMainPanel
    QWidget* widget() override { return this; }
    int DoButtonCommand(int32_t code, bool down) override;
    void UpdatePanelState(bool force) override;
    void RefreshIfPending(bool force) override;
    void ResetSplitMarks(int32_t split) override;
    void UpdateConnectButton() override;
    void Retranslate() override;
    // The picture processing mouse mode: zoom (true) or "Verfremden".
    bool ZoomSwitch() const override { return m_picProcessingPanel.ZoomMode() == 1; }
    int ButtonState(const char* name) const override;
    bool ClickButton(const char* name, int event) override;

    // ISubPanels
    int BackupDoButtonCommand(int32_t code, bool down) override { return m_backupPanel.DoButtonCommand(code, down); }
    int CameraDoButtonCommand(int32_t code, bool down) override { return m_cameraPanel.DoButtonCommand(code, down); }
    void LoadCameraCommandFile() override { m_cameraPanel.LoadCameraCommandFile(); }
    void ChosePreset(int32_t n) override { m_cameraPanel.ChosePreset(n); }
    void SetPreset(int32_t n) override { m_cameraPanel.SetPreset(n); }
    void SetBackupRange(int64_t startMs, int64_t endMs, int32_t partSize) override
    {
        m_backupPanel.StartAutoBackup(startMs, endMs, partSize);
    }

    // Control reports.
    void OnMouseEnter(int ctrlId, QWidget* control, const OxPMessage& msg) override;
    void OnMouseLeave(int ctrlId, QWidget* control, const OxPMessage& msg) override;
    void OnClicked(int ctrlId, QWidget* control, const OxPMessage& msg) override;
    void OnSwitchedOn(int ctrlId, QWidget* control, const OxPMessage& msg) override;
    void OnSwitchedOff(int ctrlId, QWidget* control, const OxPMessage& msg) override;
    void OnPressed(int, QWidget*, const OxPMessage&) override {}
    void OnReleased(int, QWidget*, const OxPMessage&) override {}
    void OnSliderChanged(int ctrlId, int value, COxPSlider* slider) override;

    void OnTimer(int id);
    void SweepPopups();
    // True when handled.
    bool OnMouseWheel(Qt::KeyboardModifiers keys, int delta, QPoint point);
    bool IsSearchBusy(int split) const;
    // The index and picture search pages tell here whether a request of
    // theirs is pending for a split.
    void SetSearchBusyCheck(std::function<bool(int)> check) { m_searchBusy = std::move(check); }
    void StopVirtualWalk();
    void TakeFocus();
    // With no current split: only CONNECT usable, every toggle off.
    void DisableAll();
    bool IsCameraAreaCovered() const;
    // The values of the last update that acted, and how many updates acted.
    const PanelFacts& Facts() const { return m_facts; }
    int ActedUpdates() const { return m_actedUpdates; }
    void ReleaseFocus() { m_focus = false; }

    COxPButton& Button(MainButton b) { return m_buttons[static_cast<size_t>(b)]; }
    COxPButton& LayoutButton(int i) { return m_layoutButtons[static_cast<size_t>(i)]; }
    COxPButton& CameraButton(int i) { return m_cameraButtons[static_cast<size_t>(i)]; }
    COxPStatic& Label(int i) { return m_labels[static_cast<size_t>(i)]; }
    COxP03SubPanelPopupSlider& PopupSlider(Popup p) { return *m_popups[static_cast<size_t>(p)]; }
    COxP03CamBtnsManager& CamManager() { return m_camManager; }
    COxP03SubpanelRelais& RelayPanel() { return m_relayPanel; }
    COxP03SubpanelQualityRelay& QualityPanel() { return m_qualityPanel; }
    COxP03SubPanelRecConfig& RecConfigPanel() { return m_recConfigPanel; }
    COxP03SubpanelPicProcessing& PicProcessingPanel() { return m_picProcessingPanel; }
    COxP03SubPanelBackup& BackupPanel() { return m_backupPanel; }
    COxP03TabCtrlConnect& ConnectTab() { return m_connectTab; }
    COxP03TabCtrlTrack& TrackTab() { return m_trackTab; }
    COxP03TabCtrlSearch& SearchTab() { return m_searchTab; }
    // The search tab control's page, -1 while it is hidden.
    int CurrentSearchTab() const override;
    void SelectSearchTabPage(int tab) override;
    COxP03SubPanelCameraControl& CameraPanel() { return m_cameraPanel; }
    COxP03SubPanelCameraControlDigital& CameraDigitalPanel() { return m_cameraDigitalPanel; }
    // 0: recorder tracks, 1: tracks over a Zentrix connection.
    COxP03SubPanelTrackSlider& TrackSlider(int k) { return k == 0 ? m_trackSlider : m_zentrixTrackSlider; }
    COxPPopupManager* PopupManagerOf(MainButton b);
    int AudioMode() const { return m_audioMode; }
    // The reserved two-way audio (audio mode 1).
    COxP03AudioPhone& AudioPhone() { return m_audioPhone; }
    void SetAudioMode(int mode) { m_audioMode = mode; }
    bool& CameraCommandSent() { return m_cameraCommandSent; }
    // The context menu over `control`, and its command carried out.
    PanelMenu BuildContextMenu(QWidget* control);
    void ApplyContextMenu(const PanelMenu& menu, int command);
    // Asks the user for a name (presets); false when cancelled.
    void SetRenamer(std::function<bool(std::string&)> renamer)
    {
        m_renamer = renamer;
        m_cameraDigitalPanel.SetRenamer(renamer);
        m_cameraPanel.SetRenamer(std::move(renamer));
    }
    int SearchShown(int split) const { return m_searchShown[static_cast<size_t>(split)]; }
    int RelayShown(int split) const { return m_relayShown[static_cast<size_t>(split)]; }
    int RecConfigShown(int split) const { return m_recConfigShown[static_cast<size_t>(split)]; }
    // The interval of the popup timer now (ms), 0 when it is not running.
    int PopupTimerMs() const { return m_popupTimer.isActive() ? m_popupTimerMs : 0; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    bool createButtons();
    bool createLayoutButtons();
    bool createPopupSliders();
    void setTooltips();
    void startPopupTimer(int ms);
    void afterOn(int ctrlId, int split, bool searchClosed);
    void writeCurrent(const char* key, int32_t value);
    void soundOn(bool muted, Qt::KeyboardModifiers keys);
    // Audio mode 1, AUDIOON switched on: the current split's phone ends.
    void phoneOff();
    void applyView(const PanelView& view);
    void setButton(COxPButton& button, bool enabled, bool on);
    void setConnectImages(bool hiddenMark);
    // Shows the tab control with the allowed tabs and the first of them, or
    // hides it.
    void showTabs(COxPTabCtrl& tab, bool shown, int mask);
    // Mask 0 hides the search tab control, any other shows the tabs of its
    // bits.
    void showSearchTab(int mask);
    // A status label that a shown sub-panel or tab control covers ends
    // before it, where it draws smaller or cut with its whole text as tip.
    void keepLabelsUncovered();
    bool createTrackSliders();
    MainButton buttonOfId(int ctrlId) const;
    COxPButton* findButton(const char* name) const;

    IOxPPanelHost& m_host;
    std::unique_ptr<IOxPPanelHost> m_ownedHost;
    BackBufferedPNGImage m_buttonImages;
    std::array<COxPStatic, 5> m_labels;
    BackBufferedPNGImage m_playbackBarImage;
    std::array<COxPButton, kCameraButtonCount> m_cameraButtons;
    COxP03CamBtnsManager m_camManager;
    std::array<COxPButton, kLayoutButtonCount> m_layoutButtons;
    std::array<COxPButton, kMainButtonCount> m_buttons;
    COxP03SubpanelRelais m_relayPanel;
    COxP03SubpanelQualityRelay m_qualityPanel;
    COxP03SubPanelTrackSlider m_trackSlider;
    COxP03SubPanelTrackSlider m_zentrixTrackSlider;
    COxP03SubPanelRecConfig m_recConfigPanel;
    COxP03SubpanelPicProcessing m_picProcessingPanel;
    COxP03SubPanelBackup m_backupPanel;
    COxP03TabCtrlTrack m_trackTab;
    COxP03TabCtrlConnect m_connectTab;
    COxP03TabCtrlSearch m_searchTab;
    COxP03SubPanelCameraControl m_cameraPanel;
    COxP03SubPanelCameraControlDigital m_cameraDigitalPanel;
    std::array<std::unique_ptr<COxP03SubPanelPopupSlider>, kPopupCount> m_popups;
    std::map<COxPButton*, COxPPopupManager> m_popupManagers;
    QBasicTimer m_popupTimer;
    int m_popupTimerMs = 0;
    CTreeWindowObserver m_treeObserver;
    bool m_observerAttached = false;
    WindowHandle m_handle = 0;
    std::array<int, kSplitCount> m_recConfigShown{};
    std::array<int, kSplitCount> m_searchShown{};
    std::array<int, kSplitCount> m_relayShown{};
    std::array<int, kSplitCount> m_trackTabShown{};
    std::array<int, kSplitCount> m_connectTabShown{};
    // The current split as the last acting update saw it.
    PanelFacts m_facts;
    int m_state = 4;
    int m_mode = 5;
    int m_opMode = 0;
    int m_currentIndex = -1;
    bool m_firstUpdate = true;
    int m_actedUpdates = 0;
    int m_audioMode = 0;
    bool m_cameraCommandSent = false;
    bool m_focus = false;
    std::function<bool(int)> m_searchBusy;
    std::function<bool(std::string&)> m_renamer;
    // Last member: its phones end before the rest of the panel goes.
    COxP03AudioPhone m_audioPhone;
};

} // namespace ox
