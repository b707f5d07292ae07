/*
 * Shows the recording settings of the current split and writes changes back to the tree.
 * SetPanelState reads a complete view under the tree lock and applies it to sliders and buttons
 * after the lock is released. A slider report goes through OnSliderEvent to ApplyRecSlider, whose
 * answer covers the whole row of sliders and is applied in the same way. SetPanelState also keeps
 * m_useRecordingSettings, which later slider events pass along, so it has to run before them.
 */
#include "Panel/SubPanels/OxP03SubPanelRecConfig.h"

#include <vector>

#include "core/tree/SplitState.h"
#include "Panel/Host/OxP03PanelHost.h"
#include "Panel/Skin/ImageServer.h"
#include "core/tree/DataTree.h"
#include "core/tree/TreeValues.h"
#include "core/services/MessagePresenter.h"
#include "core/text/OptionParser.h"
#include "core/text/TranslationTable.h"
#include "platform/kernel/Mutex.h"

namespace ox {

namespace {

constexpr int kThreshold = 224;
constexpr int kSliderLength = 138;
// Four consecutive server pictures, 33 to 36, are shared by the sliders as thumbs.
constexpr int kFirstThumb = 33;

struct ButtonSpec {
    int id;
    const char* name;
    int x, y;
    std::array<int, 4> skins; // 0: image server 84..87
    bool toggle;
    // Null for the reset button, whose tip is put together by resetTip.
    const char* tip;
};

// Indexed by Button, so rows and enumerators must stay in the same order. The last two rows share
// id 2005 and the name "Default"; OnClicked therefore compares widgets and not ids.
const ButtonSpec kButtonSpecs[COxP03SubPanelRecConfig::kButtonCount] = {
    {2001, "Panel Zentrix", 6, 8, {875, 874, 877, 876}, false, "Anzeige Zentrix Panel"},
    {2002, "Deblock", 48, 8, {863, 862, 865, 864}, true, "Deblocking-Filter"},
    {2003, "Dering", 91, 8, {867, 866, 869, 868}, true, "Deringing-Filter"},
    {2004, "Sharpen", 134, 8, {879, 878, 881, 880}, true, "Schaerfe Filter"},
    {2005, "Default", 692, 36, {0, 0, 0, 0}, false, nullptr},
    {2005, "Default", 565, 36, {871, 870, 873, 872}, false, "Anzeige MPEG2"},
};

struct SliderSpec {
    const char* name;
    int x, y;
};

// Indexed by RecSlider. The index is also added to kFirstSliderId to form the control id, from
// which OnSliderEvent gets it back.
const SliderSpec kSliderSpecs[kRecSliderCount] = {
    {"Slider Contrast", 229, 8}, {"Slider Brightness", 229, 30}, {"Slider Color Saturation", 229, 52},
    {"Slider BPS", 415, 8},      {"Slider FPS", 415, 30},        {"Slider QLT", 415, 52},
    {"Slider FLT", 601, 8},      {"Slider SHRP", 43, 52},
};

// The brackets belong to the lookup key, so they are removed only after translation. Untranslated,
// the result is "Default/Alle zuruecksetzen".
QString resetTip()
{
    QString name = QString::fromUtf8(Translate("<Default>"));
    name.remove(QLatin1Char('<')).remove(QLatin1Char('>'));
    return name + QLatin1Char('/') + QString::fromUtf8(Translate("Alle zuruecksetzen"));
}

} // namespace

COxP03SubPanelRecConfig::COxP03SubPanelRecConfig(IOxPPanelHost& host, QWidget* parent)
    : COxPPanel(parent), m_host(host)
{
}

COxP03SubPanelRecConfig::~COxP03SubPanelRecConfig() = default;

bool COxP03SubPanelRecConfig::Create(QWidget* parent, QPoint origin, int ctrlId, bool visible)
{
    return COxPPanel::Create(parent, kSkin, false, kThreshold, origin, QStringLiteral("RecConfig"), ctrlId, nullptr,
                             visible);
}

// Creates the buttons, then the sliders, each loop stopping at its first failure. The special
// ranges are set only once the sliders all exist.
bool COxP03SubPanelRecConfig::OnInit()
{
    bool ok = true;
    for (int b = 0; ok && b < kButtonCount; ++b) {
        const ButtonSpec& s = kButtonSpecs[b];
        COxPButton& button = m_buttons[static_cast<size_t>(b)];
        const QPoint at(s.x, s.y);
        const QString tip = s.tip ? QString::fromUtf8(Translate(s.tip)) : resetTip();
        // The reset button has zeros for skins in the table and takes server pictures 84 to 87
        // instead.
        if (b == kReset) {
            std::vector<PNGImage*> images;
            for (int k = 0; k < 4; ++k)
                images.push_back(ImageServer().GetImage(84 + k));
            ok = button.CreateFromImages(this, at, QString::fromLatin1(s.name), s.id, this, images, s.toggle,
                                         COxPButtonLogic::kNormal, tip, true);
        } else {
            ok = button.CreateFromResources(this, at, QString::fromLatin1(s.name), s.id, this, s.skins[0], s.skins[1],
                                            s.skins[2], s.skins[3], s.toggle, COxPButtonLogic::kNormal, tip, true);
        }
    }
    if (!ok) {
        showMessage(std::string("SubPanelRecConfig: ") + Translate("Die Grafik ist unvollstaendig!"),
                    Translate("Fatal error!"), MsgButtons::eOk, MsgIcon::eError);
        return false;
    }
    std::vector<PNGImage*> thumbs;
    for (int i = kFirstThumb; i < kFirstThumb + 4; ++i)
        thumbs.push_back(ImageServer().GetImage(i));
    // The slider is as high as its first thumb; 20 stands in when that picture is missing.
    const int height = thumbs[0] ? thumbs[0]->GetSize().height() : 20;
    for (int i = 0; ok && i < kRecSliderCount; ++i) {
        const SliderSpec& s = kSliderSpecs[i];
        COxPSlider& slider = m_sliders[static_cast<size_t>(i)];
        ok = slider.Create(true, this, QRect(s.x, s.y, kSliderLength, height), QString::fromLatin1(s.name),
                           kFirstSliderId + i, this, this, thumbs, 0, true);
        if (ok) {
            slider.SetRange(0, 100, false);
            slider.SetPos(0, true);
        }
    }
    if (ok) {
        // These replace the common range of 0 to 100. The bps, fps and quality sliders keep it
        // until a view brings a range of its own.
        Slider(kRecFilter).SetRange(0, 4, false);
        for (RecSlider s : {kRecContrast, kRecBrightness, kRecColor})
            Slider(s).SetRange(0, 255, false);
        Slider(kRecSharpness).SetRange(0, 400, false);
    }
    return ok;
}

void COxP03SubPanelRecConfig::RetranslateTexts()
{
    // The reset button is left out of the list because its table tip is null, which must not reach
    // Translate.
    for (Button b : {kPanelButton, kDeblock, kDering, kSharpen, kDeinterlace})
        PanelButton(b).SetToolTip(QString::fromUtf8(Translate(kButtonSpecs[b].tip)), true);
    PanelButton(kReset).SetToolTip(resetTip(), true);
}

// Applies only the fields that are set, so an empty view leaves the slider as it is. The range
// goes first because the position is meant for the new limits.
void COxP03SubPanelRecConfig::applySlider(RecSlider s, const SliderView& v)
{
    COxPSlider& slider = Slider(s);
    if (v.range)
        slider.SetRange(v.range->min, v.range->max, v.range->log);
    if (v.pos)
        slider.SetPos(*v.pos, true);
    if (v.enabled)
        slider.setEnabled(*v.enabled);
    if (v.tip)
        slider.SetToolTip(QString::fromUtf8(v.tip->c_str()));
}

// Changes the check only if a value is given, the button is a toggle and the value differs. The
// button is made normal for that, so the enabled state has to be applied afterwards or a disabled
// button would end up usable.
void COxP03SubPanelRecConfig::applyToggle(Button b, const ToggleView& v)
{
    COxPButton& button = PanelButton(b);
    if (v.on && button.IsToggle() && button.GetCheck() != *v.on) {
        button.SetState(COxPButtonLogic::kNormal, false);
        button.SetCheck(*v.on, false);
    }
    if (v.enabled)
        button.SetState(*v.enabled ? COxPButtonLogic::kNormal : COxPButtonLogic::kDisabled, false);
    button.Redraw();
}

void COxP03SubPanelRecConfig::SetPanelState()
{
    // Cleared before reading, so that the flag does not survive from an earlier split when the
    // view comes back unset.
    m_useRecordingSettings = false;
    RecConfigView v;
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        v = ReadRecConfig(m_host.GetCurrentSplitNode(), m_host.GetCurrentRecorderEntry(),
                          COptionParser::instance().hasOption("MPEGPostProcessing"));
    }
    // Without a valid view the controls stay as they were.
    if (!v.set)
        return;
    m_useRecordingSettings = v.useRecordingSettings;
    for (int i = 0; i < kRecSliderCount; ++i)
        applySlider(static_cast<RecSlider>(i), v.sliders[static_cast<size_t>(i)]);
    applyToggle(kDeblock, v.deblock);
    applyToggle(kDering, v.dering);
    applyToggle(kSharpen, v.sharpen);
    COxPButton& panel = PanelButton(kPanelButton);
    panel.SetState(COxPButtonLogic::kNormal, false);
    // The button changes its nature with the view. As a toggle it reports through switched; as a
    // plain button it reaches AdvancePanelMode in OnClicked.
    panel.SetToggle(v.panelIsToggle, false);
    if (v.panelIsToggle)
        panel.SetCheck(v.panelOn, false);
    // Disabling comes last, since the state was set to normal above.
    if (!v.panelEnabled)
        panel.SetState(COxPButtonLogic::kDisabled, false);
    panel.Redraw();
    // Only the enabled state is passed; the empty check value leaves the check alone.
    if (v.deinterlaceEnabled)
        applyToggle(kDeinterlace, {*v.deinterlaceEnabled, std::nullopt});
    raise();
}

void COxP03SubPanelRecConfig::OnSliderEvent(int ctrlId, int value, COxPSlider*)
{
    // Turns the control id back into a slider index; ids outside the row are ignored.
    const int s = ctrlId - kFirstSliderId;
    if (s < 0 || s >= kRecSliderCount)
        return;
    RecSliderState now;
    now.useRecordingSettings = m_useRecordingSettings;
    // The limits come from the sliders themselves, as earlier views may have changed their ranges.
    now.fpsMax = Slider(kRecFps).Logic().maximum();
    now.qualityMax = Slider(kRecQuality).Logic().maximum();
    std::array<SliderView, kRecSliderCount> changes;
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        changes = ApplyRecSlider(tree, m_host.GetCurrentSplitNode(), m_host.GetCurrentRecorderEntry(), s, value, now);
    }
    // The whole row is gone through because one slider's move can bring changes for others.
    // Sliders without a change have empty fields and stay untouched.
    for (int i = 0; i < kRecSliderCount; ++i)
        applySlider(static_cast<RecSlider>(i), changes[static_cast<size_t>(i)]);
}

void COxP03SubPanelRecConfig::OnSliderPressed(int ctrlId, int value, COxPSlider* slider)
{
    // The chained listener hears of the event first, before the new value reaches the tree.
    // Release and move keep the same order.
    if (m_chained)
        m_chained->OnSliderPressed(ctrlId, value, slider);
    OnSliderEvent(ctrlId, value, slider);
}

void COxP03SubPanelRecConfig::OnSliderReleased(int ctrlId, int value, COxPSlider* slider)
{
    if (m_chained)
        m_chained->OnSliderReleased(ctrlId, value, slider);
    OnSliderEvent(ctrlId, value, slider);
}

void COxP03SubPanelRecConfig::OnSliderMoved(int ctrlId, int value, COxPSlider* slider)
{
    if (m_chained)
        m_chained->OnSliderMoved(ctrlId, value, slider);
    OnSliderEvent(ctrlId, value, slider);
}

// Handles the buttons that act on a plain click. The panel button is left out while it is a
// toggle, because switched then sets its mode.
void COxP03SubPanelRecConfig::OnClicked(int, QWidget* control, const OxPMessage&)
{
    CDataTree& tree = CDataTree::instance();
    if (control == &PanelButton(kPanelButton) && !PanelButton(kPanelButton).IsToggle()) {
        oxp::ScopedLock<CDataTree> lock(tree);
        AdvancePanelMode(m_host.GetCurrentSplitNode());
    } else if (control == &PanelButton(kDeinterlace)) {
        // The surface is asked before the tree lock is taken, and the answer is passed in.
        const bool four = m_host.CurrentSurfaceConvertsOrOverlays();
        oxp::ScopedLock<CDataTree> lock(tree);
        AdvanceDeinterlace(tree, m_host.GetCurrentSplitNode(), m_host.GetCurrentRecorderEntry(), four);
    } else if (control == &PanelButton(kReset)) {
        {
            oxp::ScopedLock<CDataTree> lock(tree);
            ResetRecConfig(tree, m_host.GetCurrentSplitNode(), m_host.GetCurrentRecorderEntry());
        }
        // Called after the inner scope has ended, because SetPanelState takes the tree lock
        // itself.
        SetPanelState();
    }
}

// Common path for both toggle directions, with the tree lock held throughout. The panel button
// sets the panel mode; sharpen, deblock and dering each map to one post-processing flag.
void COxP03SubPanelRecConfig::switched(QWidget* control, bool on)
{
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    CTreeNode* split = m_host.GetCurrentSplitNode();
    if (!split)
        return;
    if (control == &PanelButton(kPanelButton)) {
        SetPanelModeOn(split, on);
        return;
    }
    int bits = 0;
    if (control == &PanelButton(kSharpen))
        bits = kPostSharpen;
    else if (control == &PanelButton(kDeblock))
        bits = kPostDeblock;
    else if (control == &PanelButton(kDering))
        bits = kPostDering;
    // No flag means the control is none of the three filters.
    if (bits == 0)
        return;
    CTreeNode* entry = m_host.GetCurrentRecorderEntry();
    const bool zentrix = intAt(split, "State") == kSplitStateZentrix;
    // In the Zentrix state a recorder entry is required; in other states the call below may get a
    // null entry.
    if (zentrix && !entry)
        return;
    SetPostFlags(tree, split, entry, bits, on);
    // The sharpness slider can be used only while the sharpen filter is on.
    if (bits == kPostSharpen)
        Slider(kRecSharpness).setEnabled(on);
}

void COxP03SubPanelRecConfig::OnSwitchedOn(int, QWidget* control, const OxPMessage&)
{
    switched(control, true);
}

void COxP03SubPanelRecConfig::OnSwitchedOff(int, QWidget* control, const OxPMessage&)
{
    switched(control, false);
}

} // namespace ox
