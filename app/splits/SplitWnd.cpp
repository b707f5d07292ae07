/*
 * Shows the picture of one split, frames it, and lays search rectangles, messages and size data
 * over it. The picture output posts messages through small sinks; they arrive in event(), which
 * only queues a repaint, and paintEvent then draws either the output's own pixels or the front
 * image of another renderer. Settings such as state, cameras and search rectangles are read from
 * the data tree at each use. Two locks are involved: where both are held at once, the output's
 * lock is taken first and the tree lock inside it. Create has to run before messages can arrive,
 * as it registers the window handle.
 */
#include "app/splits/SplitWnd.h"
#include "core/tree/TreeValues.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPixmap>
#include <QThread>
#include <QPainter>
#include <QResizeEvent>
#include <QTimerEvent>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>

#include "core/tree/DataTree.h"
#include "core/log/DebugSwitches.h"
#include "core/log/Trace.h"
#include "core/text/TranslationTable.h"
#include "core/tree/SplitFolders.h"
#include "core/tree/TreeNode.h"
#include "core/services/ViewModeGrid.h"
#include "platform/display/MemoryGraphics.h"
#include "platform/kernel/Mutex.h"
#include "windowing/DisplayHook.h"
#include "windowing/QtWindowPoster.h"
#include "render/picture/PictureOutput.h"
#include "render/picture/GfxCommand.h"
#include "ui/CriterionCombo.h"

namespace ox {

namespace {

// One frame colour for all split windows, as 0xRRGGBB: 0x2BC716 is red 43, green 199, blue 22.
std::atomic<uint32_t> g_splitColour{0x2BC716};
std::atomic<uint64_t> g_paints{0};
std::atomic<uint64_t> g_paintsOffGuiThread{0};

constexpr int kFramePen = 3;
const QColor kZentrixFrame(220, 200, 0);
const QColor kStateText(255, 255, 0);
// A live split without a new picture this long says that none comes.
constexpr int64_t kNoPictureMs = 5000;
const QColor kSearchRect(0, 255, 0);
const QColor kSplitDataText(255, 245, 245);
constexpr int32_t kCifWidth = 352;
constexpr int32_t kCifHeight = 288;

QColor colourOf(uint32_t rgb)
{
    return QColor(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                  static_cast<int>(rgb & 0xFF));
}

// Posts to the window whose handle it shares; the handle turns 0 when the
// window goes, and posts to a gone window are dropped anyway.
class PostingSink : public IPictureSink {
public:
    PostingSink(std::shared_ptr<std::atomic<WindowHandle>> handle, uint32_t message, uint64_t wParam)
        : m_handle(std::move(handle)), m_message(message), m_wParam(wParam)
    {
    }
    // The handle is read at each post and not kept as a copy, so the 0 stored by the window's
    // destructor reaches sinks that the output still holds.
    void newPicture() override { postToWindow(m_handle->load(), m_message, m_wParam, 0); }

private:
    // Shared ownership keeps the cell alive when a sink outlives its window.
    std::shared_ptr<std::atomic<WindowHandle>> m_handle;
    uint32_t m_message;
    uint64_t m_wParam;
};

// The repaint sink posts the picture-information message of the split, the
// event sink (owned by the output) invalidates the window.
void installSinks(CPictureOutput& picture, const std::shared_ptr<std::atomic<WindowHandle>>& handle,
                  int32_t splitNumber)
{
    // Both sinks change in one locked section, so a thread that takes the lock finds either the
    // old pair or the new one.
    picture.lock(true);
    picture.setRepaintSink(new PostingSink(handle, kMsgImageInfo, static_cast<uint64_t>(splitNumber)));
    picture.setEventSink(new PostingSink(handle, kMsgSplitInvalidate, 0), true);
    picture.unlock(true);
}

// While another renderer presents the picture, asks it to draw again: true
// then. The decompression thread reads both flags under the output's lock.
bool askRepaintUnlessValid(CPictureOutput& picture)
{
    picture.lock(true);
    const bool valid = picture.backgroundValid();
    if (!valid)
        picture.repaintRequested = 1;
    picture.unlock(true);
    return !valid;
}

} // namespace

void SetSplitColour(uint32_t colour)
{
    // Drops the top byte: 0xFF112233 is stored as 0x112233.
    g_splitColour = colour & 0xFFFFFF;
}

uint32_t SplitColour()
{
    return g_splitColour;
}


CSplitWnd::CSplitWnd() : QWidget(nullptr)
{
    // Qt then skips erasing the background before each paintEvent, so a new picture replaces the
    // old one without a blank step between.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // One tick a second drives watchPictures, so the end of the 5000 ms limit is noticed up to
    // about a second late.
    m_watchTimer = startTimer(1000);
}

// The cell is cleared first, so the sinks stop using the handle before it is unregistered. The
// output is only told that its window is gone; it is not deleted here.
CSplitWnd::~CSplitWnd()
{
    delete m_info;
    m_handleCell->store(0);
    if (CQtWindowPoster* poster = CQtWindowPoster::instance(); poster && m_handle)
        poster->unregisterWindow(m_handle);
    if (m_picture)
        m_picture->setWindow(0);
}

// Works before or after Create. Before it, the stored handle and split number are not final yet,
// and Create wires the output again. A null picture only detaches this window's pointer.
void CSplitWnd::SetPicture(CPictureOutput* picture)
{
    m_picture = picture;
    if (!m_picture)
        return;
    installSinks(*m_picture, m_handleCell, m_splitNumber);
    m_picture->setWindow(m_handle);
    m_picture->splitNumber = m_splitNumber;
    m_picture->setOverlayAllowed(m_primary);
    m_picture->hidden = m_hidden ? 1 : 0;
}

// The window takes one of three forms: a child that fills its host, a frameless window of its own,
// or a child of the frame that starts hidden. The 400 x 400 size of the last two is a placeholder
// until PlaceInFrame sets the real one.
bool CSplitWnd::Create(QWidget* frame, int32_t splitNumber, QWidget* host, bool outside)
{
    m_splitNumber = splitNumber;
    m_frame = frame;
    if (host) {
        m_embedded = true;
        setParent(host);
        setGeometry(host->rect());
        host->installEventFilter(this); // an embedded split always fills its host
        // setParent hides a widget, so the embedded split has to be shown again.
        QWidget::show();
    } else if (outside) {
        setParent(frame, Qt::Window | Qt::FramelessWindowHint);
        setGeometry(0, 0, 400, 400);
    } else {
        setParent(frame);
        setGeometry(0, 0, 400, 400);
        QWidget::hide();
    }
    const Qt::CursorShape system[kSplitCursorCount] = {
        Qt::ForbiddenCursor, Qt::ArrowCursor, Qt::ArrowCursor, Qt::CrossCursor, Qt::ArrowCursor, Qt::ArrowCursor,
        Qt::SizeAllCursor,   Qt::SizeBDiagCursor, Qt::SizeFDiagCursor, Qt::SizeVerCursor, Qt::SizeHorCursor,
    };
    // Both tables share one index. A null entry or a picture that does not load falls back to the
    // system shape at the same place; index 3, for example, becomes the cross.
    const char* pictures[kSplitCursorCount] = {
        nullptr, ":/app/cursor105.png", ":/app/cursor426.png", ":/app/cursor428.png", ":/app/cursor506.png",
        ":/app/cursor507.png", nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    for (int i = 0; i < kSplitCursorCount; ++i) {
        const QPixmap pixmap = pictures[i] ? QPixmap(QString::fromLatin1(pictures[i])) : QPixmap();
        m_cursors[i] = pixmap.isNull() ? QCursor(system[i]) : QCursor(pixmap, 0, 0);
    }
    if (CQtWindowPoster* poster = CQtWindowPoster::instance())
        m_handle = poster->registerWindow(this);
    // The cell has to hold the handle before the sinks are installed, since they read it from
    // there.
    m_handleCell->store(m_handle);
    if (m_picture) {
        m_picture->splitNumber = splitNumber;
        m_picture->setWindow(m_handle);
        // Sinks keep the split number they were built with, so those installed by an earlier
        // SetPicture are replaced.
        installSinks(*m_picture, m_handleCell, splitNumber);
        // PlaceInFrame returns at once for embedded splits, so their first size is passed on here.
        if (m_embedded)
            tellOutputSize();
    }
    return true;
}

// Takes no lock itself: the caller holds the tree lock for as long as it uses the node.
CTreeNode* CSplitWnd::splitNode() const
{
    return splitFolders().GetSplitNode(m_splitNumber);
}

// Nothing moves yet; the values take effect at the next PlaceInFrame.
void CSplitWnd::SetLayout(double centreX, double centreY, double width, bool secondHead)
{
    m_centreX = centreX;
    m_centreY = centreY;
    m_width = width;
    m_secondHead = secondHead;
}

// The flags are kept as well as passed on, so that SetPicture can give them to an output attached
// later.
void CSplitWnd::SetLayoutFlags(bool primary, bool hidden)
{
    m_primary = primary;
    m_hidden = hidden;
    if (m_picture) {
        m_picture->setOverlayAllowed(primary);
        m_picture->hidden = hidden ? 1 : 0;
    }
}

// The window repaints only on a real change, but the output's border flag is written on each call,
// which also brings a newly attached output up to date.
void CSplitWnd::Select(bool selected)
{
    const bool changed = selected != m_selected;
    m_selected = selected;
    if (changed)
        update();
    if (m_picture) {
        m_picture->border = selected ? 1 : 0;
        if (sideListShown)
            m_picture->pictureListWanted = 1;
    }
}

void CSplitWnd::Redraw()
{
    update();
}

// Computes the window rectangle from the stored layout and the tree, then has the picture drawn
// again at the new size. While the window is not visible it is still placed and its output sized,
// but m_rightEdge stays 0 and no redraw is requested.
void CSplitWnd::PlaceInFrame(int32_t left, int32_t top, int32_t right, int32_t bottom, bool inset, bool outside)
{
    if (m_embedded)
        return;
    m_rightEdge = 0;
    SplitPlacementInput in;
    in.left = left;
    in.top = top;
    in.right = right;
    in.bottom = bottom;
    in.inset = inset;
    in.outside = outside;
    in.centreX = m_centreX;
    in.centreY = m_centreY;
    in.width = m_width;
    in.secondHead = m_secondHead;
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* misc = childPath(tree.root(), {"Programm", "Configuration", "Misc"});
        in.dualHead = intAt(misc, {"DualHead", "Activ"}) != 0;
        in.splitTyp = intAt(misc, {"DualHead", "SplitTyp"});
        in.sizeSplits = intAt(misc, {"SizeSplits"}, 1);
        CTreeNode* split = splitNode();
        const int32_t state = intAt(split, {"State"});
        // A Zentrix split counts as a wide source, and so does a local track whose flags have bit
        // 0 set: 1 and 3 qualify, 2 does not.
        in.wideSource = state == kSplitStateZentrix
                        || (state == kSplitStateLocal && (intAt(split, {"LocalTrackFlags"}) & 1));
    }
    const SplitPlacement p = PlaceSplit(in);
    // The tree lock is released by now. On a visible window setGeometry runs resizeEvent at once,
    // and that takes the output's lock, which must not be requested while the tree lock is held.
    // The lower limit of 0 matters because the inset turns a width of 0 into -4.
    setGeometry(p.x, p.y, std::max(p.width, 0), std::max(p.height, 0));
    // Qt delays the resize event of a hidden window until it is shown, so area and output size are
    // brought up to date here as well.
    UpdatePictureArea(-1, -1);
    tellOutputSize();
    if (!isVisible())
        return;
    m_rightEdge = p.rightEdge;
    // When another renderer presents, its repaint request is enough and the tree notifications
    // below are skipped.
    if (m_picture && askRepaintUnlessValid(*m_picture))
        return;
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    if (operationMode == kModePictureProcessing) {
        if (CTreeNode* command = childPath(splitNode(), {"View", "GfxOperation", "Command"}))
            command->setIntNotify(kGfxRepaint);
        if (CTreeNode* flags = childPath(splitNode(), {"View", "GfxOperation", "RepaintFlags"}))
            flags->setIntNotify(0);
    } else if (CTreeNode* mode = childPath(splitNode(), {"View", "PictureMode"})) {
        // The mode keeps its value; only the change notification goes out.
        mode->notifyChanged();
    }
    tree.flushChanges();
}

// Hands over the window size in one locked section, so a thread that takes the lock does not find
// the sizes half changed. The colour depth is passed back as it was.
void CSplitWnd::tellOutputSize()
{
    if (!m_picture)
        return;
    m_picture->lock(true);
    m_picture->setSize(width(), height(), m_picture->bitsPerPixel());
    m_picture->setShownSize(width(), height());
    if (IGraphicOutput* g = m_picture->graphicOutput())
        g->setWindowSize(width(), height());
    m_picture->unlock(true);
}

void CSplitWnd::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // x = -1 asks for the tracked camera's cell at the new size instead of testing a point.
    UpdatePictureArea(-1, -1);
    tellOutputSize();
}

bool CSplitWnd::event(QEvent* event)
{
    if (event->type() == CWindowMessageEvent::eventType()) {
        auto* m = static_cast<CWindowMessageEvent*>(event);
        // kMsgImageInfo is answered by the main frame's message hook.
        if (m->message() == kMsgSplitInvalidate || m->message() == kMsgPaintPicture)
            update();
        return true;
    }
    return QWidget::event(event);
}

// With the number of the picture just painted: a new one counts as shown.
// Traces once a second how many were shown and how evenly: the mean and the
// standard deviation of the gaps between them.
void CSplitWnd::countShown(uint64_t picture)
{
    // Repaints of the same picture, after a selection change for instance, must not count as shown
    // pictures.
    if (picture == m_shownPicture)
        return;
    m_shownPicture = picture;
    using namespace std::chrono;
    const int64_t now = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
    // The first picture only starts the clock, since a gap needs two.
    if (m_rateStartUs == 0) {
        m_rateStartUs = m_rateLastUs = now;
        return;
    }
    const double gap = static_cast<double>(now - m_rateLastUs) / 1000.0;
    m_rateLastUs = now;
    ++m_rateCount;
    m_rateSum += gap;
    m_rateSquares += gap * gap;
    // The time is checked only when a new picture comes, so the span can be well over a second;
    // the trace therefore prints its real length.
    const int64_t span = now - m_rateStartUs;
    if (span < 1000000)
        return;
    const double mean = m_rateSum / m_rateCount;
    // Mean of the squares minus square of the mean: gaps of 30 and 50 ms give 1700 - 1600 = 100, a
    // spread of 10 ms. The limit of 0 catches rounding that would put a negative number under the
    // root.
    const double spread = std::sqrt(std::max(0.0, m_rateSquares / m_rateCount - mean * mean));
    Trace("Split %d: %d pictures shown in %d ms, gap %.1f ms, spread %.1f ms\n", m_splitNumber, m_rateCount,
          static_cast<int>(span / 1000), mean, spread);
    // m_rateLastUs is kept, so the next gap still runs from the picture just counted.
    m_rateStartUs = now;
    m_rateCount = 0;
    m_rateSum = m_rateSquares = 0.0;
}

// Adds the output's picture count and the presents of a memory output, so progress shows whichever
// of the two draws. watchPictures only compares the sum with the previous one, so its absolute
// value has no meaning.
uint64_t CSplitWnd::picturesSoFar()
{
    if (!m_picture)
        return 0;
    m_picture->lock(true);
    // Going through 32 unsigned bits keeps a negative count from being sign-extended: -1 becomes
    // 4294967295.
    uint64_t count = static_cast<uint64_t>(static_cast<uint32_t>(m_picture->pictureCount));
    IGraphicOutput* output = m_picture->graphicOutput();
    m_picture->unlock(true);
    if (auto* memory = dynamic_cast<CMemoryGraphicOutput*>(output))
        memory->readFront([&count](const GraphicFrontImage& f) { count += f.presents; });
    return count;
}

// Called once a second. Any change of recorder, camera value or picture count restarts the wait,
// and so does a split that is not live; after 5000 ms without a change the message is switched on.
void CSplitWnd::watchPictures()
{
    std::string recorder;
    int32_t camera = -1;
    bool live = false;
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* split = splitNode();
        live = intAt(split, {"State"}) == kSplitStateRecorder && intAt(split, {"Mode"}) == kSplitModeLive;
        camera = intAt(split, {"Cameras"});
        if (CTreeNode* name = childPath(split, {"Connection", "Name"}))
            recorder = textOf(name);
    }
    // Comes after the tree lock is released, because picturesSoFar takes the output's lock.
    const uint64_t count = picturesSoFar();
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    if (!live || recorder != m_watch.recorder || camera != m_watch.camera || count != m_watch.count) {
        // A message on screen needs one more paint to disappear.
        const bool wasShown = m_watch.none;
        m_watch = PictureWatch{recorder, camera, count, now, false};
        if (wasShown)
            update();
        return;
    }
    // With the last change at 10000 ms, a tick at 14900 does nothing and the one at 15900 reports.
    // Once reported, later ticks stop here, so each pause is traced a single time.
    if (m_watch.none || now - m_watch.sinceMs < kNoPictureMs)
        return;
    m_watch.none = true;
    Trace("Split %d: no pictures from recorder %s for %d s\n", m_splitNumber, recorder.c_str(),
          static_cast<int>((now - m_watch.sinceMs) / 1000));
    update();
}

void CSplitWnd::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_watchTimer)
        watchPictures();
    else
        QWidget::timerEvent(event);
}

// The event goes on to the base class, so the host still handles its own resize.
bool CSplitWnd::eventFilter(QObject* watched, QEvent* event)
{
    if (m_embedded && watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

// Finds the track of the connected recorder whose TrackID equals that of the split's connection.
// The first match wins; a missing list, a missing ID or no match gives null. The caller holds the
// tree lock, as UpdatePictureArea does.
CTreeNode* CSplitWnd::GetTrackEntry() const
{
    CTreeNode* entry = GetRecorderEntry();
    CTreeNode* tracks = entry ? entry->findChild("TrackList") : nullptr;
    CTreeNode* wanted = childPath(splitNode(), {"Connection", "TrackID"});
    if (!tracks || !wanted)
        return nullptr;
    for (int i = 0; i < tracks->childCount(); ++i) {
        CTreeNode* track = tracks->childAt(i);
        CTreeNode* id = track ? track->findChild("TrackID") : nullptr;
        if (id && intOf(id) == intOf(wanted))
            return track;
    }
    return nullptr;
}

// Collects the input for ChoosePictureArea and stores the area and the camera it returns. The
// shown camera is read first and the output's lock released before the tree lock is taken.
bool CSplitWnd::UpdatePictureArea(int32_t x, int32_t y)
{
    PictureAreaInput in;
    in.clientWidth = width();
    in.clientHeight = height();
    in.trackedCamera = m_trackedCamera;
    if (m_picture) {
        m_picture->lock(true);
        in.shownCamera = m_picture->pictureInfo.cameraNumber;
        m_picture->unlock(true);
    }
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    CTreeNode* split = splitNode();
    in.zentrixPlayback = intAt(split, {"State"}) == kSplitStateZentrix && intAt(split, {"Mode"}) == kSplitModePlayback;
    in.gridSize = GridSizeOfViewMode(intAt(split, {"Zentrix", "SplitViewMode"}));
    if (CTreeNode* config = childPath(split, {"Zentrix", "SplitConfig"}))
        in.splitConfig = textOf(config);
    in.cameras = intAt(split, {"Cameras"});
    // ChoosePictureArea looks at the track entry only in a multi-camera grid, so the list search
    // is left out elsewhere.
    if (in.zentrixPlayback && in.gridSize > 1) {
        CTreeNode* track = GetTrackEntry();
        if (CTreeNode* tracking = track ? track->findChild("CameraTracking") : nullptr) {
            in.hasTrackEntry = true;
            in.cameraTracking = intOf(tracking);
        }
    }
    const PictureAreaResult out = ChoosePictureArea(in, x, y);
    // The right and bottom of a QRect belong to the rectangle, hence the -1: a cell from 0 to 320
    // becomes 0 to 319 and keeps its width of 320.
    m_pictureArea = QRect(QPoint(out.area.left, out.area.top), QPoint(out.area.right - 1, out.area.bottom - 1));
    m_trackedCamera = out.trackedCamera;
    // The fractions of the rectangles refer to the tracked camera's cell and mean nothing without
    // it. An empty list is left alone, so no change is flushed for it.
    if (out.clearSearchRects) {
        CTreeNode* list = childPath(split, {"SearchFilterRect"});
        if (list && list->childCount() > 0) {
            list->removeAllChildren();
            tree.flushChanges();
        }
    }
    return out.result;
}

std::vector<QRect> CSplitWnd::searchRects() const
{
    std::vector<QRect> out;
    // Edges are fractions of the picture area (left, top, right, bottom).
    const double L = m_pictureArea.left(), T = m_pictureArea.top();
    const double R = L + m_pictureArea.width(), B = T + m_pictureArea.height();
    CDataTree& tree = CDataTree::instance();
    for (int i = 0;; ++i) {
        // The list may change between two rounds, so its length is checked again under each lock,
        // and a shortened list simply ends the loop.
        oxp::ScopedLock<CDataTree> lock(tree); // per rectangle
        CTreeNode* list = childPath(splitNode(), {"SearchFilterRect"});
        if (!list || i >= list->childCount())
            break;
        CTreeNode* item = list->childAt(i);
        auto value = [&](const char* name) { return doubleAt(item, {name}); };
        // In a picture area that starts at 320 and is 320 wide, ltx = 0.5 gives 160 + 320 = 480.
        const int x1 = static_cast<int>(value("ltx") * (R - L) + L);
        const int y1 = static_cast<int>(value("lty") * (B - T) + T);
        const int x2 = static_cast<int>(value("rbx") * (R - L) + L);
        const int y2 = static_cast<int>(value("rby") * (B - T) + T);
        out.push_back(QRect(QPoint(x1, y1), QPoint(x2, y2)));
    }
    return out;
}

void CSplitWnd::drawRects(QPainter& painter, const std::vector<QRect>& rects)
{
    painter.save();
    painter.setPen(QPen(kSearchRect, kFramePen));
    painter.setBrush(Qt::NoBrush);
    for (const QRect& r : rects) {
        const QPoint p1 = r.topLeft(), p2 = r.bottomRight();
        // Four lines through the corners give the same outline when the corners are swapped, and
        // put the far edges exactly on the second point; drawRect would set them one pixel further
        // out.
        painter.drawLine(p1, QPoint(p1.x(), p2.y()));
        painter.drawLine(QPoint(p1.x(), p2.y()), p2);
        painter.drawLine(p2, QPoint(p2.x(), p1.y()));
        painter.drawLine(QPoint(p2.x(), p1.y()), p1);
    }
    painter.restore();
}

void CSplitWnd::DrawSearchRects(QPainter& painter)
{
    if (operationMode != kModeSearch)
        return;
    // The output's lock outside, the tree lock inside (per rectangle).
    if (m_picture)
        m_picture->lock(true);
    const std::vector<QRect> rects = searchRects();
    drawRects(painter, rects);
    if (m_picture)
        m_picture->unlock(true);
}

// Copies what it needs from the tree, draws the frame, then the picture or the Zentrix state text
// inside it. Without an output or without pixels only the frame is drawn.
void CSplitWnd::paintPicture(QPainter& painter)
{
    bool syncGroup = false, zentrix = false, mpeg4 = false;
    QString stateText;
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* split = splitNode();
        syncGroup = intAt(split, {"View", "DecomSyncID"}) != 0;
        if (CTreeNode* s = childPath(split, {"Zentrix", "StateString"}))
            stateText = QString::fromStdString(textOf(s));
        zentrix = intAt(split, {"State"}) == kSplitStateZentrix;
        mpeg4 = intAt(split, {"Zentrix", "isMpeg4"}) != 0;
    }
    const int w = width(), h = height();
    QRect d = rect();
    const bool framed = m_selected || syncGroup;
    if (framed) {
        const QColor main = m_selected ? (operationMode == kModeZentrix ? kZentrixFrame : colourOf(SplitColour()))
                                       : QColor(Qt::blue);
        // A selected split in a sync group shows both facts: top and right in the selection
        // colour, bottom and left in blue. An unselected one is blue all round.
        const QColor lowLeft = syncGroup ? QColor(Qt::blue) : main;
        auto line = [&](const QColor& c, QPoint a, QPoint b) {
            painter.setPen(QPen(c, kFramePen, Qt::SolidLine, Qt::SquareCap));
            painter.drawLine(a, b);
        };
        line(main, QPoint(0, 0), QPoint(w - 1, 0));
        line(main, QPoint(w - 1, 0), QPoint(w - 1, h - 1));
        line(lowLeft, QPoint(w - 1, h - 1), QPoint(0, h - 1));
        line(lowLeft, QPoint(0, h - 1), QPoint(0, 0));
    }
    if (!m_picture)
        return;
    // Held until the picture is drawn, because the QImage objects below wrap the output's memory
    // without copying it.
    m_picture->lock(true);
    if (!m_picture->pixels()) {
        m_picture->unlock(true);
        return;
    }
    const uint8_t* cif = m_picture->getRgbBuffer();
    // The CIF source only when its buffer really holds a CIF picture.
    const bool cifSource = cif && m_picture->rgbBufferPixels() >= static_cast<size_t>(kCifWidth) * kCifHeight;
    QImage source;
    if (cifSource) {
        source = QImage(cif, kCifWidth, kCifHeight, kCifWidth * 4, QImage::Format_RGB32);
    } else {
        const int32_t sw = m_picture->sourceWidth(), sh = m_picture->sourceHeight();
        const int32_t bpp = m_picture->bitsPerPixel();
        // Rows are padded to a multiple of 4 bytes: 353 pixels at 24 bits are 1059 bytes, so the
        // stride is 1060.
        const int32_t stride = (sw * (bpp / 8) + 3) / 4 * 4;
        // Checked in 64 bits against the buffer length, so a size that does not match the buffer
        // leaves source empty and nothing is read past its end.
        if (sw > 0 && sh > 0 && static_cast<int64_t>(stride) * sh <= m_picture->bufferLength())
            source = QImage(m_picture->pixels(), sw, sh, stride, bpp == 32 ? QImage::Format_RGB32 : QImage::Format_BGR888);
    }
    // The 3-pixel pen is centred on the outermost pixel row, so two of its pixels lie inside the
    // window; the picture starts behind them.
    if (framed)
        d.adjust(2, 2, -2, -2);
    // A Zentrix split has a picture to draw here only with a CIF buffer or with MPEG-4 that is not
    // a remote stream; otherwise its state text appears on black.
    if (!zentrix || cifSource || (mpeg4 && !m_picture->remoteStream)) {
        if (!source.isNull()) {
            // Bottom-up pictures store their last row first and have to be flipped vertically.
            if (m_picture->bottomUp)
                source = source.mirrored(false, true);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
            painter.drawImage(d, source, source.rect());
        }
    } else {
        painter.fillRect(d, Qt::black);
        painter.setPen(kStateText);
        painter.drawText(d, Qt::AlignCenter | Qt::TextSingleLine, stateText);
    }
    m_picture->unlock(true);
}

uint64_t CSplitWnd::paintCount()
{
    return g_paints;
}

uint64_t CSplitWnd::paintsOffGuiThread()
{
    return g_paintsOffGuiThread;
}

// Draws from back to front: picture, search rectangles, the message that no pictures come, then
// the size data. With a valid background the output's own pixels are used; otherwise the other
// renderer gets the rectangles and a request to draw again, while its last front image is shown.
void CSplitWnd::paintEvent(QPaintEvent*)
{
    ++g_paints;
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
        ++g_paintsOffGuiThread;
    QPainter painter(this);
    bool backgroundValid = true;
    if (m_picture) {
        m_picture->lock(true);
        backgroundValid = m_picture->backgroundValid();
        m_picture->unlock(true);
    }
    const bool showFps = DebugSwitchOn(DebugSwitch::ShowFps);
    if (backgroundValid) {
        UpdateSplitInfo();
        paintPicture(painter);
        if (showFps && m_picture) {
            m_picture->lock(true);
            const uint64_t shown = static_cast<uint64_t>(m_picture->pictureCount);
            m_picture->unlock(true);
            countShown(shown);
        }
    } else if (m_picture) {
        // Another renderer presents: show its last front image.
        if (auto* memory = dynamic_cast<CMemoryGraphicOutput*>(m_picture->graphicOutput())) {
            const uint64_t shown = DrawFrontImage(painter, rect(), *memory);
            if (showFps)
                countShown(shown);
        }
        // Gathered before the output's lock is taken, which keeps that lock short. Outside search
        // mode the empty list also removes rectangles handed over earlier.
        const std::vector<QRect> rects = operationMode == kModeSearch ? searchRects() : std::vector<QRect>();
        m_picture->lock(true);
        m_picture->rectangles.clear();
        for (const QRect& r : rects)
            m_picture->rectangles.push_back(PictureRect{r.left(), r.top(), r.right(), r.bottom()});
        m_picture->repaintRequested = 1;
        m_picture->unlock(true);
        UpdateSplitInfo();
    }
    if (operationMode == kModeSearch)
        drawRects(painter, searchRects());
    if (m_watch.none) {
        // The recorder sends no pictures for this live camera.
        const QString text = QString::fromUtf8(Translate("Keine Bilder vom Rekorder"));
        QRect line = painter.fontMetrics().boundingRect(rect(), Qt::AlignCenter | Qt::TextSingleLine, text);
        line.adjust(-6, -3, 6, 3);
        painter.fillRect(line, Qt::black);
        painter.setPen(kStateText);
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text);
    }
    if (showSplitData && backgroundValid) {
        QFont font;
        // A window less than 6 pixels high would give size 0, which QFont does not accept.
        font.setPixelSize(std::max(height() / 6, 1));
        font.setWeight(QFont::DemiBold);
        font.setStyleHint(QFont::SansSerif);
        painter.setFont(font);
        const QString text =
            QStringLiteral("SplitNr. %1\n%2 x %3").arg(m_splitNumber + 1).arg(width()).arg(height());
        painter.setPen(Qt::black);
        // Four black copies, shifted by 2 pixels to each corner, outline the light text so it
        // stays readable on any picture.
        for (QPoint offset : {QPoint(-2, -2), QPoint(-2, 2), QPoint(2, -2), QPoint(2, 2)})
            painter.drawText(rect().translated(offset), Qt::AlignHCenter | Qt::AlignTop, text);
        painter.setPen(kSplitDataText);
        painter.drawText(rect(), Qt::AlignHCenter | Qt::AlignTop, text);
    }
}

CTreeNode* CSplitWnd::GetRecorderEntry() const
{
    return splitFolders().GetRecorderEntry(m_splitNumber, false);
}

CTreeNode* CSplitWnd::GetSearchItemList() const
{
    return SplitSearchItemList(splitFolders(), m_splitNumber);
}

// A visible list is kept and only centred again; a closed one is replaced. Setting m_infoTimeMs to
// -1 makes UpdateSplitInfo fill the new list even if the picture has not changed.
void CSplitWnd::ShowInfoWindow()
{
    if (!m_info || !m_info->isVisible()) {
        delete m_info;
        m_info = dialogHost().createListView();
        m_infoTimeMs = -1;
        UpdateSplitInfo();
    }
    // Centred over the split window, in screen pixels.
    if (m_info) {
        const QPoint origin = mapToGlobal(QPoint(0, 0));
        m_info->centreOver(origin.x(), origin.y(), width(), height());
    }
    if (m_picture)
        m_picture->pictureListWanted = 1;
}

void CSplitWnd::CloseInfoWindow()
{
    delete m_info;
    m_info = nullptr;
    // The side list uses the same picture list, so the request stays while that is shown.
    if (m_picture && !sideListShown)
        m_picture->pictureListWanted = 0;
}

// Fills the info window first, if there is one, and then the event list for the side list.
// paintEvent calls it on each paint, so the picture time decides whether the rows are rebuilt.
void CSplitWnd::UpdateSplitInfo()
{
    if (!m_picture)
        return;
    if (m_info) {
        m_picture->lock(true);
        // Copied so that the output's lock is free again before the tree lock is taken and the
        // rows are built.
        CPictureInfo info = m_picture->pictureInfo;
        m_picture->unlock(true);
        // The same picture as last time: nothing changes, the event list neither.
        if (info.timeMs == m_infoTimeMs)
            return;
        std::string title = "SplitInfo -" + std::to_string(m_splitNumber) + "- ";
        std::vector<std::pair<std::string, std::string>> rows;
        rows.emplace_back(Translate("Kamera:"), info.cameraName);
        rows.emplace_back(Translate("Zeit:"), info.getTimeText());
        rows.emplace_back(Translate("Info:"), "");
        {
            CDataTree& tree = CDataTree::instance();
            oxp::ScopedLock<CDataTree> lock(tree);
            if (CTreeNode* entry = GetRecorderEntry()) {
                CTreeNode* name = entry->findChild("Name");
                title += textOf(name) + " (" + info.deviceName + ")";
            }
            CTreeNode* items = GetSearchItemList();
            for (const auto& [id, text] : info.infoTexts) {
                std::string label;
                // The label is the name of the search item with the same ID; without a match the
                // row keeps its text and gets an empty label.
                for (int i = 0; items && i < items->childCount(); ++i) {
                    CTreeNode* item = items->childAt(i);
                    CTreeNode* itemId = item ? item->findChild("ID") : nullptr;
                    if (itemId && intOf(itemId) == id) {
                        CTreeNode* n = item->findChild("Name");
                        label = textOf(n);
                        break;
                    }
                }
                rows.emplace_back(label, text);
            }
        }
        m_info->setTitle(title);
        const QFontMetrics metrics(font());
        int first = 120, second = 160;
        for (size_t r = 0; r < rows.size(); ++r) {
            const int row = static_cast<int>(r);
            // Existing rows are overwritten in place; only missing rows are inserted and surplus
            // ones deleted below.
            if (row >= m_info->rowCount())
                m_info->insertRow(row, rows[r].first, rows[r].second);
            m_info->setRow(row, rows[r].first, rows[r].second);
            first = std::max(first, metrics.horizontalAdvance(QString::fromStdString(rows[r].first)));
            second = std::max(second, metrics.horizontalAdvance(QString::fromStdString(rows[r].second)));
        }
        m_info->deleteRowsFrom(static_cast<int>(rows.size()));
        m_info->setColumnWidths(first, second);
        m_infoTimeMs = info.timeMs;
    }
    if (!m_frame || !sideListShown)
        return;
    m_picture->lock(true);
    // Read and cleared in one locked section, so a reset requested later is kept for the next
    // call.
    const bool reset = m_picture->listReset != 0;
    m_picture->listReset = 0;
    m_events.update(m_picture->pictureList, m_picture->pictureTimeMs, m_picture->backwards, reset, maxEventLines);
    m_picture->unlock(true);
    // Called after unlocking, so the receiver does not run with the output's lock held.
    if (m_sink)
        m_sink(m_events.entries());
}

// A new sink gets the current entries at once instead of waiting for the next picture; an empty
// one ends the reports.
void CSplitWnd::SetEventListSink(EventListSink sink)
{
    m_sink = std::move(sink);
    if (m_sink)
        m_sink(m_events.entries());
    if (m_picture && sideListShown && m_selected)
        m_picture->pictureListWanted = 1;
}

// Empties the output's list as well as m_events, since the next UpdateSplitInfo would otherwise
// feed the old pictures in again. An unselected split does this without telling the sink.
void CSplitWnd::ClearEventList()
{
    if (!sideListShown)
        return;
    if (m_picture) {
        m_picture->lock(true);
        m_picture->pictureList.clear();
        m_picture->unlock(true);
    }
    m_events.clear();
    if (m_sink && m_selected)
        m_sink(m_events.entries());
}

} // namespace ox
