// CMainFrame: the program's one top-level window. It holds the host window
// with the 32 split windows and the main panel, the menu bar and the layout
// tool bar, one settings observer per split folder, and the screen modes
// (split full screen, borderless full view, screen filling). Commands from
// menus, the tool bar, panels and hot keys go through OnCommand.
#pragma once

#include <QMainWindow>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ui/FrameCommand.h"
#include "app/frame/MainFrameLogic.h"
#include "app/splits/SplitEventList.h"
#include "app/splits/SplitMessages.h"
#include "core/services/WindowPoster.h"

class QAction;
class QSocketNotifier;
class QMenu;
class QToolBar;
class CTreeNode;
class CTreeWindowObserver;
namespace oxp {
class MessageSocket;
}

namespace ox {

class CMainPanelHost;
class CSideListView;
class CPictureOutput;
class CSplitContainer;
class CFrameSharedBlocks;
class CInstanceInfo;
struct CNotificationRecord;

// Messages of the main frame.
constexpr uint32_t kMsgLoginRequest = kWmUser + 4;
constexpr uint32_t kMsgSplitChanged = kWmUser + 5;
constexpr uint32_t kMsgPrintPictureReady = kWmUser + 6;
constexpr uint32_t kMsgRemoteMessage = kWmUser + 8;
// The instance information is rewritten on the GUI thread (posted from any thread).
constexpr uint32_t kMsgUpdateInfoBlock = kWmUser + 10;
// Messages of other processes: kMsgRegistered + the datagram's code
// (1 "OxlenNoticiation", 2 "Oxlen_Info", 3 "WM_SHARERECORDER").
constexpr uint32_t kMsgRegistered = 0xC000;
constexpr uint32_t kMsgOxlenNotification = kMsgRegistered + 1;
// A command posted to the frame (wParam: the command id).
constexpr uint32_t kMsgCommand = 0x0111;


// Print and export jobs of the frame, and the kinds of PrintOrExportPicture.
enum PrintJob : int32_t { kPrintJobIdle = 0, kPrintJobPrinting = 1, kPrintJobExporting = 2 };
enum PrintKind : int32_t { kPrintUnitReady = 0, kExportSplit = 1, kPrintSplit = 2 };

constexpr int32_t kSplitChangedSetSplitMode = -1;

class CMainFrame;
// The application-wide filter that hands posted window messages and key
// events to HookMessage.
std::unique_ptr<QObject> MakeKeyHook(CMainFrame& frame);

class CMainFrame : public QMainWindow {
public:
    // Operations that later units provide; each may stay empty.
    struct Hooks {
        std::function<void(QMenu*)> buildProgramMenu; // fills "Programm" when it opens
        std::function<void(QMenu*)> buildSplitMenu;   // fills "Aktion" when it opens
        // Opens a document with the desktop; false when it cannot.
        std::function<bool(const std::string& path)> openDocument;
        // Applies the preset of that name; false when it fails.
        std::function<bool(const std::string& name)> applyPreset;
        std::function<void(int32_t, int32_t)> printOrExport;
        std::function<void(uint64_t, int64_t)> remoteMessage;
        std::function<bool(int32_t)> applicationCommand; // commands of the application (about, quit)
        std::function<void()> updateInfoBlock;            // kMsgUpdateInfoBlock arrived
    };

    explicit CMainFrame(CSplitContainer& splits);
    ~CMainFrame() override;

    // Reads the saved geometry, builds the host window, the bars and the
    // splits, applies the first layout and attaches the observers.
    bool Create();
    Hooks hooks;

    // Runs a command; false when neither the host window nor the frame has it.
    bool OnCommand(int32_t id);
    // Posts a command to the frame from any thread.
    void PostFrameCommand(int32_t id);

    void PlaceControlPanel();
    void ToggleFullScreenSplit(int index);
    void SetWindowMode(bool borderless, int x, int y, int cx, int cy);
    void SetOperationMode(int32_t mode);
    void OnSelectSplit(bool add, int index);
    void OnSplitChanged(int64_t index);
    void OnToggleScreenMode();
    // The print unit's picture (split folder 32); its pictures post
    // kMsgPrintPictureReady.
    void SetPrintPicture(CPictureOutput* picture);
    // ---- Printing and picture export (split folder 32 is the print unit)
    // Commands 204 and 205: request the current split's picture.
    void RequestPrintOrExport(bool print);
    // Prints or exports a picture (PrintKind); also the handler of
    // kMsgPrintPictureReady. 1.
    int32_t PrintOrExportPicture(int32_t kind, int32_t index);
    // Zentrix splits without MPEG-4: printed or exported at once from their
    // own picture. False when the current split is not such a split.
    bool PrintOrExportDirect(bool print);
    int32_t printJob() const { return m_printJob; }
    // The log-in once the loop runs (wParam 1 at start).
    void OnLoginRequest(uint64_t wParam);
    // The automatic log-in (skipped with Ctrl held), else the log-in dialog
    // until a log-in succeeds or it is cancelled: true when logged in.
    bool LoginLoop(bool ctrlHeld);
    // Fills the "Programm" menu by the user's rights and the splits' states.
    void BuildProgramMenu(QMenu* menu);
    // A split is connected or in an operation mode other than normal play:
    // the configuration, user management and tour editing wait.
    bool SplitsBusy();
    // The current language's table and menu, and the notifications of the change.
    void ApplyLanguage();
    void OpenDocumentation();

    // Events of other processes first, then the hot keys: true when the
    // message is consumed.
    bool HookMessage(uint32_t message, uint64_t wParam, int64_t lParam);
    // Every split re-evaluates its cursor.
    void UpdateSplitCursors();
    uint16_t modifierState() const { return m_modifiers; }

    // ---- Presets (Programm/PreSetsList/<name>)
    // Who asks for a preset: a user's load needs "Recht - Voreinstellung
    // laden"; the start-up preset is applied whoever logs in.
    enum class PresetOrigin { eUser, eStartup };
    // False when there is no preset of that name or the user may not load
    // presets (nothing changes then).
    bool ApplyPreset(const std::string& name, PresetOrigin origin = PresetOrigin::eUser);
    void LoadPreset();
    void SavePreset();
    void DeletePreset();
    // Writes the current view into the preset item.
    void StorePreset(CTreeNode* preset);

    // ---- Commands on the splits (rights tested by the caller's table)
    // The split commands of the frame; false for ids it does not hold.
    bool OnSplitCommand(int32_t id);
    // True, after the error box, when the current split makes a backup.
    bool CheckBackupRunning();
    void ToggleOperationMode3();
    void OpenCameraControl();
    void SetWaveletBoardOutput(int32_t mode);
    void SetDecoderChannelOutput(int32_t channel, int32_t mode);
    // Connects the selected splits to the named recorder or Zentrix server
    // (the main panel's connect tab).
    bool ConnectRecorder(const std::string& name, bool flag);
    bool ConnectZentrix(const std::string& name, bool flag);
    void ToggleBackupMode();
    void SetTimePoint();
    // Opens the main panel's search on a tab (0, 2, 3, 4), or closes it when
    // that tab is already shown.
    void SelectSearchTab(int tab);
    void StartVirtualTour();
    // Playback control of the external control events (kinds 0-14; time in
    // ms since 1601).
    void ExternalPlaybackControl(int32_t kind, int32_t value, int64_t timeMs);
    // The stored tracks of commands 169 (mirror) and 170 (shoot).
    enum class StoredTrack { eMirror, eShoot };
    // Opens the stored track from its configured path in the selected splits,
    // with the track's right and unless a backup runs; true when opened.
    bool OpenStoredTrack(StoredTrack track);

    // ---- Events of other processes (the notification block)
    void SetSharedBlocks(CFrameSharedBlocks* blocks, CInstanceInfo* info);
    CInstanceInfo* instanceInfo() const { return m_instanceInfo; }
    // Takes one queued event and carries it out.
    void OnExternalControlEvent();
    // A wake-up of another process: takes queued events until none is left
    // (one wake-up can stand for many, since wake-ups to a full socket are
    // dropped). After a full queue's worth it lets the event loop run and
    // goes on from a posted call.
    void OnExternalControlEvents();
    // Reads this process's message socket and hands its messages to HookMessage.
    bool OpenMessageSocket();
    // Publishes the recorder and preset lists for other processes again.
    void RepublishLists();

    // Refreshes the check marks of the layout commands and of 1728.
    void UpdateCommandStates();
    // Traces where the layout buttons and the shown splits are, in window
    // coordinates (for a person or a test driving the window from outside).
    void TraceLayout();

    WindowHandle handle() const { return m_handle; }
    CMainPanelHost* host() const { return m_host; }
    CSplitContainer& splits() { return m_splits; }
    bool splitFullScreen() const { return m_splitFullScreen; }
    bool fullView() const { return m_fullView; }
    bool sideListShown() const { return m_sideList; }
    bool loginDone() const { return m_loginDone; }
    void setLoginDone(bool done) { m_loginDone = done; }
    // True while the configuration, the user management or the tour editor is open.
    bool busy() const { return m_busy; }
    bool errorBoxOpen() const { return m_errorBoxOpen; }
    FrameRect clientRect() const { return m_client; }
    QAction* layoutAction(int32_t id) const;
    QAction* stayOnTopAction() const { return m_stayOnTop; }
    QToolBar* layoutBar() const { return m_layoutBar; }
    QMenu* programMenu() const { return m_programMenu; }
    QMenu* splitMenu() const { return m_splitMenu; }
    QMenu* helpMenu() const { return m_helpMenu; }
    CSideListView* sideListView() const { return m_sideListView; }

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenus();
    void buildLayoutBar();
    void selectSplitLayout(int type);
    void attachObservers();
    void detachObservers();
    void saveGeometry();
    void applyMinimumSize();
    void applySetSplitMode();
    void showPendingError();
    void refreshEventListSink();
    void toggleStayOnTop();
    // The titles of the menus and the texts of the "?" menu in the current language.
    void RetranslateMenus();
    void setTrackRecording(int32_t trackId, int32_t enable);
    bool onOpenCommand(int32_t id);
    bool onDialogCommand(int32_t id);
    void seekGroupTo(int64_t positionMs, bool fromFirst);
    void presetPause();
    bool cameraControlFlag();
    void activateForEvent(int split);
    void bringToTop(bool activate);
    // The events of other processes by subject (ExternalSubjectOf); split:
    // the record's split, else the foreign split.
    void externalConnection(const CNotificationRecord& record, int split);
    void externalConnect(const CNotificationRecord& record);
    void externalVirtualWalk(const CNotificationRecord& record);
    void externalWindow(const CNotificationRecord& record);
    void externalLayout(const CNotificationRecord& record);
    void externalSelection(const CNotificationRecord& record);
    // control: the camera control flag, read before the event changed anything.
    void externalCamera(const CNotificationRecord& record, bool control);
    void externalPanels(const CNotificationRecord& record);
    void externalHotKey(const std::string& keyword);
    void externalNotify(const CNotificationRecord& record);
    // Selects the record's split when it names one.
    void selectGivenSplit(const CNotificationRecord& record);

    CSplitContainer& m_splits;
    CMainPanelHost* m_host = nullptr; // owned by the window
    QToolBar* m_layoutBar = nullptr;
    QMenu* m_programMenu = nullptr;
    QMenu* m_splitMenu = nullptr;
    QMenu* m_helpMenu = nullptr;
    // Greys the commands of the menu and its sub-menus whose dialog the
    // installed host does not show.
    void greyCommandsWithoutDialog(QMenu* menu);
    // Commands whose greying for a missing dialog was traced.
    std::set<int32_t> m_greyedTraced;
    QAction* m_documentation = nullptr;
    QAction* m_about = nullptr;
    QAction* m_stayOnTop = nullptr;
    std::vector<std::pair<int32_t, QAction*>> m_layoutActions;
    std::array<std::unique_ptr<CTreeWindowObserver>, 32> m_splitObservers;
    std::unique_ptr<CTreeWindowObserver> m_setSplitModeObserver;
    CPictureOutput* m_printPicture = nullptr;
    int32_t m_printJob = kPrintJobIdle;
    uint8_t m_printFromStream = 0;   // the last print request went to a stream decoder
    std::string m_printRecorderName; // the split's Connection/Name at the print request
    WindowHandle m_handle = 0;
    FrameRect m_client;
    bool m_created = false;
    bool m_errorBoxOpen = false;
    bool m_screenFilling = false;
    bool m_sideList = false;
    bool m_splitFullScreen = false;
    bool m_fullView = false;
    bool m_loginDone = true;
    bool m_busy = false;
    bool m_geometrySaved = false;
    int m_layoutBeforeFullScreen = 0;
    QRect m_savedRect; // of the screen-filling toggle
    uint16_t m_modifiers = 0; // Shift 1, Ctrl 2, Alt 4, as the hot keys saw them
    std::unique_ptr<QObject> m_keyHook;
    CSideListView* m_sideListView = nullptr; // owned by the host window
    CFrameSharedBlocks* m_sharedBlocks = nullptr;
    CInstanceInfo* m_instanceInfo = nullptr;
    std::unique_ptr<oxp::MessageSocket> m_messageSocket;
    std::unique_ptr<QSocketNotifier> m_messageNotifier;
};

} // namespace ox
