// One of the 32 split windows: shows its split's picture output with the
// split's frame, the Zentrix state text, the search rectangles and the split
// data, places itself in the main frame's layout and keeps the split's event
// list. Picture threads reach it only through posted messages.
#pragma once

#include <QWidget>

#include <cstdint>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/tree/SplitState.h"
#include "ui/SplitOperationMode.h"
#include "ui/DialogHost.h"
#include "app/splits/SplitEventList.h"
#include "app/splits/SplitPictureArea.h"
#include "app/splits/SplitPlacement.h"
#include "core/services/WindowPoster.h"

#include <QCursor>

class QMenu;
class QMouseEvent;
class QPainter;
class QRubberBand;

class CTreeNode;

namespace ox {

class CPictureOutput;

// Posted by the picture output's event sink: a new picture is there.
constexpr uint32_t kMsgSplitInvalidate = kWmUser + 0x41;
// "OXLEN_IMAGE_INFO_MSG": the shown picture's information changed (wParam
// the split number).
constexpr uint32_t kMsgImageInfo = kWmUser + 0x42;

// The program-wide split colour 0x00RRGGBB (0x2BC716 at start).
void SetSplitColour(uint32_t colour);
uint32_t SplitColour();

// The time a split that takes over another split's track starts at.
enum SplitTimeKind : int32_t {
    kTimeNone = 0,         // the track opens at its end
    kTimeOfSource = 1,     // the source's TrackInfo/TimePos
    kTimeOwnPosition = 2,  // the split's own TrackInfo/PosTime, while it plays back
    kTimePicked = 3,       // the time given, else the source's
};


class CSplitWnd;


// What the split requests need of the rest of the program; every member
// may stay empty (then the step is left out).
struct SplitWndServices {
    // Asks for credentials with the recorder's password mode; false when
    // the user cancels. Empty: the password dialog.
    std::function<bool(CSplitWnd&, int32_t passwordMode, RecorderCredentials&)> askPassword;
    // The main panel clears its marks of the split.
    std::function<void(int32_t split)> resetSplitMarks;
    // The serial channel stops watching the node (caller holds the tree lock).
    std::function<void(CTreeNode* serialAnswer)> releaseSerialChannel;
    // Whether several splits are selected.
    std::function<bool()> severalSelected;
    // The picture-processing panel's zoom switch.
    std::function<bool()> zoomSwitch;
    // The main frame's full-view mode, and its split full screen.
    std::function<bool()> frameFullView;
    std::function<void(int32_t split)> toggleFullScreenSplit;
    // A right click: a selected split becomes current, another is selected alone.
    std::function<void(int32_t split)> setCurrentSplit;
    std::function<void(int32_t split)> selectSplitAlone;
    // The split context menu of the selected splits (owned by its builder).
    std::function<QMenu*()> buildSplitMenu;
    // The clock of the right button's hold time in ms. Empty: the steady clock.
    std::function<int64_t()> clockMs;
    // The pointer's place on the screen. Empty: QCursor::pos, a round trip
    // to the window system.
    std::function<QPoint()> pointerPos;
};
SplitWndServices& splitWndServices();

// The eleven cursors of a split window, by role.
enum class SplitCursor {
    eNotAllowed, eDrop, eCtrlDrop, eRemoteMouse, eZoom, eAreaSelect,
    eMove, eSizeNeSw, eSizeNwSe, eSizeNs, eSizeWe,
};
constexpr int kSplitCursorCount = 11;

class CSplitWnd : public QWidget {
public:
    using EventListSink = std::function<void(const std::vector<SplitEventEntry>&)>;

    CSplitWnd();
    ~CSplitWnd() override;

    // Attaches the split's picture output (not owned) before Create.
    void SetPicture(CPictureOutput* picture);
    CPictureOutput* picture() const { return m_picture; }
    // Creates the window in the frame, or filling host when given;
    // outside: a top-level window (option "SplitOutside").
    bool Create(QWidget* frame, int32_t splitNumber, QWidget* host = nullptr, bool outside = false);
    void PlaceInFrame(int32_t left, int32_t top, int32_t right, int32_t bottom, bool inset, bool outside);
    void SetLayout(double centreX, double centreY, double width, bool secondHead);
    void SetLayoutFlags(bool primary, bool hidden);
    void Select(bool selected);
    void Redraw();

    // The split information window (dialog 534 through the dialog host).
    void ShowInfoWindow();
    void CloseInfoWindow();
    IListViewDialog* infoWindow() const { return m_info; }
    void UpdateSplitInfo();
    // The recorder entry of the split and its SearchItemList (caller holds
    // the tree lock); null when there is none.
    CTreeNode* GetRecorderEntry() const;
    // The search items of the split (the caller holds the tree lock): its
    // recorder's for a recorder or Zentrix split, its track's own for a
    // local medium; null otherwise.
    CTreeNode* GetSearchItemList() const;
    void SetEventListSink(EventListSink sink);
    void ClearEventList();
    int32_t CountEventTexts() const { return m_events.countTexts(); }
    const std::vector<SplitEventEntry>& eventList() const { return m_events.entries(); }

    // The item of the recorder entry's TrackList whose "TrackID" equals the
    // split's Connection/"TrackID" (caller holds the tree lock); null when
    // there is none.
    CTreeNode* GetTrackEntry() const;
    // Sets the picture area and the tracked camera for the client point
    // (x, y); (-1, -1) re-evaluates the tracked camera's cell.
    bool UpdatePictureArea(int32_t x, int32_t y);
    // The part of the window showing the picture the search rectangles
    // refer to; the client rectangle unless a Zentrix multi-camera view in
    // playback tracks a camera.
    QRect pictureArea() const { return m_pictureArea; }
    int32_t trackedCamera() const { return m_trackedCamera; }

    // Search rectangles of the split folder in window pixels of the picture area.
    std::vector<QRect> searchRects() const;
    // Draws the search rectangles with a caller's painter (another renderer
    // presents); only in search mode with at least one rectangle.
    void DrawSearchRects(QPainter& painter);

    // ---- Requests: writes into the split folder under the tree lock, each
    // group delivered before the lock is released.
    // Binds the split to the recorder or Zentrix server of that name; flags
    // bit 0 sets the Zentrix delay flag, bit 1 connects without audio. False
    // without recorder entry or when the password dialog is cancelled.
    bool Connect(const std::string& name, bool zentrix, int32_t flags);
    void Disconnect();
    bool OpenTrackById(int32_t trackId, bool trackPlayerAccess);
    void OpenLocalMedium(const std::string& medium);
    void OpenLocalDevice(int32_t device);
    // The split's setting into a split-information folder, and back.
    // Time kinds: 0 track start, 1 the folder's time, 2 the split's own
    // position, 3 timeMs (the folder's time when negative).
    void StoreSplitInfo(CTreeNode* folder, bool dragDrop);
    bool ApplySplitInfo(CTreeNode* folder, int32_t timeKind, int64_t timeMs);
    void ApplyDragDropSplitInfo(CSplitWnd& source, int32_t camera, bool timeOnly, int32_t timeKind, int64_t timeMs);
    void SendCommand(int32_t code, int32_t flag);
    void SetLiveQuality(int32_t quality);
    void SetDelay(int32_t delay);
    void SetFastPlayFactor(double factor);
    // timeMs: ms since 1601-01-01 UTC; offsetMs is taken off.
    void SetTimePosition(int64_t timeMs, int64_t offsetMs, int32_t flag);
    void SwitchToLive(bool resume);
    void SetOperationMode(int32_t mode);
    bool ValidateOperationMode();
    bool AcceptsPlaybackControl(bool check);
    void ToggleMirror(bool on);
    bool IsMirrorOn() const;
    void SwitchCameraToMonitor(int32_t monitor, int32_t camera);
    void SetViewMode(int32_t mode, bool load, bool store);
    void RunTourStep(bool tick);
    void ToggleRelay(int32_t index);
    void SetRelay(int32_t index, bool on);
    // ---- Camera control: camera commands with value and time-out for the
    // camera the split shows (0-23) of its recorder.
    void SendUtcCommand(int32_t code, int32_t timeoutMs);
    void SetUtcValue(int32_t value);
    void SendUtcValue(int32_t value);
    void SendUtcCommand74();
    void SendUtcCommand80();
    void PostCameraControlCommand(bool direct);
    void ShowDomeMenu();
    // Closes the dome's on-screen menu, asking first whether to save with
    // ask; false when the question was cancelled.
    bool CloseCameraMenu(bool ask, bool force, QWidget* anchor);
    void OpenCameraMenu(bool full);
    void SetDigitalPtz(bool on);
    void ResetDomeState();
    void StopDomeControl(bool end);
    // Moves the camera to a stored preset through its command file; false
    // when the split is no live recorder picture or the file lacks it.
    bool GoToCameraPreset(int32_t preset);

    // ---- Mouse (client coordinates; event codes as the handlers take them)
    bool CanStartDrag(bool ctrl) const;
    // False when the window does not hold the mouse; else sets the drag cursor.
    bool UpdateDragCursor(const QPoint& globalPos);
    void RefreshCursor();
    // Picture processing: 1 left down, 2 right up, 0 other.
    bool HandleGfxMouse(int32_t x, int32_t y, int32_t event, bool move);
    // Remote mouse: 1 left down, 0 left up, 4 right up, -1 move.
    bool EchoZentrixMouse(int32_t x, int32_t y, int32_t buttons);
    // Search rectangles: 5 left down, 9 left up, 10 right up, 0 move.
    bool HandleSearchRectMouse(int32_t x, int32_t y, int32_t event, bool move);
    int32_t CameraAtPoint(int32_t x, int32_t y) const;
    void SelectSearchRect(bool keepCell);
    WindowHandle frameHandle = 0; // the main frame, for the posted messages
    bool dragging() const { return m_dragging; }
    int32_t dragHandle() const { return m_dragHandle; }
    int64_t pickedTime() const { return m_pickedTime; }
    // The menu a right click opened last (null when none).
    QMenu* lastMenu() const { return m_lastMenu; }

    bool stepPlay() const { return m_stepPlay; }
    int32_t lastPresetTrack() const { return m_lastPresetTrack; }
    int32_t rememberedViewMode = -1;

    int32_t splitNumber() const { return m_splitNumber; }
    int32_t rightEdge() const { return m_rightEdge; }
    WindowHandle handle() const { return m_handle; }
    bool selected() const { return m_selected; }
    bool secondHead() const { return m_secondHead; }
    bool primary() const { return m_primary; }
    bool layoutHidden() const { return m_hidden; }
    int32_t operationMode = kModeNormal;
    int32_t maxEventLines = 0;
    bool sideListShown = false; // the main frame shows its side list
    bool showSplitData = false; // option "showsplitdata"
    bool embedded() const { return m_embedded; }
    // A cursor loaded by Create.
    const QCursor& cursor(SplitCursor role) const { return m_cursors[static_cast<int>(role)]; }
    // Paints so far, and those that ran off the GUI thread (must stay 0).
    static uint64_t paintCount();
    static uint64_t paintsOffGuiThread();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    CTreeNode* splitNode() const; // caller holds the tree lock
    void paintPicture(QPainter& painter);
    static void drawRects(QPainter& painter, const std::vector<QRect>& rects);
    void tellOutputSize();
    void countShown(uint64_t picture);
    // The pictures the split has received and presented so far.
    uint64_t picturesSoFar();
    // Once a second: a live recorder split whose picture count stays still
    // for kNoPictureMs says so in the split and in the trace.
    void watchPictures();

    CPictureOutput* m_picture = nullptr;
    int32_t m_splitNumber = 0;
    double m_centreX = 0.5;
    double m_centreY = 0.5;
    double m_width = 0.0;
    bool m_secondHead = false;
    bool m_embedded = false;
    bool m_primary = false;
    // Pictures shown in the current second (with /ShowFPS).
    uint64_t m_shownPicture = 0;
    int64_t m_rateStartUs = 0;
    int64_t m_rateLastUs = 0;
    int32_t m_rateCount = 0;
    double m_rateSum = 0.0;
    double m_rateSquares = 0.0;
    // The live connection being watched for pictures.
    struct PictureWatch {
        std::string recorder;
        int32_t camera = -1;
        uint64_t count = 0;
        int64_t sinceMs = 0;
        bool none = false; // no picture came: the split says so
    } m_watch;
    int m_watchTimer = 0;
    bool m_hidden = false;
    bool m_selected = false;
    int32_t m_rightEdge = 0;
    QWidget* m_frame = nullptr;
    WindowHandle m_handle = 0;
    // The handle the picture output's sinks post to; 0 once the window is gone.
    std::shared_ptr<std::atomic<WindowHandle>> m_handleCell = std::make_shared<std::atomic<WindowHandle>>(0);
    CSplitEventList m_events;
    EventListSink m_sink;
    IListViewDialog* m_info = nullptr; // owned
    QCursor m_cursors[kSplitCursorCount];
    int64_t m_infoTimeMs = -1;         // time of the picture the info window shows
    QRect m_pictureArea;
    int32_t m_trackedCamera = -1;
    bool m_stepPlay = false;
    int32_t m_lastPresetTrack = -1;

    void relay(int32_t index, int32_t set);
    void OnLButtonDown(const QPoint& p);
    void OnLButtonUp(const QPoint& p, const QPoint& globalPos);
    void OnLButtonDblClk(const QPoint& p);
    void OnRButtonUp(const QPoint& p, const QPoint& globalPos);
    void OnMouseMove(const QPoint& p, const QPoint& globalPos);
    void applyCursor(const QPoint& globalPos);
    void nudgeRepaint();
    bool ctrl() const;
    int32_t shownCamera() const; // the camera of the shown picture, -1 without picture
    bool shift() const;

    bool m_dragging = false;
    int32_t m_dragHandle = -1;
    QPoint m_dragStart;
    QRect m_dragRect; // left, top, right, bottom as edges
    int32_t m_editedRect = -1;
    int64_t m_pickedTime = -1;
    int64_t m_rightDownMs = 0;
    int m_modifiers = 0; // of the mouse event being handled
    QRubberBand* m_band = nullptr;
    QPoint m_bandOrigin;
    QMenu* m_lastMenu = nullptr;
    void storeViewPreset(CTreeNode* split, CTreeNode* entry, int32_t g0, int32_t track);
};

// Installs the split windows' own requests behind the split container's
// forwarding (null-safe to call again).
void InstallSplitWndRequests();

} // namespace ox
