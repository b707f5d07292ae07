/*
 * Shows one page at a time under a strip of header pictures and keeps captions, pages and enabled
 * tabs in step. The index of a tab is shared by its entry, its header picture and its bit in
 * m_mask. Clicks and mask changes go through SelectTab, which asks the current page before leaving
 * it. Pages hear OnActivate and OnDeactivate both when the tab changes and when the whole control
 * is shown or hidden. Create must succeed before the other calls have any tabs to work on.
 */
#include "Panel/Controls/OxPTabCtrl.h"

#include <QMouseEvent>
#include <QPainter>

#include "Panel/Controls/OxPButton.h"
#include "Panel/Controls/OxPPanel.h"
#include "Panel/Skin/OxPStatic.h"
#include "Panel/Skin/SkinFont.h"
#include "core/log/Trace.h"

namespace ox {

COxPTabCtrl::COxPTabCtrl(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    QWidget::hide();
}

COxPTabCtrl::~COxPTabCtrl()
{
    for (OxPTabEntry& e : m_entries)
        if (e.owned && e.page)
            delete e.page->GetWindow();
    // The captions are child widgets; deleting one removes it from its parent, so the base
    // destructor does not delete it again.
    deleteCaptions();
}

bool COxPTabCtrl::Create(QWidget* parent, COxPButton* refreshButton, int ctrlId, int x, int y,
                         BackBufferedPNGImage* pageSet, const QString& name, int threshold,
                         const std::vector<OxPTabEntry>& entries, int initialTab, bool visible)
{
    Clear();
    if (entries.empty()) {
        SetError(kBadParam, 6);
        return false;
    }
    if (initialTab < 0 || size_t(initialTab) >= entries.size()) {
        SetError(kBadParam, 7);
        return false;
    }
    m_current = initialTab;
    // Loaded in tab order, so that the tab's index also picks its header picture in paintEvent.
    std::vector<int> ids;
    for (const OxPTabEntry& e : entries)
        ids.push_back(e.headerId);
    if (!m_headers.LoadResources(ids, false)) {
        CopyFrom(m_headers);
        return false;
    }
    if (!pageSet || !pageSet->IsValidIndex(0)) {
        SetError(kBadParam, 6);
        return false;
    }
    const QSize header = m_headers.GetSize();
    const QSize page = pageSet->GetSize();
    m_ctrlId = ctrlId;
    setObjectName(name);
    if (parent != parentWidget())
        setParent(parent);
    setGeometry(x, y, header.width(), header.height() + page.height());
    // The page's shape is moved down by the header's height and joined to the header's, so the
    // widget takes the outline of both pictures.
    QRegion region = m_headers.GetRegion(0, threshold);
    region += pageSet->GetRegion(0, threshold).translated(0, header.height());
    // Qt takes an empty region as no mask, which would show the whole rectangle; one pixel outside
    // the widget leaves nothing visible instead.
    setMask(region.isEmpty() ? QRegion(-1, -1, 1, 1) : region);
    m_entries = entries;
    m_pageSet = pageSet;
    // Needs m_entries and m_current, which decides the bold caption.
    buildCaptions();
    m_refreshButton = refreshButton;
    for (OxPTabEntry& e : m_entries)
        if (e.page)
            e.page->SetPageParam(this);
    setVisible(visible);
    return true;
}

// Entries without a page, or whose window is not a COxPPanel, are passed over. After a failure the
// panels before it stay initialised, and the failing panel's error is taken over.
bool COxPTabCtrl::OnInit()
{
    Clear();
    for (OxPTabEntry& e : m_entries) {
        auto* panel = e.page ? dynamic_cast<COxPPanel*>(e.page->GetWindow()) : nullptr;
        if (panel && !panel->Init()) {
            CopyFrom(*panel);
            return false;
        }
    }
    return true;
}

// Overwrites the caption pointers, so old captions must be deleted first. The text starts in the
// enabled colour whatever m_mask holds; SetEnabledMask applies the grey.
void COxPTabCtrl::buildCaptions()
{
    for (size_t i = 0; i < m_entries.size(); ++i) {
        OxPTabEntry& e = m_entries[i];
        e.caption = new COxPStatic(this);
        e.caption->Create(QString(), kSsCenter, e.header, this, -1);
        e.caption->SetFontName(QStringLiteral("MS Sans Serif"), 0)
            .SetFontSize(9)
            .SetTextColor(ColorFromRef(m_captionRef))
            .SetText(e.name)
            .SetFontBold(int(i) == m_current)
            .SetTransparent(true);
    }
}

void COxPTabCtrl::deleteCaptions()
{
    for (OxPTabEntry& e : m_entries) {
        delete e.caption;
        e.caption = nullptr;
    }
}

void COxPTabCtrl::setCaptionBold(int index, bool bold)
{
    if (COxPStatic* c = m_entries[size_t(index)].caption)
        c->SetFontBold(bold);
}

// All refusals come before OnDeactivate, so a false result leaves the selection and the pages'
// visibility as they were. Choosing the current tab again is not a special case: its page gets
// OnDeactivate and then OnActivate.
bool COxPTabCtrl::SelectTab(int index)
{
    if (index < 0 || m_entries.empty() || size_t(index) >= m_entries.size())
        return false;
    COxPTabPage* current = m_current >= 0 ? m_entries[size_t(m_current)].page : nullptr;
    if (current && !current->CanDeactivate())
        return false;
    // The mask has 32 bits, and std::min keeps the shift within them. The initial 255 covers tabs
    // 0 to 7, so tab 8 is refused until SetEnabledMask adds its bit.
    if (!(m_mask & (1 << std::min(index, 31))) || index >= 32)
        return false;
    if (current)
        current->OnDeactivate();
    m_current = index;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (int(i) == index)
            continue;
        if (COxPTabPage* page = m_entries[i].page)
            page->GetWindow()->hide();
        setCaptionBold(int(i), false);
    }
    setCaptionBold(index, true);
    if (COxPTabPage* page = m_entries[size_t(index)].page) {
        page->GetWindow()->show();
        page->OnActivate();
    }
    update();
    if (m_refreshButton) {
        // stackUnder works between siblings only, so the button must share this control's parent.
        m_refreshButton->stackUnder(this);
        m_refreshButton->RefreshBackground();
    }
    return true;
}

bool COxPTabCtrl::IsTabEnabled(int index) const
{
    return index >= 0 && index < 32 && size_t(index) < m_entries.size() && (m_mask & (1 << index));
}

void COxPTabCtrl::SetEnabledMask(int mask)
{
    // Stored first, because IsTabEnabled and SelectTab below test the new mask.
    m_mask = mask;
    if (!IsTabEnabled(m_current)) {
        // With tab 0 current, a mask of 6 has bits 1 and 2 set and selects tab 1. The current page
        // may refuse to be left; m_current then stays on the disabled tab and the page is hidden
        // below.
        for (size_t i = 0; i < m_entries.size() && i < 32; ++i)
            if (mask & (1 << i)) {
                SelectTab(int(i));
                break;
            }
    }
    // A page whose tab is disabled is never shown: with no tab enabled the
    // control shows its headers only.
    if (m_current >= 0 && size_t(m_current) < m_entries.size())
        if (COxPTabPage* page = m_entries[size_t(m_current)].page) {
            QWidget* window = page->GetWindow();
            const bool enabled = IsTabEnabled(m_current);
            // isHidden tells whether the page itself was hidden, whatever its parents' state, so
            // this acts only when the page disagrees with the mask.
            if (window->isHidden() == enabled) {
                // While the control is not visible the pages are not told here; showEvent
                // activates the current page later.
                if (!enabled && isVisible())
                    page->OnDeactivate();
                window->setVisible(enabled);
                if (enabled && isVisible())
                    page->OnActivate();
            }
        }
    update();
    for (size_t i = 0; i < m_entries.size(); ++i) {
        COxPStatic* c = m_entries[i].caption;
        if (!c)
            continue;
        const bool enabled = i < 32 && (mask & (1 << i));
        c->show();
        c->SetTextColor(ColorFromRef(enabled ? m_captionRef : kDisabledCaptionRef));
    }
}

// Names are matched by index: surplus names are ignored, and tabs beyond the list keep theirs.
void COxPTabCtrl::SetTabNames(const std::vector<OxPTabEntry>& names)
{
    deleteCaptions();
    for (size_t i = 0; i < m_entries.size() && i < names.size(); ++i)
        m_entries[i].name = names[i].name;
    buildCaptions();
}

void COxPTabCtrl::paintEvent(QPaintEvent*)
{
    QImage canvas(size(), QImage::Format_RGB32);
    canvas.fill(Qt::black);
    m_headers.DrawOpaque(m_current, canvas, 0, 0);
    // With no page shown the page area shows the empty page background.
    if (m_pageSet && !IsTabEnabled(m_current))
        m_pageSet->DrawOpaque(0, canvas, 0, m_headers.GetSize().height());
    QPainter(this).drawImage(0, 0, canvas);
}

void COxPTabCtrl::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].header.contains(p)) {
            SelectTab(int(i));
            break;
        }
    // The base class ignores the press, so it also reaches the parent widget.
    QWidget::mousePressEvent(event);
}

void COxPTabCtrl::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Where its headers now are, for the window trace.
    QWidget* top = window();
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const QRect& h = m_entries[i].header;
        const QPoint at = mapTo(top, h.topLeft());
        Trace("Tab %s %d at %d,%d %dx%d\n", objectName().toUtf8().constData(), static_cast<int>(i), at.x(), at.y(),
              h.width(), h.height());
        Trace("Tab %s %d text \"%s\"\n", objectName().toUtf8().constData(), static_cast<int>(i),
              m_entries[i].name.toUtf8().constData());
    }
    // Activates the page that was current while the control was hidden; hideEvent is the
    // counterpart. A disabled current tab is left out of both, since its page is not shown.
    if (IsTabEnabled(m_current))
        if (COxPTabPage* page = m_entries[size_t(m_current)].page)
            page->OnActivate();
}

void COxPTabCtrl::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (IsTabEnabled(m_current))
        if (COxPTabPage* page = m_entries[size_t(m_current)].page)
            page->OnDeactivate();
}

} // namespace ox
