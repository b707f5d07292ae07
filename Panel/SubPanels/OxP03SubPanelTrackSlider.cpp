/*
 * Keeps a playback position slider and the data tree in step, in both directions. Slider reports
 * pass through the forward listener, if one is set, and then OnSliderEvent, which may turn them
 * into a new position and a jump command for the current split. UpdateSlider goes the other way
 * and uses the split's state to show, hide or move the slider. The two share m_lastKind, so that
 * an update doesn't pull the thumb away while the user holds it.
 */
#include "Panel/SubPanels/OxP03SubPanelTrackSlider.h"

#include <algorithm>
#include <vector>

#include "Panel/Host/OxP03PanelHost.h"
#include "ui/SplitOperationMode.h"
#include "core/tree/SplitState.h"
#include "core/tree/TreeValues.h"
#include "Panel/Skin/ImageServer.h"
#include "core/tree/DataTree.h"
#include "core/services/MessagePresenter.h"
#include "core/text/TranslationTable.h"
#include "platform/kernel/Mutex.h"
#include "protocol/SplitCommands.h"

namespace ox {

namespace {

constexpr int kFirstThumb = 33;
constexpr int kEchoForward = 6;
constexpr int kZentrixTrackPosVersion = 6;

// A missing node is skipped. The caller holds the tree lock and flushes after its last write.
void writeNotified(CTreeNode* split, const char* path, int value)
{
    if (CTreeNode* n = nodeAt(split, path)) {
        n->setInt(value);
        n->notifyChanged();
    }
}

} // namespace

COxP03SubPanelTrackSlider::COxP03SubPanelTrackSlider(IOxPPanelHost& host, QWidget* parent)
    : COxPPanel(parent), m_host(host)
{
}

COxP03SubPanelTrackSlider::~COxP03SubPanelTrackSlider() = default;

bool COxP03SubPanelTrackSlider::OnInit()
{
    std::vector<PNGImage*> thumbs;
    for (int i = kFirstThumb; i < kFirstThumb + 4; ++i)
        thumbs.push_back(ImageServer().GetImage(i));
    // Without the first thumb image no slider is created and OnInit fails; the other three images
    // aren't checked here.
    const bool ok = thumbs[0] && m_slider.Create(true, this, QRect(0, 0, width(), height()),
                                                 QStringLiteral("Slider Test"), kSliderId, this, this, thumbs, 0, true);
    if (ok) {
        m_slider.SetRange(0, 100, false);
        m_slider.SetPos(42, true);
        m_slider.wheelReportKind = 0;
        m_slider.valueTip = true;
        m_slider.SetWheelEnabled(false);
    }
    m_lastKind = kReleased;
    if (!ok)
        showMessage(std::string("SubPanelTrackSlider: ") + Translate("Die Grafik ist unvollstaendig!"),
                    Translate("Fatal error!"), MsgButtons::eOk, MsgIcon::eError);
    return ok;
}

void COxP03SubPanelTrackSlider::showPosition(int value, int maximum)
{
    // Positions count from 0 but the tip counts from 1: value 0 with maximum 99 reads "1 / 100".
    m_slider.SetToolTip(QStringLiteral("%1 / %2").arg(value + 1).arg(maximum + 1));
}

void COxP03SubPanelTrackSlider::OnSliderEvent(int value, int kind)
{
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    CTreeNode* split = m_host.GetCurrentSplitNode();
    if (!split)
        return;
    if (intAt(split, "Connection/isMPEG") != 0) {
        // This return and the one below leave m_lastKind as it was, so a refused press doesn't
        // stop UpdateSlider from moving the thumb.
        if (intAt(split, "CommandEcho") == kEchoForward)
            return;
        const int local = intAt(split, "LocalTrackFlags");
        // Bit 0 without bit 1 refuses a jump, except to position 0: flags 1 with value 50 put the
        // thumb back to TrackPos, flags 3 let the jump through.
        if (value != 0 && (local & 1) && !(local & 2)) {
            m_slider.SetPos(intAt(split, "TrackInfo/TrackPos"), true);
            return;
        }
    }
    const bool dragShow = intAt(tree.root(), "Programm/Configuration/Misc/SliderDragShow") != 0;
    // A press writes nothing. A move writes only with SliderDragShow on; otherwise the target goes
    // out once, on release.
    if (kind == kReleased || (kind == kMoved && dragShow)) {
        showPosition(value, m_slider.Logic().maximum());
        if (intAt(split, "State") == kSplitStateZentrix && intAt(split, "Zentrix/Version") < kZentrixTrackPosVersion) {
            if (CTreeNode* n = nodeAt(split, "Zentrix/SetTrackPicPos"))
                n->setInt(value);
        } else {
            // The position is in place before the command is announced, so whoever reacts to the
            // command finds the new target.
            writeNotified(split, "TrackInfo/TrackPos", value);
            writeNotified(split, "Command", moxial::eCmdGoToPosition14);
            writeNotified(split, "CommandFlag", kind == kMoved ? kDragFlag : 0);
        }
        tree.flushChanges();
    }
    m_lastKind = kind;
}

void COxP03SubPanelTrackSlider::UpdateSlider(bool active)
{
    if (!active) {
        hide();
        return;
    }
    int mode = 0, state = 0, pos = 0, maximum = 0, backup = 0;
    bool dragShow = false;
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* split = m_host.GetCurrentSplitNode();
        if (!split)
            return;
        mode = intAt(split, "Mode");
        state = intAt(split, "State");
        pos = intAt(split, "TrackInfo/TrackPos");
        maximum = intAt(split, "TrackInfo/TrackMaxPos");
        backup = intAt(split, "Backup/DoBackup");
        dragShow = intAt(tree.root(), "Programm/Configuration/Misc/SliderDragShow") != 0;
    }
    const int opMode = m_host.CurrentSplitOperationMode();
    const bool shown = mode == kSplitModePlayback && state != 0 && opMode != kModePictureProcessing &&
                       !(opMode == kModeBackup && backup > 0) && !m_host.HasMultipleSelected();
    if (!shown) {
        if (!isHidden())
            hide();
        return;
    }
    if (isHidden())
        show();
    raise();
    // A maximum of 0 keeps the old range, and the clamp below then holds pos inside it.
    if (maximum != 0)
        m_slider.SetRange(0, maximum, false);
    if (pos == m_slider.GetPos())
        return;
    pos = std::clamp(pos, m_slider.Logic().minimum(), m_slider.Logic().maximum());
    // After a press the thumb belongs to the user. During a drag it follows the track only with
    // SliderDragShow on, when the moves are sent as jumps.
    if (m_lastKind == kPressed || (m_lastKind == kMoved && !dragShow))
        return;
    m_slider.SetPos(pos, true);
    showPosition(pos, maximum);
}

void COxP03SubPanelTrackSlider::OnSliderPressed(int ctrlId, int value, COxPSlider* slider)
{
    if (m_forward)
        m_forward->OnSliderPressed(ctrlId, value, slider);
    OnSliderEvent(value, kPressed);
}

void COxP03SubPanelTrackSlider::OnSliderReleased(int ctrlId, int value, COxPSlider* slider)
{
    if (m_forward)
        m_forward->OnSliderReleased(ctrlId, value, slider);
    OnSliderEvent(value, kReleased);
}

void COxP03SubPanelTrackSlider::OnSliderMoved(int ctrlId, int value, COxPSlider* slider)
{
    if (m_forward)
        m_forward->OnSliderMoved(ctrlId, value, slider);
    OnSliderEvent(value, kMoved);
}

} // namespace ox
