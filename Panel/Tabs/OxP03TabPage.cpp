/*
 * Works out which tabs of the track and connect tab controls the split's state and the user's
 * rights allow, and builds such tab controls with their pages and picture buttons. The mask
 * functions give one bit per tab, and FirstTabOfMask turns a mask into a tab index. CreatePageTabs
 * loads the skins, creates the control and then its pages, and initialises them last, when their
 * windows exist. A page reaches its tab control and main panel through pointers that are null
 * until set, so the page helpers test them first.
 */
#include "Panel/Tabs/OxP03TabPage.h"

#include <QMouseEvent>

#include <cstdio>
#include <vector>

#include "Panel/Host/OxP03PanelHost.h"
#include "Panel/Host/OxP03PanelState.h"
#include "Panel/Controls/OxPButton.h"
#include "Panel/Skin/ImageServer.h"
#include "ui/MainPanel.h"
#include "core/services/MessagePresenter.h"
#include "core/text/TranslationTable.h"

namespace ox {

namespace {

constexpr int kThreshold = 224;
constexpr int kPageId = 1000;

QString tr8(const char* german)
{
    return QString::fromUtf8(Translate(german));
}

} // namespace

// With f.multi set, the recorder bit stays clear whatever the rights are. State 1 goes by a right,
// state 3 by the zentrixFlags alone, and other states offer no recorder tracks. One of the three
// local rights is enough for bit 1: state 1 with the recorder right and one local right, but
// without the SCSI right, gives 1 | 2 = 3.
int TrackTabMask(const PanelFacts& f, IOxPPanelHost& host)
{
    bool recorderTracks = false;
    if (!f.multi) {
        if (f.state == 1)
            recorderTracks = host.HasRight("Recht - Rekorderspur oeffnen");
        else if (f.state == 3)
            recorderTracks = (f.zentrixFlags & kZxOldOrNoMpeg) && !(f.zentrixFlags & kZxSlave);
    }
    const bool localTracks = host.HasRight("Recht - Shootspur oeffnen") ||
                             host.HasRight("Recht - Mitschnittspur oeffnen") ||
                             host.HasRight("Recht - Spur von Festplatte oeffnen");
    const bool scsi = host.HasRight("Recht - SCSI-Geraet oeffnen");
    return (recorderTracks ? 1 : 0) | (localTracks ? 2 : 0) | (scsi ? 4 : 0);
}

int ConnectTabMask(const PanelFacts& f, IOxPPanelHost& host)
{
    const bool recorders =
        host.HasRight("Recht - Zu Rekorder verbinden") || host.HasRight("Recht - Zentrix Verbindung zulassen");
    const bool presets = host.HasRight("Recht - Voreinstellung laden");
    // Unlike the other two tabs, tours also depend on the split: f.multi takes them away even when
    // the right is there.
    const bool tours = host.HasRight("Recht - Virtuellen Rundgang starten") && !f.multi;
    return (recorders ? 1 : 0) | (presets ? 2 : 0) | (tours ? 4 : 0);
}

// The lowest set bit wins, so mask 6 gives tab 1. An empty mask also gives 0, so a caller must
// test the mask itself to tell "no tab" from "tab 0".
int FirstTabOfMask(int mask)
{
    for (int tab = 0; tab < 3; ++tab)
        if (mask & (1 << tab))
            return tab;
    return 0;
}

void COxP03TabPage::refreshMainPanel()
{
    if (m_mainPanel)
        m_mainPanel->RefreshIfPending(true);
}

// The page finds its index by comparing page pointers in the control's entries. A page that has a
// tab control but is missing from its entries counts as disabled.
bool COxP03TabPage::ownTabEnabled() const
{
    if (!m_tabCtrl)
        return true;
    const std::vector<OxPTabEntry>& entries = m_tabCtrl->Entries();
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].page == this)
            return m_tabCtrl->IsTabEnabled(static_cast<int>(i));
    return false;
}

void COxP03TabPage::mouseMoveEvent(QMouseEvent* event)
{
    COxPPanel::mouseMoveEvent(event);
    if (QWidget* target = focusTarget())
        target->setFocus();
}

bool CreatePageTabs(COxPTabCtrl& tab, BackBufferedPNGImage& pageSet, QWidget* parent, COxPButton* owner,
                    int ctrlId, QPoint at, const QString& windowName, const std::vector<TabPageSpec>& pages,
                    int firstHeaderSkin, int backgroundSkin)
{
    BackBufferedPNGImage header;
    if (pages.empty() || !header.LoadResources({firstHeaderSkin}, false) ||
        !pageSet.LoadResources({backgroundSkin}, false))
        return false;
    const QSize size = header.GetSize();
    const int w = size.width(), h = size.height();
    const int n = static_cast<int>(pages.size());
    std::vector<OxPTabEntry> entries;
    for (size_t i = 0; i < pages.size(); ++i) {
        OxPTabEntry e;
        e.name = tr8(pages[i].name);
        e.headerId = firstHeaderSkin + static_cast<int>(i);
        // With a header 300 wide and three pages, the rectangles start at 0, 100 and 200 and are
        // 92 wide, which leaves a gap of 8. The division is defined because an empty page list was
        // refused above.
        e.header = QRect(static_cast<int>(i) * (w / n), 3, w / n - 8, h - 6);
        e.page = pages[i].page;
        entries.push_back(e);
    }
    if (!tab.Create(parent, owner, ctrlId, at.x(), at.y(), &pageSet, windowName, kThreshold, entries, 0, true))
        return false;
    tab.raise();
    const int top = tab.Headers().GetSize().height();
    for (const TabPageSpec& p : pages)
        if (!p.page->CreateFromSet(&tab, &pageSet, false, kThreshold, QPoint(0, top),
                                   QString::fromLatin1(p.windowName), kPageId, nullptr, true))
            return false;
    tab.SelectTab(0);
    if (owner)
        tab.stackUnder(owner);
    // Runs after every page window has been created. The control is hidden even when this fails,
    // and the caller gets the result.
    const bool ok = tab.OnInit();
    tab.hide();
    return ok;
}

void ReportTabInitFailure(const char* place, const char* file, int line)
{
    char text[256];
    std::snprintf(text, sizeof text,
                  Translate("Ort: %s\nDatei: %s\nZeile: %d\n\nMindestens ein Reiter konnte nicht angelegt werden"), place,
                  file, line);
    showMessage(text, Translate("Fehler"), MsgButtons::eOk, MsgIcon::eError);
}

void RetranslateTabNames(COxPTabCtrl& tab, const std::vector<const char*>& names)
{
    std::vector<OxPTabEntry> entries = tab.Entries();
    for (size_t i = 0; i < entries.size() && i < names.size(); ++i)
        entries[i].name = tr8(names[i]);
    tab.SetTabNames(entries);
}

// The comparison comes first so that a button which is already enabled keeps its present state
// instead of being put back to kNormal.
void EnableButton(COxPButton& button, bool enabled)
{
    if (IsButtonEnabled(button) != enabled)
        button.SetState(enabled ? COxPButtonLogic::kNormal : COxPButtonLogic::kDisabled, true);
}

bool IsButtonEnabled(const COxPButton& button)
{
    return button.GetState() != COxPButtonLogic::kDisabled;
}

bool CreateImageButton(COxPButton& button, QWidget* parent, QPoint at, int ctrlId, COxPControlListener* owner,
                       BackBufferedPNGImage& set, int firstImage, bool toggle, const char* tooltip)
{
    std::vector<PNGImage*> images;
    for (int k = 0; k < 4; ++k)
        images.push_back(set.GetImage(firstImage + k));
    const QString tip = tooltip ? tr8(tooltip) : QString();
    if (!button.CreateFromImages(parent, at, QString(), ctrlId, owner, images, toggle, COxPButtonLogic::kNormal, tip,
                                 true))
        return false;
    // Only a parent that is a COxPPanel with a first picture supplies a backdrop. It is passed
    // with the button's position, so a button that is moved later would need it set again.
    if (auto* panel = dynamic_cast<COxPPanel*>(parent))
        if (const QImage* face = panel->Images().GetBitmap(0))
            button.Images().SetBackdrop(face, at.x(), at.y());
    return true;
}

bool CreateServerButton(COxPButton& button, QWidget* parent, QPoint at, int ctrlId, COxPControlListener* owner,
                        int firstImage, bool toggle, const char* tooltip)
{
    return CreateImageButton(button, parent, at, ctrlId, owner, ImageServer(), firstImage, toggle, tooltip);
}

bool LoadSearchPageImages(BackBufferedPNGImage& images)
{
    // The order matters: buttons take four pictures in a row by index, so 0, 4 and 8 each begin
    // one button's group.
    return images.LoadResources({761, 760, 763, 762, 737, 736, 739, 738, 741, 740, 743, 742}, true);
}

} // namespace ox
