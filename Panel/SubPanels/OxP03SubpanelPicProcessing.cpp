/*
 * Turns clicks and slider moves into picture processing requests for the current split and shows
 * the resulting state. Slider reports reach OnSliderChanged, which stores the value, writes levels
 * or filter and has SetPanelState refresh the tips; buttons act through OnClicked and the switch
 * handlers. The writes and the undo logic rely on the slider values in m_values. Changed undo
 * steps come back from the tree as a window message. Print and export may have to wait for a new
 * picture, which a timer polls for.
 */
#include "Panel/SubPanels/OxP03SubpanelPicProcessing.h"

#include <QTimerEvent>

#include <chrono>
#include <cstdio>
#include <vector>

#include "Panel/Host/OxP03PanelHost.h"
#include "Panel/Skin/ImageServer.h"
#include "core/tree/DataTree.h"
#include "core/services/MessagePresenter.h"
#include "core/text/TranslationTable.h"
#include "platform/kernel/Mutex.h"
#include "windowing/QtWindowPoster.h"

namespace ox {

namespace {

constexpr int kThreshold = 224;
constexpr int kSliderLength = 144;
constexpr int kFirstThumb = 33;
constexpr int kExportKind = 1;
constexpr int kPrintKind = 2;

// The rows stand in the order of the Button enum, since the code indexes the table with it. The
// ids can't serve for that, because 1009 belongs to a slider.
struct ButtonSpec {
    const char* name;
    int id;
    bool toggle;
    int x, y;
    std::array<int, 4> skins; // all 0: image server 84..87
    const char* tip;          // null: set by the state
};

const ButtonSpec kButtons[COxP03SubpanelPicProcessing::kButtonCount] = {
    {"BUTTON_EXPORT", 1001, false, 15, 24, {843, 842, 845, 844}, OX_TR("Dieses Bild exportieren")},
    {"BUTTON_PRINT", 1002, false, 55, 24, {847, 846, 849, 848}, OX_TR("Dieses Bild drucken")},
    {"BUTTON_GREY", 1003, false, 124, 24, {827, 825, 829, 828}, OX_TR("Bild in Graustufen umwandeln")},
    {"BUTTON_ZOOM", 1004, true, 164, 24, {859, 858, 861, 860}, OX_TR("Zoom in/out aktivieren")},
    {"BUTTON_ALIEN", 1005, true, 204, 24, {814, 813, 816, 815}, OX_TR("Verfremden aktivieren/deaktivieren")},
    {"BUTTON_APPLY", 1006, false, 270, 24, {839, 838, 841, 840}, OX_TR("Bearbeitungsstufe uebernehmen")},
    {"BUTTON_UNDO", 1007, false, 310, 24, {0, 0, 0, 0}, nullptr},
    {"BUTTON_UNDOALL", 1008, false, 350, 24, {851, 850, 853, 852}, nullptr},
    {"BUTTON_BLUR", 1010, true, 414, 42, {818, 817, 820, 819}, OX_TR("Unschaerfe-Filter")},
    {"BUTTON_EGDE", 1011, true, 445, 42, {822, 821, 824, 823}, OX_TR("Kanten-Filter")},
    {"BUTTON_HP1", 1012, true, 475, 42, {831, 830, 833, 832}, OX_TR("Hochpass-1-Filter")},
    {"BUTTON_HP2", 1013, true, 505, 42, {835, 834, 837, 836}, OX_TR("Hochpass-2-Filter")},
};

// Rows follow the Slider enum. Each range contains 0, the neutral value that anySliderMoved tests
// against.
struct SliderSpec {
    const char* name;
    int id;
    int x, y;
    int min, max;
};

const SliderSpec kSliders[COxP03SubpanelPicProcessing::kSliderCount] = {
    {"Filter Wert", 1009, 404, 15, 0, 100},
    {"Kontrast", 1014, 593, 8, -100, 400},
    {"Helligkeit", 1015, 593, 30, -100, 101},
    {"Gamma", 1016, 593, 52, -100, 400},
};

// The translated text is the format string, so a translation has to keep the single %d. Text
// beyond 159 bytes is cut off.
QString formatted(const char* german, int value)
{
    char text[160];
    std::snprintf(text, sizeof text, Translate(german), value);
    return QString::fromUtf8(text);
}

QString stepsTip(const char* german, int steps)
{
    char text[256];
    std::snprintf(text, sizeof text, "%s (%d %s)", Translate(german), steps, Translate("Stufen"));
    return QString::fromUtf8(text);
}

// A monotonic clock, so that setting the system time can't shorten or stretch the print and export
// wait.
int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

COxP03SubpanelPicProcessing::COxP03SubpanelPicProcessing(IOxPPanelHost& host, QWidget* parent)
    : COxPPanel(parent), m_host(host), m_wait(steadyMs)
{
}

COxP03SubpanelPicProcessing::~COxP03SubpanelPicProcessing()
{
    // The observer leaves the tree before its window handle is unregistered, so a tree change
    // can't be aimed at a handle that is gone.
    if (m_observerAttached) {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        tree.removeInterface(&m_observer);
    }
    if (m_handle)
        if (CQtWindowPoster* poster = CQtWindowPoster::instance())
            poster->unregisterWindow(m_handle);
}

bool COxP03SubpanelPicProcessing::Create(QWidget* parent, QPoint origin, int ctrlId, bool visible)
{
    return COxPPanel::Create(parent, kSkin, false, kThreshold, origin, QStringLiteral("RecConfig"), ctrlId, nullptr,
                             visible);
}

bool COxP03SubpanelPicProcessing::OnInit()
{
    const QImage* face = Images().GetBitmap(0);
    bool ok = true;
    for (int b = 0; b < kButtonCount; ++b) {
        const ButtonSpec& s = kButtons[b];
        COxPButton& button = m_buttons[static_cast<size_t>(b)];
        const QPoint at(s.x, s.y);
        const QString tip = s.tip ? QString::fromUtf8(Translate(s.tip)) : QString();
        bool made;
        if (b == kUndo) {
            std::vector<PNGImage*> images;
            for (int k = 0; k < 4; ++k)
                images.push_back(ImageServer().GetImage(84 + k));
            made = button.CreateFromImages(this, at, QString::fromLatin1(s.name), s.id, this, images, s.toggle,
                                           COxPButtonLogic::kNormal, tip, true);
        } else {
            made = button.CreateFromResources(this, at, QString::fromLatin1(s.name), s.id, this, s.skins[0],
                                              s.skins[1], s.skins[2], s.skins[3], s.toggle, COxPButtonLogic::kNormal,
                                              tip, true);
        }
        if (made)
            button.Images().SetBackdrop(face, at.x(), at.y());
        // Just these four buttons decide about success; if another can't be made, OnInit carries
        // on without it.
        if (b == kExport || b == kPrint || b == kZoom || b == kAlien)
            ok = ok && made;
    }
    std::vector<PNGImage*> thumbs;
    for (int i = kFirstThumb; i < kFirstThumb + 4; ++i)
        thumbs.push_back(ImageServer().GetImage(i));
    const int height = thumbs[3] ? thumbs[3]->GetSize().height() : 20;
    for (int i = 0; ok && i < kSliderCount; ++i) {
        const SliderSpec& s = kSliders[i];
        COxPSlider& slider = m_sliders[static_cast<size_t>(i)];
        ok = slider.Create(true, this, QRect(s.x, s.y, kSliderLength, height), QString::fromUtf8(s.name), s.id, this,
                           this, thumbs, 0, true);
        if (ok) {
            slider.SetRange(s.min, s.max, false);
            setSlider(static_cast<Slider>(i), 0);
        }
    }
    if (ok)
        PanelSlider(kFilterSlider).SetToolTip(QString::fromUtf8(Translate("Filter")));
    // Registration yields the handle the observer posts to, so it comes before setTarget. Without
    // a poster the handle stays 0.
    if (CQtWindowPoster* poster = CQtWindowPoster::instance())
        m_handle = poster->registerWindow(this);
    m_observer.setTarget(m_handle, kMsgTreeChanged, 0);
    if (!ok)
        showMessage(std::string("SubPanelPicProcessing: ") + Translate("Die Grafik ist unvollstaendig!"),
                    Translate("Fatal error!"), MsgButtons::eOk, MsgIcon::eError);
    return ok;
}

void COxP03SubpanelPicProcessing::Retranslate()
{
    for (int b = 0; b < kButtonCount; ++b)
        PanelButton(static_cast<Button>(b))
            .SetToolTip(kButtons[b].tip ? QString::fromUtf8(Translate(kButtons[b].tip)) : QStringLiteral(""), true);
    PanelSlider(kFilterSlider).SetToolTip(QString::fromUtf8(Translate("Filter")));
}

bool COxP03SubpanelPicProcessing::anySliderMoved() const
{
    for (int v : m_values)
        if (v != 0)
            return true;
    return false;
}

// Value and thumb change together. The value is kept apart because the thumb is too coarse:
// contrast has 501 values, -100 to 400, on a slider 144 pixels long, so several values share a
// pixel.
void COxP03SubpanelPicProcessing::setSlider(Slider s, int value)
{
    m_values[static_cast<size_t>(s)] = value;
    PanelSlider(s).SetPos(value, true);
}

// keepSliders is true when the panel itself holds the newest values, as after a slider move or an
// undo step message. With false, the sliders and filter buttons are reloaded from the tree, and
// the two mouse mode buttons from m_zoomMode.
void COxP03SubpanelPicProcessing::SetPanelState(bool keepSliders)
{
    CDataTree& tree = CDataTree::instance();
    GfxFacts f;
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        f = ReadGfxFacts(m_host.GetCurrentSplitNode());
    }
    // An adjustment not yet taken over counts as one more step: two undo steps in the tree and a
    // contrast of 30 give 3 in the tips.
    const int steps = f.undoSteps + (anySliderMoved() ? 1 : 0);
    for (int b = 0; b < kButtonCount; ++b) {
        COxPButton& button = m_buttons[static_cast<size_t>(b)];
        const bool enabled = b == kExport || b == kPrint || !f.mpegLike;
        // True just when the button's state disagrees with the wanted one, so unchanged buttons
        // aren't redrawn. With mpegLike set, export and print alone stay usable.
        if ((button.GetState() == COxPButtonLogic::kDisabled) == enabled) {
            button.SetState(enabled ? COxPButtonLogic::kNormal : COxPButtonLogic::kDisabled, false);
            button.Redraw();
        }
    }
    for (COxPSlider& s : m_sliders)
        s.setEnabled(!f.mpegLike);
    if (!keepSliders) {
        setSlider(kFilterSlider, SliderOfGfx(f.filterValue));
        setSlider(kBrightSlider, SliderOfGfx(f.bright));
        setSlider(kContrastSlider, SliderOfGfx(f.contrast));
        setSlider(kGammaSlider, SliderOfGfx(f.gamma));
        setFilterButtons(f.filterMatrix);
        for (Button b : {kZoom, kAlien}) {
            // Mode 1 checks zoom, otherwise kAlien is checked: with mode 0 and kAlien both
            // comparisons are false, so on is true.
            const bool on = (b == kZoom) == (m_zoomMode == 1);
            if (PanelButton(b).GetCheck() != on) {
                PanelButton(b).SetCheck(on, true);
            }
        }
    }
    PanelButton(kUndo).SetToolTip(stepsTip(OX_TR("Letzten Bearbeitungsschritt rueckgaengig machen"), steps), true);
    PanelButton(kUndoAll).SetToolTip(stepsTip(OX_TR("Alles rueckgaengig machen"), steps), true);
    PanelSlider(kBrightSlider).SetToolTip(formatted("Helligkeit: %d", CappedBrightness(SliderValue(kBrightSlider))));
    PanelSlider(kContrastSlider).SetToolTip(formatted("Kontrast: %d", SliderValue(kContrastSlider)));
    PanelSlider(kGammaSlider).SetToolTip(formatted("Gamma: %d", SliderValue(kGammaSlider)));
    // Done on the first call alone; the flag also tells the destructor to detach. The undo steps
    // of each split then in the list are watched, not just those of the current one.
    if (!m_observerAttached) {
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* list = tree.root() ? findNodeByPath(tree.root(), "Runtime/SplitList") : nullptr;
        for (int i = 0; list && i < list->childCount(); ++i)
            if (CTreeNode* undo = findNodeByPath(list->childAt(i), "View/GfxOperation/UndoSteps"))
                tree.attachObserver(undo, &m_observer, false, nullptr, "COxP03SubpanelPicProcessing::SetPanelState");
        m_observerAttached = true;
    }
}

// A type that matches no filter, such as -1, unchecks the filter buttons.
void COxP03SubpanelPicProcessing::setFilterButtons(int type)
{
    for (int i = 0; i < kFilterCount; ++i) {
        COxPButton& b = PanelButton(static_cast<Button>(kBlur + i));
        if (b.GetCheck() != (i == type)) {
            // The check is changed in the normal state and the old state put back, so a disabled
            // button stays disabled.
            const int state = b.GetState();
            b.SetState(COxPButtonLogic::kNormal, false);
            b.SetCheck(i == type, false);
            b.SetState(state, false);
            b.Redraw();
        }
    }
}

void COxP03SubpanelPicProcessing::writeAdjustments()
{
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    WriteGfxLevels(tree, m_host.GetCurrentSplitNode(), SliderValue(kBrightSlider), SliderValue(kContrastSlider),
                   SliderValue(kGammaSlider));
}

void COxP03SubpanelPicProcessing::OnSliderChanged(int ctrlId, int value, COxPSlider*)
{
    // The value is stored first, since the writes below read m_values through SliderValue and not
    // the argument.
    for (int i = 0; i < kSliderCount; ++i)
        if (kSliders[i].id == ctrlId)
            m_values[static_cast<size_t>(i)] = value;
    if (ctrlId == kSliders[kFilterSlider].id)
        ApplyFilter(-1);
    else
        writeAdjustments();
    SetPanelState(true);
}

// Serves two cases. A type of 0 or above comes from a filter button and brings back that filter's
// remembered strength. -1 comes from the filter slider, leaves the buttons alone and remembers the
// new strength for the checked filter. Slider value 35 stands for a strength of 0.35.
void COxP03SubpanelPicProcessing::ApplyFilter(int type)
{
    double v = SliderValue(kFilterSlider) * 0.01;
    if (type >= 0) {
        setFilterButtons(type);
        v = m_strengths.Strength(type);
        // The added half rounds: 0.29 times 100 is slightly below 29 in floating point and would
        // be cut to 28.
        setSlider(kFilterSlider, static_cast<int>(v * 100.0 + 0.5));
    }
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        WriteGfxFilter(tree, m_host.GetCurrentSplitNode(), type, v);
    }
    if (type < 0) {
        std::array<bool, kFilterCount> on{};
        for (int i = 0; i < kFilterCount; ++i)
            on[static_cast<size_t>(i)] = PanelButton(static_cast<Button>(kBlur + i)).GetCheck();
        m_strengths.Remember(on, v);
    }
}

// The sliders and remembered strengths are cleared even without a current split; the tree is then
// left alone.
void COxP03SubpanelPicProcessing::ResetSliders()
{
    for (int i = 0; i < kSliderCount; ++i)
        setSlider(static_cast<Slider>(i), 0);
    m_strengths.Clear();
    CDataTree& tree = CDataTree::instance();
    CTreeNode* split = m_host.GetCurrentSplitNode();
    if (!split)
        return;
    bool stopped;
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        stopped = ReadGfxFacts(split).state == 0;
        if (stopped) {
            // Only the values, announced.
            if (CTreeNode* gfx = findNodeByPath(split, "View/GfxOperation"))
                for (const char* key : {"Bright", "Contrast", "Gamma", "FilterValue"})
                    if (CTreeNode* n = gfx->findChild(key)) {
                        n->setDouble(0.0);
                        n->notifyChanged();
                    }
        } else {
            WriteGfxLevels(tree, split, 0, 0, 0);
        }
    }
    if (!stopped) {
        oxp::ScopedLock<CDataTree> lock(tree);
        WriteGfxFilter(tree, split, -1, 0.0);
    }
}

// Finds the sender by its address. kButtonCount means it is none of these buttons, and the callers
// then do nothing.
COxP03SubpanelPicProcessing::Button COxP03SubpanelPicProcessing::buttonOf(QWidget* control) const
{
    for (int b = 0; b < kButtonCount; ++b)
        if (control == &m_buttons[static_cast<size_t>(b)])
            return static_cast<Button>(b);
    return kButtonCount;
}

void COxP03SubpanelPicProcessing::OnClicked(int, QWidget* control, const OxPMessage&)
{
    CDataTree& tree = CDataTree::instance();
    auto command = [&](int32_t c) {
        oxp::ScopedLock<CDataTree> lock(tree);
        WriteGfxCommand(tree, m_host.GetCurrentSplitNode(), c);
    };
    switch (buttonOf(control)) {
    case kGrey:
        command(kGfxGrey);
        break;
    case kApply:
        // The commit is requested while the tree still holds the slider levels; after ResetSliders
        // they would be 0.
        command(kGfxCommit);
        ResetSliders();
        break;
    case kUndo:
        // Undo first drops an adjustment not yet taken over. With two undo steps and a contrast of
        // 30, the first click sets the sliders to 0 and the tip falls from 3 to 2; the next click
        // sends kGfxUndo.
        if (anySliderMoved()) {
            ResetSliders();
            // Acts as if the contrast slider had been moved to 0, which writes the levels and
            // refreshes the step counts in the tips.
            OnSliderChanged(kSliders[kContrastSlider].id, 0, &PanelSlider(kContrastSlider));
        } else {
            command(kGfxUndo);
        }
        break;
    case kUndoAll:
        command(kGfxUndoAll);
        ResetSliders();
        OnSliderChanged(kSliders[kContrastSlider].id, 0, &PanelSlider(kContrastSlider));
        break;
    case kExport:
    case kPrint:
        printOrExport(buttonOf(control) == kPrint);
        break;
    default:
        break;
    }
}

// An mpegLike split gets a frame command and nothing is left pending. Otherwise the split is asked
// to repaint, and the wait started here ends in finishPrintExport, when a picture arrives or the
// wait gives up.
void COxP03SubpanelPicProcessing::printOrExport(bool print)
{
    if (m_pendingKind != 0)
        return; // one at a time
    CDataTree& tree = CDataTree::instance();
    bool mpegLike;
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* split = m_host.GetCurrentSplitNode();
        if (!split)
            return;
        mpegLike = ReadGfxFacts(split).mpegLike;
        if (!mpegLike)
            WriteGfxRepaint(tree, split, print ? kRepaintPrint : kRepaintExport);
    }
    if (mpegLike) {
        m_host.SendFrameCommand(print ? kCmdPrintPicture : kCmdExportPicture);
        return;
    }
    m_pendingKind = print ? kPrintKind : kExportKind;
    // Kept because another split may become current during the wait; the result and the cleanup
    // belong to this one.
    m_pendingSplit = m_host.GetCurrentIndex();
    m_wait.Start(m_host.CurrentPictureCount());
    m_pollTimer.start(kPollMs, this);
}

bool COxP03SubpanelPicProcessing::PollPrintExport()
{
    if (m_pendingKind == 0)
        return false;
    const CPictureWait::Result r = m_wait.Poll(m_host.CurrentPictureCount());
    if (r == CPictureWait::kWaiting)
        return true;
    finishPrintExport(r == CPictureWait::kArrived);
    return false;
}

void COxP03SubpanelPicProcessing::finishPrintExport(bool arrived)
{
    m_pollTimer.stop();
    const int kind = m_pendingKind;
    // Cleared, with the timer stopped, before the host call or the message, so a poll that comes
    // in while either runs finds nothing pending and can't finish the job twice.
    m_pendingKind = 0;
    if (arrived)
        m_host.PrintOrExportPicture(kind, m_pendingSplit);
    else
        showMessage(Translate(kind == kPrintKind ? "Drucken war nicht moeglich\nBitte nochmal versuchen"
                                                 : "Export war nicht moeglich\nBitte nochmal versuchen"),
                    Translate("Fehler"), MsgButtons::eOk, MsgIcon::eError);
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    WriteGfxRepaint(tree, m_host.GetSplitNode(m_pendingSplit), 0);
}

// Zoom and kAlien exclude each other, and so do the filters. The mouse mode is kept in m_zoomMode
// for callers of ZoomMode() and isn't written to the tree here.
void COxP03SubpanelPicProcessing::OnSwitchedOn(int, QWidget* control, const OxPMessage&)
{
    const Button b = buttonOf(control);
    if (b == kZoom || b == kAlien) {
        m_zoomMode = b == kZoom ? 1 : 0;
        PanelButton(kZoom).SetCheck(m_zoomMode == 1, true);
        PanelButton(kAlien).SetCheck(m_zoomMode == 0, true);
    } else if (b >= kBlur && b <= kHp2) {
        ApplyFilter(b - kBlur);
    }
}

// Clicking the active button would leave its group with nothing chosen, so it is checked again.
void COxP03SubpanelPicProcessing::OnSwitchedOff(int, QWidget* control, const OxPMessage&)
{
    const Button b = buttonOf(control);
    if (b == kZoom || b == kAlien || (b >= kBlur && b <= kHp2))
        PanelButton(b).SetCheck(true, true);
}

bool COxP03SubpanelPicProcessing::event(QEvent* event)
{
    // Sent through m_observer when undo steps change. The sliders are kept, because they may hold
    // an adjustment not yet taken over.
    if (event->type() == CWindowMessageEvent::eventType() &&
        static_cast<CWindowMessageEvent*>(event)->message() == kMsgTreeChanged) {
        SetPanelState(true);
        return true;
    }
    return COxPPanel::event(event);
}

void COxP03SubpanelPicProcessing::hideEvent(QHideEvent* event)
{
    COxPPanel::hideEvent(event);
    // Hiding discards the adjustments, and for a split whose state isn't 0 it also requests
    // kGfxUndoAll.
    ResetSliders();
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* split = m_host.GetCurrentSplitNode();
        if (split && ReadGfxFacts(split).state != 0)
            WriteGfxCommand(tree, split, kGfxUndoAll);
    }
    lower();
}

void COxP03SubpanelPicProcessing::showEvent(QShowEvent* event)
{
    COxPPanel::showEvent(event);
    lower();
}

void COxP03SubpanelPicProcessing::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_pollTimer.timerId())
        PollPrintExport();
    else
        COxPPanel::timerEvent(event);
}

} // namespace ox
