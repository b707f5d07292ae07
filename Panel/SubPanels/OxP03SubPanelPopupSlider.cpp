/*
 * Links one slider with the playback value it stands for, in two separate directions. User actions
 * are handed unchanged to the listener set with SetForwardListener, and nothing is written to the
 * tree here. In the other direction showEvent reads the current split and moves the slider,
 * choosing the value by the kind given to Create.
 */
#include "Panel/SubPanels/OxP03SubPanelPopupSlider.h"

#include <vector>

#include "Panel/Host/OxP03MainPanelLogic.h"
#include "Panel/Host/OxP03PanelHost.h"
#include "Panel/Skin/ImageServer.h"
#include "core/tree/DataTree.h"
#include "core/services/MessagePresenter.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeNode.h"
#include "platform/kernel/Mutex.h"
#include "core/tree/TreeValues.h"

namespace ox {

namespace {

constexpr int kRegionThreshold = 192;
// Image-server positions of the vertical thumb (20 x 29).
constexpr int kFirstThumb = 29;
constexpr int kThumbCount = 4;

} // namespace

COxP03SubPanelPopupSlider::COxP03SubPanelPopupSlider(IOxPPanelHost& host, QWidget* parent)
    : COxPPanel(parent), m_host(host)
{
}

COxP03SubPanelPopupSlider::~COxP03SubPanelPopupSlider() = default;

// The kind is stored only after the window exists. If the panel is shown during its first
// creation, showEvent still finds kind 0 and reads nothing.
bool COxP03SubPanelPopupSlider::Create(QWidget* parent, PNGImage* image, QPoint origin, const QString& name,
                                       int ctrlId, int kind, bool visible)
{
    ImageCreation c;
    c.parent = parent;
    c.image = image;
    c.blend = true;
    c.threshold = kRegionThreshold;
    c.origin = origin;
    c.name = name;
    c.ctrlId = ctrlId;
    c.visible = visible;
    if (!CreateFromImage(c))
        return false;
    m_kind = kind;
    return true;
}

bool COxP03SubPanelPopupSlider::OnInit()
{
    std::vector<PNGImage*> thumbs;
    for (int i = kFirstThumb; i < kFirstThumb + kThumbCount; ++i)
        thumbs.push_back(ImageServer().GetImage(i));
    const bool made = m_slider.Create(false, this, QRect(10, 6, 20, 109),
                                      QString::fromLatin1(kManagedName), kSliderId, this, this, thumbs, 0, true);
    if (made) {
        // A starting range only; showEvent asks the slider for its present limits when it converts
        // a delay.
        m_slider.SetRange(0, 100, false);
        m_slider.SetPos(0, true);
    } else {
        showMessage(std::string("SubPanelPopupSlider: ") + Translate("Die Grafik ist unvollstaendig!"),
                    Translate("Fatal error!"), MsgButtons::eOk, MsgIcon::eError);
    }
    return made;
}

// The three slider reports are passed on with id, value and slider unchanged, and are dropped
// while no listener is set.
void COxP03SubPanelPopupSlider::OnSliderPressed(int ctrlId, int value, COxPSlider* slider)
{
    if (m_forward)
        m_forward->OnSliderPressed(ctrlId, value, slider);
}

void COxP03SubPanelPopupSlider::OnSliderReleased(int ctrlId, int value, COxPSlider* slider)
{
    if (m_forward)
        m_forward->OnSliderReleased(ctrlId, value, slider);
}

void COxP03SubPanelPopupSlider::OnSliderMoved(int ctrlId, int value, COxPSlider* slider)
{
    if (m_forward)
        m_forward->OnSliderMoved(ctrlId, value, slider);
}

void COxP03SubPanelPopupSlider::showEvent(QShowEvent* event)
{
    COxPPanel::showEvent(event);
    // Only the two delay and two fast-play kinds have a value to read here. For volume the slider
    // keeps its position.
    if (m_kind < kPopupForward || m_kind > kPopupFastReverse)
        return;
    int value = 0;
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* split = m_host.GetCurrentSplitNode();
        if (!split)
            return;
        if (m_kind == kPopupFastForward || m_kind == kPopupFastReverse) {
            CTreeNode* f = findNodeByPath(split, "FastPlayFact");
            value = SliderValueOfFactor(doubleOf(f));
        } else {
            CTreeNode* d = findNodeByPath(split, "Delay");
            const COxPSliderLogic& range = m_slider.Logic();
            // The delay runs against the slider: it is subtracted from a base derived from the
            // range, so a longer delay gives a lower position. With a base of 100, a delay of 30
            // would give 70.
            value = DelayBase(range.minimum(), range.maximum()) - (ox::intOf(d, 0));
        }
    }
    // Done after the lock is released, and only when the position really differs.
    if (value != m_slider.GetPos())
        m_slider.SetPos(value, true);
}

} // namespace ox
