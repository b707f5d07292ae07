// The mouse of a split window: selection, drag and drop onto other splits,
// double clicks, picture processing (zoom and cut-out), the Zentrix remote
// mouse and the search rectangles.
#include "app/splits/SplitWnd.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QRubberBand>

#include <chrono>
#include <cstdio>

#include "app/splits/SplitMessages.h"
#include "app/splits/SearchRectLogic.h"
#include "core/tree/TreeValues.h"
#include "core/tree/DataTree.h"
#include "core/tree/SplitFolders.h"
#include "core/tree/TreeNode.h"
#include "core/services/ViewModeGrid.h"
#include "lib_communication/recorder/KestCommunicator.h"
#include "platform/kernel/Mutex.h"
#include "render/picture/GfxCommand.h"
#include "render/picture/PictureOutput.h"
#include "protocol/SplitCommands.h"
#include "protocol/RecorderCodes.h"

namespace ox {

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

constexpr int32_t kCtrlBit = 8; // MK_CONTROL
// Longest right click, from press to release, that is still sent on as a remote click.
// EchoZentrixMouse compares with >, so exactly 200 ms is sent on, while 201 ms falls through to
// the split menu.
constexpr int64_t kRightEchoMs = 200;
constexpr int32_t kPickVersion = 4;  // Zentrix servers above this keep per-camera times
constexpr int32_t kDragVersion = 5;  // Zentrix servers above this take drops

CDataTree& tree()
{
    return CDataTree::instance();
}

// Milliseconds for measuring how long a button was held. The steady clock does not jump when the
// system time is set, so a clock change between press and release cannot falsify the difference.
int64_t monotonicMs()
{
    if (const auto& clock = splitWndServices().clockMs)
        return clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QPoint pointerPos()
{
    if (const auto& pos = splitWndServices().pointerPos)
        return pos();
    return QCursor::pos();
}

bool remoteMouseOn()
{
    return intAt(findNodeByPath(tree().root(), "Programm/Configuration/Misc/Zentrix"), {"RightMouseButton"}) != 0;
}

// Takes over QRect's inclusive right and bottom: a rectangle at left 10 with width 5 gives right
// 14, not 15. The picture area in HandleSearchRectMouse is built with left + width instead, so the
// two kinds of edge differ by one pixel.
EditRect edges(const QRect& r)
{
    return {r.left(), r.top(), r.right(), r.bottom()};
}

// The Zentrix per-camera time "ID=<camera>", or null.
CTreeNode* cameraTime(CTreeNode* split, int32_t camera)
{
    // The prefix, the longest 32-bit number with its sign and the terminating zero need 15
    // characters, so 24 are enough.
    char name[24];
    std::snprintf(name, sizeof name, "ID=%d", camera);
    CTreeNode* list = childPath(split, {"Zentrix", "TimePositions"});
    return list ? list->findChild(name) : nullptr;
}

} // namespace

// Takes the picture lock by itself. The callers here ask before they take the tree lock, so the
// two locks are not held together; keep that order when adding a call. The number is a snapshot
// and can be outdated by the time it is used.
int32_t CSplitWnd::shownCamera() const
{
    if (!m_picture)
        return -1;
    m_picture->lock(true);
    const int32_t camera = m_picture->pictureInfo.cameraNumber;
    m_picture->unlock(true);
    return camera;
}

// Answers from the modifiers that the mouse events store, not from the keyboard. The handlers
// therefore write m_modifiers before they dispatch.
bool CSplitWnd::ctrl() const
{
    return (m_modifiers & Qt::ControlModifier) != 0;
}

bool CSplitWnd::shift() const
{
    return (m_modifiers & Qt::ShiftModifier) != 0;
}

// A left press acts at once, while a right press just notes its time: what a right click does is
// decided on release, when its duration is known.
void CSplitWnd::mousePressEvent(QMouseEvent* event)
{
    m_modifiers = static_cast<int>(event->modifiers());
    const QPoint p = event->position().toPoint();
    if (event->button() == Qt::LeftButton)
        OnLButtonDown(p);
    else if (event->button() == Qt::RightButton)
        m_rightDownMs = monotonicMs();
}

void CSplitWnd::mouseMoveEvent(QMouseEvent* event)
{
    m_modifiers = static_cast<int>(event->modifiers());
    OnMouseMove(event->position().toPoint(), event->globalPosition().toPoint());
}

void CSplitWnd::mouseReleaseEvent(QMouseEvent* event)
{
    m_modifiers = static_cast<int>(event->modifiers());
    const QPoint p = event->position().toPoint();
    if (event->button() == Qt::LeftButton)
        OnLButtonUp(p, event->globalPosition().toPoint());
    else if (event->button() == Qt::RightButton)
        OnRButtonUp(p, event->globalPosition().toPoint());
}

// Qt sends press, release, double click, release, so the second press arrives here and
// OnLButtonDown does not run for it. Without that method's grab, the last OnLButtonUp leaves
// early, except in picture processing, where HandleGfxMouse takes the grab itself.
void CSplitWnd::mouseDoubleClickEvent(QMouseEvent* event)
{
    m_modifiers = static_cast<int>(event->modifiers());
    if (event->button() == Qt::LeftButton)
        OnLButtonDblClk(event->position().toPoint());
}

void CSplitWnd::OnLButtonDown(const QPoint& p)
{
    // With the grab, moves and the release arrive here even when the pointer is over another
    // split. OnLButtonUp and UpdateDragCursor also take the grab as the sign that the press began
    // in this split.
    grabMouse();
    // The handlers are asked in turn and the first that returns true ends the press. Each has its
    // own codes: 1 is the left press for picture processing and for the remote mouse, 5 is the
    // left press for the search rectangles.
    if (HandleGfxMouse(p.x(), p.y(), 1, false) || EchoZentrixMouse(p.x(), p.y(), 1) ||
        HandleSearchRectMouse(p.x(), p.y(), 5, false))
        return;
    if (CanStartDrag(false)) {
        m_dragging = true;
        UpdateDragCursor(mapToGlobal(p));
    }
    // -1 means that no camera time was picked, and OnLButtonUp then uses the source's own time. It
    // is reset before the early returns below so that a time from an earlier press cannot slip
    // into this drag.
    m_pickedTime = -1;
    if (operationMode == kModeSearch)
        return;
    const int32_t camera = CameraAtPoint(p.x(), p.y());
    const int32_t shown = shownCamera();
    TreeLock lock(tree());
    CTreeNode* split = splitNode();
    if (intAt(split, {"State"}) != kSplitStateZentrix || intAt(split, {"Mode"}) != kSplitModePlayback ||
        intAt(split, {"Zentrix", "Version"}) <= kPickVersion)
        return;
    // A press on a cell other than the one of the shown camera picks that camera's own time for
    // the drop. On the shown camera the value stays -1, because the split's own position already
    // applies.
    if (camera >= 0 && camera != shown)
        if (CTreeNode* item = cameraTime(split, camera))
            m_pickedTime = int64At(item, {"TimePosition"});
}

void CSplitWnd::OnMouseMove(const QPoint& p, const QPoint& globalPos)
{
    if (HandleGfxMouse(p.x(), p.y(), 0, true))
        return;
    // -1 reports the position without a button. The result is ignored on purpose, so the cursor is
    // still updated while the remote mouse is on.
    EchoZentrixMouse(p.x(), p.y(), -1);
    if (HandleSearchRectMouse(p.x(), p.y(), 0, true))
        return;
    if (!UpdateDragCursor(globalPos))
        applyCursor(globalPos);
}

// Decides in two stages. Normal, tour and Zentrix track modes allow a plain drag at once; with
// ctrlHeld they go on to the second stage, as do backup, picture processing and search when Shift
// is down. The second stage asks for a connected split in playback. In kModeZentrix the version
// counts too: 5 is refused, 6 is accepted.
bool CSplitWnd::CanStartDrag(bool ctrlHeld) const
{
    switch (operationMode) {
    case kModeBackup:
    case kModePictureProcessing:
    case kModeSearch:
        if (!shift())
            return false;
        break;
    case kModeCameraControl:
        return false;
    case kModeNormal:
    case kModeTour:
    case kModeZentrixTrack:
        if (!ctrlHeld)
            return true;
        break;
    default:
        break;
    }
    TreeLock lock(tree());
    CTreeNode* split = splitNode();
    const int32_t state = intAt(split, {"State"});
    if (state == 0 || intAt(split, {"Mode"}) != kSplitModePlayback)
        return false;
    if (operationMode == kModeZentrix)
        return state == kSplitStateZentrix && intAt(split, {"Zentrix", "Version"}) > kDragVersion;
    return true;
}

// Returns false when this split does not hold the mouse, which leaves the choice of cursor to the
// caller. While it holds the mouse the result is true, even when the cursor set is the "not
// allowed" one.
bool CSplitWnd::UpdateDragCursor(const QPoint& globalPos)
{
    if (QWidget::mouseGrabber() != this)
        return false;
    QWidget* under = QApplication::widgetAt(globalPos);
    auto* target = dynamic_cast<CSplitWnd*>(under);
    SplitCursor role = SplitCursor::eNotAllowed;
    // The split itself counts as a place to drop, although a release there is handled as a click.
    // For another split the test is the one OnLButtonUp makes, so cursor and drop agree on the
    // target.
    if (m_dragging && (target == this || (target && target->AcceptsPlaybackControl(ctrl()))))
        role = ctrl() ? (CanStartDrag(true) ? SplitCursor::eCtrlDrop : SplitCursor::eNotAllowed)
                      : SplitCursor::eDrop;
    setCursor(cursor(role));
    return true;
}

void CSplitWnd::RefreshCursor()
{
    // Only the split holding the mouse shows a drag cursor; the pointer's
    // place is asked for that one alone (each key in any window of the
    // program refreshes every split).
    if (operationMode != kModeSearch && QWidget::mouseGrabber() == this)
        UpdateDragCursor(pointerPos());
}

void CSplitWnd::applyCursor(const QPoint& globalPos)
{
    if (operationMode == kModeSearch)
        return; // the search-rectangle handling set it
    bool mpeg = false;
    {
        TreeLock lock(tree());
        CTreeNode* split = splitNode();
        mpeg = intAt(split, {"Connection", "isMPEG"}) != 0 || intAt(split, {"Connection", "isH264"}) != 0 ||
               (intAt(split, {"State"}) == kSplitStateZentrix && intAt(split, {"Zentrix", "isMpeg4"}) != 0);
    }
    // MPEG and H264 pictures get neither the zoom nor the area cursor; they fall through to the
    // drag cursor and the remote mouse below.
    if (operationMode == kModePictureProcessing && m_selected && !mpeg) {
        const bool zoom = splitWndServices().zoomSwitch && splitWndServices().zoomSwitch();
        setCursor(cursor(zoom ? SplitCursor::eZoom : SplitCursor::eAreaSelect));
        return;
    }
    if (UpdateDragCursor(globalPos))
        return;
    if (operationMode == kModeZentrix && remoteMouseOn())
        setCursor(cursor(SplitCursor::eRemoteMouse));
    else
        unsetCursor();
}

void CSplitWnd::OnLButtonUp(const QPoint& p, const QPoint& globalPos)
{
    // Taken over and cleared before the first early return, so the picked time lasts for one press
    // at most.
    const int64_t picked = m_pickedTime;
    m_pickedTime = -1;
    if (QWidget::mouseGrabber() != this)
        return;
    if (HandleGfxMouse(p.x(), p.y(), 0, false)) {
        releaseMouse();
        return;
    }
    // No releaseMouse here: HandleSearchRectMouse gives the mouse back itself when an edit ends.
    if (HandleSearchRectMouse(p.x(), p.y(), 9, false))
        return;
    QWidget* under = QApplication::widgetAt(globalPos);
    // widgetAt can return null. A point inside this window then still counts as a release on this
    // split, and so as a click.
    if (!under && rect().contains(p))
        under = this;
    releaseMouse();
    if (under == this) {
        if (m_selected)
            EchoZentrixMouse(p.x(), p.y(), 0);
        if (!m_embedded)
            postToWindow(frameHandle, kMsgSelectSplit, ctrl() ? kCtrlBit : 0, m_splitNumber);
    } else if (m_dragging) {
        auto* target = dynamic_cast<CSplitWnd*>(under);
        if (target && target->AcceptsPlaybackControl(ctrl()) && CanStartDrag(ctrl())) {
            // Shift drops without a time. Otherwise a picked time of 120000 goes over as
            // kTimePicked, and -1 becomes kTimeOfSource. The Ctrl state travels as the timeOnly
            // argument, so a Ctrl drop moves the time and not the whole split.
            const int32_t kind = shift() ? kTimeNone : (picked < 0 ? kTimeOfSource : kTimePicked);
            target->ApplyDragDropSplitInfo(*this, -1, ctrl(), kind, picked);
        }
    }
    m_dragging = false;
}

// Shift, or a split that is no Zentrix playback or live view of sufficient version, leads straight
// to the full-screen toggle. Otherwise the cell under the pointer decides: no camera restores the
// remembered view, a camera is shown alone. Each branch that succeeds clears showAlone, so the
// toggle is the fallback.
void CSplitWnd::OnLButtonDblClk(const QPoint& p)
{
    if (HandleGfxMouse(p.x(), p.y(), 1, false))
        return;
    bool showAlone = true;
    if (!shift()) {
        int32_t state = 0, version = 0, mode = 0;
        {
            TreeLock lock(tree());
            CTreeNode* split = splitNode();
            state = intAt(split, {"State"});
            version = intAt(split, {"Zentrix", "Version"});
            mode = intAt(split, {"Mode"});
        }
        if (state == kSplitStateZentrix && version > kPickVersion && operationMode != kModeSearch) {
            const int32_t camera = CameraAtPoint(p.x(), p.y());
            if (camera < 0) {
                // SetViewMode sets rememberedViewMode back to -1, so a remembered view is restored
                // once. The argument is passed by value and survives that reset.
                if (rememberedViewMode > 0) {
                    SetViewMode(rememberedViewMode, true, false);
                    showAlone = false;
                }
            } else if (mode != kSplitModePlayback) {
                TreeLock lock(tree());
                CTreeNode* split = splitNode();
                // Must be read before Zentrix/SplitViewMode is set to 0 below, or the way back to
                // the multi-camera view is lost.
                rememberedViewMode = intAt(split, {"Zentrix", "SplitViewMode"});
                if (CTreeNode* n = findNodeByPath(split, "View/PictureMode"))
                    n->setInt(moxial::ePictureModeNone);
                if (CTreeNode* n = findNodeByPath(split, "Zentrix/PauseFlag"))
                    n->setInt(0);
                if (CTreeNode* n = findNodeByPath(split, "Zentrix/SplitViewMode"))
                    n->setInt(0);
                // In live mode this node takes the camera number, in playback a mask: camera 3 is
                // written as 3 here but as 1 << 3 = 8 in the branch below.
                if (CTreeNode* n = findNodeByPath(split, "Cameras"))
                    n->setIntNotify(camera);
                tree().flushChanges();
                showAlone = false;
            } else {
                const int32_t shown = shownCamera();
                TreeLock lock(tree());
                CTreeNode* split = splitNode();
                CTreeNode* item = cameraTime(split, camera);
                // Playback can show another camera alone when its time is known. With neither the
                // shown camera nor a known time, nothing is written and the full-screen toggle
                // follows.
                if (camera == shown || item) {
                    rememberedViewMode = intAt(split, {"Zentrix", "SplitViewMode"});
                    for (const char* path : {"View/PictureMode", "Zentrix/PauseFlag", "Zentrix/SplitViewMode"})
                        if (CTreeNode* n = findNodeByPath(split, path))
                            n->setInt(0);
                    // While play runs it is enough to narrow the camera mask. Otherwise the split
                    // has to jump to the picture at the camera's own time.
                    if (stepPlay()) {
                        if (CTreeNode* n = findNodeByPath(split, "Cameras"))
                            n->setIntNotify(1 << camera);
                    } else if (item) {
                        if (CTreeNode* n = findNodeByPath(split, "TrackInfo/TimePosition"))
                            n->setInt64Notify(int64At(item, {"TimePosition"}));
                        if (CTreeNode* n = findNodeByPath(split, "Command"))
                            n->setIntNotify(moxial::eCmdGoToTime);
                    }
                    tree().flushChanges();
                    showAlone = false;
                }
            }
        }
    }
    if (showAlone && !m_embedded) {
        const bool fullView = splitWndServices().frameFullView && splitWndServices().frameFullView();
        if (!fullView && splitWndServices().toggleFullScreenSplit)
            splitWndServices().toggleFullScreenSplit(m_splitNumber);
    }
    postToWindow(frameHandle, kMsgToggleScreenMode, 0, 0);
}

void CSplitWnd::OnRButtonUp(const QPoint& p, const QPoint& globalPos)
{
    if (HandleGfxMouse(p.x(), p.y(), 2, false) || HandleSearchRectMouse(p.x(), p.y(), 10, false) ||
        EchoZentrixMouse(p.x(), p.y(), 4))
        return;
    SplitWndServices& services = splitWndServices();
    // The split the menu acts on is settled first, because buildSplitMenu takes no split number.
    if (m_selected) {
        if (services.setCurrentSplit)
            services.setCurrentSplit(m_splitNumber);
    } else if (services.selectSplitAlone) {
        services.selectSplitAlone(m_splitNumber);
    }
    m_lastMenu = services.buildSplitMenu ? services.buildSplitMenu() : nullptr;
    if (m_lastMenu)
        m_lastMenu->popup(globalPos);
}

// Returns true for a selected split in picture processing mode, even when the event changes
// nothing, so that no other handler sees it. Event 1 is the left press, 2 the right release, and 0
// a move or the left release, told apart by move.
bool CSplitWnd::HandleGfxMouse(int32_t x, int32_t y, int32_t event, bool move)
{
    if (operationMode != kModePictureProcessing || !m_selected)
        return false;
    const bool zoom = splitWndServices().zoomSwitch && splitWndServices().zoomSwitch();
    const double w = width() > 0 ? width() : 1;
    const double h = height() > 0 ? height() : 1;
    // Command and coordinates are written under one lock and delivered by one flush, so no other
    // holder of the lock sees the command with old coordinates. The coordinates are fractions of
    // the window: x = 160 in a width of 640 is 0.25.
    auto write = [&](std::initializer_list<std::pair<const char*, double>> values, int32_t command) {
        TreeLock lock(tree());
        CTreeNode* gfx = findNodeByPath(splitNode(), "View/GfxOperation");
        if (!gfx)
            return;
        if (CTreeNode* n = gfx->findChild("Command"))
            n->setIntNotify(command);
        for (const auto& [name, value] : values)
            if (CTreeNode* n = gfx->findChild(name)) {
                n->setDouble(value);
                n->notifyChanged();
            }
        tree().flushChanges();
    };
    if (zoom) {
        if (event == 1 || event == 2)
            write({{"ZoomX", x / w}, {"ZoomY", y / h}}, event == 1 ? kGfxZoomIn : kGfxZoomOut);
        return true;
    }
    if (event == 1) {
        // After a double click this split holds no grab, and OnLButtonUp would ignore the release
        // that has to finish the band. Taking the grab anew covers both ways of getting here.
        releaseMouse();
        grabMouse();
        // Created once and reused; as a child of this window, Qt deletes it together with the
        // window.
        if (!m_band)
            m_band = new QRubberBand(QRubberBand::Rectangle, this);
        m_bandOrigin = QPoint(x, y);
        m_band->setGeometry(QRect(m_bandOrigin, QSize()));
        m_band->show();
    } else if (m_band && m_band->isVisible()) {
        const QRect r = QRect(m_bandOrigin, QPoint(x, y)).normalized();
        if (move) {
            m_band->setGeometry(r);
        } else {
            m_band->hide();
            // A click without movement gives a band of 1 by 1 and is dropped; two pixels in one
            // direction are enough to crop. QRect's right and bottom are inclusive, hence the + 1:
            // a band from 0 to 639 in a width of 640 ends at 640 / 640 = 1.0.
            if (r.width() > 1 || r.height() > 1)
                write({{"StartX", r.left() / w}, {"StartY", r.top() / h}, {"EndX", (r.right() + 1) / w},
                       {"EndY", (r.bottom() + 1) / h}},
                      kGfxCrop);
        }
    }
    return true;
}

// The result tells whether the event belongs to the remote mouse. Buttons are 1 for the left
// press, 4 for the right release, 0 for the left release and -1 for a move.
bool CSplitWnd::EchoZentrixMouse(int32_t x, int32_t y, int32_t buttons)
{
    if (operationMode != kModeZentrix)
        return false;
    {
        TreeLock lock(tree());
        if (!remoteMouseOn())
            return false;
    }
    if (buttons == 4) {
        const int64_t now = monotonicMs();
        const int64_t held = now - m_rightDownMs;
        m_rightDownMs = now;
        // Pressed at 1000 and released at 1150 gives 150, which is sent on. A release at 1300
        // gives 300 and returns false, so OnRButtonUp opens the menu.
        if (held > kRightEchoMs)
            return false;
    }
    TreeLock lock(tree());
    CTreeNode* zentrix = findNodeByPath(splitNode(), "Zentrix");
    if (!zentrix)
        return true;
    CTreeNode* mouseButtons = zentrix->findChild("MouseButtons");
    if (mouseButtons) {
        if (buttons == 0)
            mouseButtons->setInt(0);
        else if (buttons == -1) {
            // A right click is written on its release, so no later event would take the button
            // back. The next move does it, but not before the echo shows 4; clearing earlier could
            // remove the click too soon.
            if (intAt(zentrix, {"MouseButtonEcho"}) == 4)
                mouseButtons->setInt(0);
        } else {
            mouseButtons->setInt(buttons);
        }
    }
    const int w = width() > 0 ? width() : 1;
    const int h = height() > 0 ? height() : 1;
    // The position is written in thousandths of the window and cut to a whole number: x = 320 in a
    // width of 640 gives 500.
    if (CTreeNode* n = zentrix->findChild("MouseX"))
        n->setInt(static_cast<int32_t>(1000.0 / w * x));
    if (CTreeNode* n = zentrix->findChild("MouseY"))
        n->setInt(static_cast<int32_t>(1000.0 / h * y));
    return true;
}

// All values are read under one lock, so the cell and the camera in it come from the same layout.
// The callers take a negative result as "no camera here".
int32_t CSplitWnd::CameraAtPoint(int32_t x, int32_t y) const
{
    TreeLock lock(tree());
    CTreeNode* split = splitNode();
    CTreeNode* config = childPath(split, {"Zentrix", "SplitConfig"});
    return CameraAtCell(intAt(split, {"State"}), GridSizeOfViewMode(intAt(split, {"Zentrix", "SplitViewMode"})),
                        textOf(config), intAt(split, {"Cameras"}), width(), height(), x, y);
}

void CSplitWnd::SelectSearchRect(bool keepCell)
{
    bool empty = true;
    {
        TreeLock lock(tree());
        CTreeNode* list = childPath(splitNode(), {"SearchFilterRect"});
        empty = !list || list->childCount() == 0;
    }
    if (empty) {
        if (m_picture)
            m_trackedCamera = shownCamera();
        return;
    }
    if (keepCell)
        UpdatePictureArea(m_pictureArea.left(), m_pictureArea.top());
    else
        UpdatePictureArea(-1, -1);
}

void CSplitWnd::nudgeRepaint()
{
    if (!m_picture)
        return;
    // Another renderer draws: the window repaints only for a new picture.
    m_picture->lock(true);
    if (!m_picture->backgroundValid()) {
        ++m_picture->pictureCount;
        if (IPictureSink* sink = m_picture->eventSink())
            sink->newPicture();
    }
    m_picture->unlock(true);
    update();
}

// Runs in two halves. While m_dragging is set, moves resize the edited rectangle and event 9, the
// left release, ends the edit. Otherwise the rectangles are hit-tested first; then event 10, the
// right release, deletes the one hit, and event 5, the left press, edits it or starts a new one.
// Shift returns false, which leaves the press to drag and drop.
bool CSplitWnd::HandleSearchRectMouse(int32_t x, int32_t y, int32_t event, bool move)
{
    if (shift() || operationMode != kModeSearch || !m_selected)
        return false;
    const QRect A = m_pictureArea;
    const int32_t W = A.width();
    const int32_t H = A.height();
    const EditRect area{A.left(), A.top(), A.left() + W, A.top() + H};
    // The rectangles are written without a notification of their own, so View/PictureMode is
    // announced in their place. The caller must hold the tree lock.
    auto announceDelivered = [&](CTreeNode* split) {
        if (CTreeNode* n = findNodeByPath(split, "View/PictureMode"))
            n->notifyChanged();
        tree().flushChanges();
    };
    if (m_dragging) {
        const EditRect start = edges(m_dragRect);
        if (event == 9) {
            m_dragging = false;
            releaseMouse();
            const EditRect now{start.left, start.top, start.right + x - m_dragStart.x(),
                               start.bottom + y - m_dragStart.y()};
            if (SearchRectTooSmall(now, W, H)) {
                TreeLock lock(tree());
                CTreeNode* split = splitNode();
                CTreeNode* list = childPath(split, {"SearchFilterRect"});
                // The list may have changed since the press, so the index is checked again before
                // the removal.
                if (list && m_editedRect >= 0 && m_editedRect < list->childCount()) {
                    list->removeChildAt(m_editedRect);
                    announceDelivered(split);
                }
            }
            return true;
        }
        if (!move || W <= 0 || H <= 0)
            return true;
        // Computed from the rectangle and the pointer as they were at the press, not from the last
        // move, so rounding does not add up during a long drag.
        const EditRect r = DragSearchRect(start, m_dragHandle, x - m_dragStart.x(), y - m_dragStart.y(), area);
        {
            TreeLock lock(tree());
            CTreeNode* split = splitNode();
            CTreeNode* list = childPath(split, {"SearchFilterRect"});
            CTreeNode* item = list ? list->childAt(m_editedRect) : nullptr;
            if (item) {
                // Stored as fractions of the picture area: with the area at left 20 and W = 200,
                // an edge at 70 is 50 / 200 = 0.25. The check of W and H above keeps the division
                // valid.
                const std::pair<const char*, double> values[] = {
                    {"ltx", static_cast<double>(r.left - area.left) / W},
                    {"lty", static_cast<double>(r.top - area.top) / H},
                    {"rbx", static_cast<double>(r.right - area.left) / W},
                    {"rby", static_cast<double>(r.bottom - area.top) / H},
                };
                for (const auto& [name, value] : values)
                    if (CTreeNode* n = item->findChild(name))
                        n->setDouble(value);
                announceDelivered(split);
            }
        }
        nudgeRepaint();
        return true;
    }

    std::vector<EditRect> rects;
    for (const QRect& r : searchRects())
        rects.push_back(edges(r));
    // hit.index is used as an index into rects and as a child index of SearchFilterRect, so
    // searchRects() has to keep the order of the children.
    const SearchRectHit hit = HitSearchRect(rects, x, y);
    // Indexed by handle: 0 moves the whole rectangle, 1 to 8 are its edges and corners. Handles
    // four apart lie opposite each other and share a cursor.
    static const SplitCursor handleCursor[9] = {
        SplitCursor::eMove,     SplitCursor::eSizeNwSe, SplitCursor::eSizeNs, SplitCursor::eSizeNeSw,
        SplitCursor::eSizeWe,   SplitCursor::eSizeNwSe, SplitCursor::eSizeNs, SplitCursor::eSizeNeSw,
        SplitCursor::eSizeWe,
    };
    if (hit.index >= 0)
        setCursor(cursor(handleCursor[hit.handle]));
    else
        setCursor(Qt::ArrowCursor);
    if (move) {
        releaseMouse();
        return true;
    }
    if (event == 10) {
        releaseMouse();
        // A right click beside the rectangles is not used up here, so OnRButtonUp can go on to the
        // menu.
        if (hit.index < 0)
            return false;
        {
            TreeLock lock(tree());
            CTreeNode* split = splitNode();
            if (CTreeNode* list = childPath(split, {"SearchFilterRect"})) {
                list->removeChildAt(hit.index);
                announceDelivered(split);
            }
        }
        nudgeRepaint();
        return true;
    }
    if (event != 5 && event != 9)
        return true;
    if (hit.index >= 0) {
        m_dragHandle = hit.handle;
        m_editedRect = hit.index;
        m_dragStart = QPoint(x, y);
        const EditRect& r = rects[static_cast<size_t>(hit.index)];
        m_dragRect = QRect(QPoint(r.left, r.top), QPoint(r.right, r.bottom));
        m_dragging = true;
        return true;
    }
    if (static_cast<int32_t>(rects.size()) >= CKestCommunicator::KORVANETH_MAX_SEARCH_RECTS)
        return true;
    EditRect a = area;
    // The first rectangle fixes the picture area from the point clicked; later ones have to lie in
    // that same area. The area is read again because the copy made above predates the update.
    if (rects.empty()) {
        if (!UpdatePictureArea(x, y))
            return true;
        a = {m_pictureArea.left(), m_pictureArea.top(), m_pictureArea.left() + m_pictureArea.width(),
             m_pictureArea.top() + m_pictureArea.height()};
    }
    const int32_t aw = a.right - a.left;
    const int32_t ah = a.bottom - a.top;
    // An empty picture area holds no rectangle.
    if (aw <= 0 || ah <= 0 || x < a.left || x >= a.right || y < a.top || y >= a.bottom)
        return true;
    int32_t index = -1;
    {
        TreeLock lock(tree());
        CTreeNode* split = splitNode();
        CTreeNode* list = childPath(split, {"SearchFilterRect"});
        CTreeNode* item = list ? tree().createNumberedChild(list, 0) : nullptr;
        if (!item)
            return true;
        // The new rectangle starts as a point, with equal left and right and equal top and bottom;
        // the moves that follow pull it open.
        const double fx = static_cast<double>(x - a.left) / aw;
        const double fy = static_cast<double>(y - a.top) / ah;
        for (const auto& [name, value] : {std::pair<const char*, double>{"ltx", fx}, {"rbx", fx}, {"lty", fy},
                                          {"rby", fy}})
            if (CTreeNode* n = item->findChild(name))
                n->setDouble(value);
        // The edit needs a position in the list, but the create call returns a node, so the
        // position is searched for.
        for (int i = 0; i < list->childCount(); ++i)
            if (list->childAt(i) == item)
                index = i;
        announceDelivered(split);
    }
    nudgeRepaint();
    m_editedRect = index;
    // From here on the new rectangle is handled like an existing one held at handle 5, so moves
    // and release need no special case.
    m_dragHandle = 5;
    m_dragStart = QPoint(x, y);
    m_dragRect = QRect(QPoint(x, y), QPoint(x, y));
    m_dragging = true;
    setCursor(cursor(SplitCursor::eSizeNwSe));
    return true;
}

} // namespace ox
