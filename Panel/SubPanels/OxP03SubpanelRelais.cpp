/*
 * Mirrors the relays of the current recorder entry on five buttons and passes presses to the host.
 * Changes in the relay list arrive as kMsgTreeChanged on the handle registered in OnInit, and
 * event() answers them by rereading the list without touching the observer. The observer follows
 * the panel's visibility: showEvent attaches it, hideEvent and the destructor detach it, each
 * under the tree lock. OnInit has to run before the first attach, because it gives the observer
 * its target.
 */
#include "Panel/SubPanels/OxP03SubpanelRelais.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "Panel/Host/OxP03PanelHost.h"
#include "core/tree/TreeValues.h"
#include "Panel/Skin/ImageServer.h"
#include "core/tree/DataTree.h"
#include "core/services/MessagePresenter.h"
#include "core/text/TranslationTable.h"
#include "platform/kernel/Mutex.h"
#include "windowing/QtWindowPoster.h"

namespace ox {

namespace {

constexpr int kFirstServerImage = 49;
constexpr int kButtonX = 9;
constexpr int kFirstButtonY = 10;
constexpr int kButtonStep = 21;
constexpr char kRightRelay[] = "Recht - Relais abfragen";

} // namespace

COxP03SubpanelRelais::COxP03SubpanelRelais(IOxPPanelHost& host, QWidget* parent) : COxPPanel(parent), m_host(host) {}

// Detaches first, so that the tree keeps no pointer to m_observer, a member that is about to be
// destroyed. The window handle goes after that, if there is one and the poster still exists.
COxP03SubpanelRelais::~COxP03SubpanelRelais()
{
    {
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        detach();
    }
    if (m_handle)
        if (CQtWindowPoster* poster = CQtWindowPoster::instance())
            poster->unregisterWindow(m_handle);
}

bool COxP03SubpanelRelais::OnInit()
{
    bool ok = true;
    for (int i = 0; i < kRelayCount; ++i) {
        std::vector<PNGImage*> images;
        // Four consecutive images per button: the third relay (i = 2) takes 57 to 60.
        for (int k = 0; k < 4; ++k)
            images.push_back(ImageServer().GetImage(kFirstServerImage + 4 * i + k));
        const QPoint at(kButtonX, kFirstButtonY + kButtonStep * i);
        char name[16];
        std::snprintf(name, sizeof name, "Relais %d", i + 1);
        COxPButton& button = m_buttons[static_cast<size_t>(i)];
        const bool made = images[0] && button.CreateFromImages(this, at, QString::fromLatin1(name), i, this, images,
                                                                true, COxPButtonLogic::kNormal, QString(), true);
        if (made)
            button.Images().SetBackdrop(Images().GetBitmap(0), at.x(), at.y());
        // A failed button does not end the loop; the others are still built, and one failure is
        // enough to make the result false.
        ok = ok && made;
    }
    if (CQtWindowPoster* poster = CQtWindowPoster::instance())
        m_handle = poster->registerWindow(this);
    m_observer.setTarget(m_handle, kMsgTreeChanged, 0, 0);
    if (!ok)
        showMessage(std::string("SubpanelRelais: ") + Translate("Die Grafik ist unvollstaendig!"),
                    Translate("Fatal error!"), MsgButtons::eOk, MsgIcon::eError);
    return ok;
}

void COxP03SubpanelRelais::detach()
{
    // The flag makes repeated calls harmless, so callers can detach without asking whether
    // anything is attached.
    if (m_observing)
        CDataTree::instance().removeInterface(&m_observer);
    m_observing = false;
}

void COxP03SubpanelRelais::attachTo(CTreeNode* entry)
{
    CTreeNode* list = nodeAt(entry, "RelaisList");
    // Without a list or with isRelais at 0 nothing is attached and m_observing stays as detach()
    // left it. Callers therefore detach first; this method does not check for an earlier
    // attachment.
    if (!list || intAt(entry, "isRelais") == 0)
        return;
    CDataTree::instance().attachObserver(list, &m_observer, true, nullptr, "COxP03TabPanel_SimpleSearch::OnShow");
    m_observing = true;
}

void COxP03SubpanelRelais::SetPanelState(bool attach)
{
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    CTreeNode* entry = m_host.GetCurrentRecorderEntry();
    // Without a recorder entry the buttons keep what they last showed.
    if (!entry)
        return;
    int n = 0;
    if (intAt(entry, "isRelais") != 0) {
        CTreeNode* list = nodeAt(entry, "RelaisList");
        // Relays beyond the fifth are not shown. With eight children n is 5; with two it is 2 and
        // the last three buttons are disabled below.
        n = list ? std::min(list->childCount(), kRelayCount) : 0;
        for (int i = 0; i < n; ++i) {
            CTreeNode* item = list->childAt(i);
            COxPButton& button = m_buttons[static_cast<size_t>(i)];
            // The inverse flag flips the meaning: OnOff 1 with IsInverse 1 shows as off, OnOff 0
            // with IsInverse 1 as on.
            const bool on = (intAt(item, "OnOff") != 0) != (intAt(item, "IsInverse") != 0);
            button.SetCheck(on, true);
            QString name = QString::fromUtf8(textAt(item, "Name").c_str());
            // An unnamed relay gets a numbered name counted from 1, so index 2 gives number 3.
            if (name.isEmpty())
                name = QString::fromUtf8(Translate("Relais %d")).replace(QLatin1String("%d"), QString::number(i + 1));
            button.SetToolTip(name, true);
            button.SetState(intAt(item, "Function") == kManualFunction ? COxPButtonLogic::kNormal
                                                                       : COxPButtonLogic::kDisabled,
                            true);
        }
    }
    // With isRelais at 0, n is still 0 and all five buttons are disabled here. Their check marks
    // and tooltips are not reset.
    for (int i = n; i < kRelayCount; ++i)
        m_buttons[static_cast<size_t>(i)].SetState(COxPButtonLogic::kDisabled, true);
    if (attach && isVisible()) {
        detach();
        attachTo(entry);
    }
}

void COxP03SubpanelRelais::toggled(int ctrlId)
{
    // Both switch directions end here because the host toggles the relay by its zero-based index
    // instead of setting a given state.
    if (m_host.HasRight(kRightRelay)) {
        m_host.ToggleRelay(ctrlId);
        return;
    }
    // Nothing was switched: the button shows the relay as it is.
    SetPanelState(false);
}

void COxP03SubpanelRelais::OnSwitchedOn(int ctrlId, QWidget*, const OxPMessage&)
{
    toggled(ctrlId);
}

void COxP03SubpanelRelais::OnSwitchedOff(int ctrlId, QWidget*, const OxPMessage&)
{
    toggled(ctrlId);
}

bool COxP03SubpanelRelais::event(QEvent* event)
{
    // The type test has to come first: it is what makes the cast to CWindowMessageEvent valid.
    if (event->type() == CWindowMessageEvent::eventType() &&
        static_cast<CWindowMessageEvent*>(event)->message() == kMsgTreeChanged) {
        SetPanelState(false);
        return true;
    }
    return COxPPanel::event(event);
}

void COxP03SubpanelRelais::showEvent(QShowEvent* event)
{
    COxPPanel::showEvent(event);
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    if (!m_host.GetCurrentSplitNode())
        return;
    if (CTreeNode* entry = m_host.GetCurrentRecorderEntry()) {
        detach();
        attachTo(entry);
    }
}

void COxP03SubpanelRelais::hideEvent(QHideEvent* event)
{
    COxPPanel::hideEvent(event);
    oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
    detach();
}

} // namespace ox
