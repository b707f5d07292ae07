/*
 * Shows the current split's quality preset on a column of toggle buttons and writes a newly
 * pressed one back to the data tree. Refresh reads the facts under the tree lock, keeps them in
 * m_shown and redraws when they differ from the last ones or the caller forces it. A press goes
 * through SelectPreset, which hands that same m_shown to ApplyQualityPreset and then either forces
 * a refresh or posts a message to the parent widget.
 */
#include "Panel/SubPanels/OxP03SubpanelQualityRelay.h"

#include <QCoreApplication>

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

constexpr int kFirstButtonImage = 45;

} // namespace

COxP03SubpanelQualityRelay::COxP03SubpanelQualityRelay(IOxPPanelHost& host, QWidget* parent)
    : COxPPanel(parent), m_host(host)
{
}

COxP03SubpanelQualityRelay::~COxP03SubpanelQualityRelay() = default;

bool COxP03SubpanelQualityRelay::OnInit()
{
    const QImage* face = Images().GetBitmap(0);
    bool ok = true;
    // The loop ends at the first button that fails. Each button takes four consecutive images, so
    // button 2 uses 53 to 56 and sits at y = 52.
    for (int i = 0; ok && i < kQualityButtonCount; ++i) {
        std::vector<PNGImage*> images;
        for (int k = 0; k < 4; ++k)
            images.push_back(ImageServer().GetImage(kFirstButtonImage + 4 * i + k));
        const QPoint at(9, 10 + 21 * i);
        COxPButton& b = PresetButton(i);
        // The index i is also the control id, which OnSwitchedOn later passes on as the preset
        // number.
        ok = b.CreateFromImages(this, at, QStringLiteral("Quality setting %1").arg(i), i, this, images, true,
                                COxPButtonLogic::kNormal, QString(), true);
        if (ok)
            b.Images().SetBackdrop(face, at.x(), at.y());
    }
    if (!ok)
        showMessage(std::string("SubpanelQualityRelay: ") + Translate("Die Grafik ist unvollstaendig!"),
                    Translate("Fatal error!"), MsgButtons::eOk, MsgIcon::eError);
    return ok;
}

void COxP03SubpanelQualityRelay::Refresh(bool force)
{
    CTreeNode* split = m_host.GetCurrentSplitNode();
    if (!split)
        return;
    QualityFacts facts;
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        facts = ReadQualityFacts(split, m_host.GetCurrentRecorderEntry());
    }
    // m_refreshed lets the first call through even if the facts happen to equal the default
    // m_shown.
    if (!force && m_refreshed && facts.SameShown(m_shown))
        return;
    m_shown = facts;
    m_refreshed = true;
    for (int i = 0; i < kQualityButtonCount; ++i) {
        COxPButton& b = PresetButton(i);
        b.SetState(COxPButtonLogic::kNormal, false);
        // A preset of -1 matches no index, so every button ends up unchecked and is then disabled.
        b.SetCheck(i == facts.preset, false);
        if (facts.preset == -1)
            b.SetState(COxPButtonLogic::kDisabled, false);
        b.Redraw();
    }
    UpdateTexts();
}

void COxP03SubpanelQualityRelay::UpdateTexts()
{
    const auto tips = QualityTooltips(m_shown);
    for (int i = 0; i < kQualityButtonCount; ++i) {
        const QualityTip& t = tips[static_cast<size_t>(i)];
        PresetButton(i).SetToolTip(QString::fromUtf8(t.translate ? Translate(t.text.c_str()) : t.text.c_str()),
                                   true);
    }
}

void COxP03SubpanelQualityRelay::SelectPreset(int button)
{
    PresetOutcome outcome;
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        // The preset is applied against the facts last shown, not against freshly read ones.
        outcome = ApplyQualityPreset(tree, m_host.GetCurrentSplitNode(), m_host.GetCurrentRecorderEntry(), m_shown,
                                     button);
    }
    if (outcome == PresetOutcome::kRefresh) {
        Refresh(true);
        return;
    }
    if (outcome == PresetOutcome::kPlainLive)
        m_host.SetLiveQualitySelected(button);
    // postEvent takes ownership of the event and delivers it later from the event loop, after this
    // handler has returned.
    if (QWidget* parent = parentWidget())
        QCoreApplication::postEvent(parent, new CWindowMessageEvent(0, kMsgRefreshParent, 1, 0));
}

void COxP03SubpanelQualityRelay::OnSwitchedOn(int ctrlId, QWidget*, const OxPMessage&)
{
    if (ctrlId >= 0 && ctrlId < kQualityButtonCount)
        SelectPreset(ctrlId);
}

void COxP03SubpanelQualityRelay::OnSwitchedOff(int, QWidget*, const OxPMessage&)
{
    // Releasing a button chooses nothing. The refresh is forced because the facts may be
    // unchanged, and an unforced call would then return early and leave the active preset
    // unchecked.
    Refresh(true);
}

} // namespace ox
