/*
 * Copies the items of a CRecorderTreeModel into a Qt tree and turns the selected item back into
 * names. Setup stores the options, empties the widget and calls Fill, which rebuilds the model and
 * mirrors it. The getters go the other way: Selection describes the selected widget item, and the
 * model's free functions judge it and write m_result. After a fill they rely on the text and role
 * text stored in the widget items, so changing either changes their results.
 */
#include "ui/RecorderTreeCtrl.h"

#include <QBitmap>
#include <QHeaderView>
#include <QIcon>
#include <QPixmap>

#include "core/tree/DataTree.h"

namespace {

constexpr int kImageSize = 16;
constexpr int kImageCount = 5;

// The image strip with white as the transparent colour.
QPixmap stripImage(int index)
{
    // Loaded and masked once, on the first call. A QPixmap needs the running GUI application, so
    // this cannot become a file-level constant.
    static const QPixmap strip = [] {
        QPixmap p(QStringLiteral(":/controls/bitmap425.png"));
        p.setMask(p.createMaskFromColor(Qt::white));
        return p;
    }();
    // Images lie side by side: index 3 copies the pixels from x = 48 to 63.
    return strip.copy(index * kImageSize, 0, kImageSize, kImageSize);
}

QIcon roleIcon(ox::RecorderTreeRole role)
{
    QIcon icon;
    icon.addPixmap(stripImage(ox::recorderTreeImage(role, false)), QIcon::Normal, QIcon::Off);
    icon.addPixmap(stripImage(ox::recorderTreeImage(role, true)), QIcon::Selected, QIcon::Off);
    return icon;
}

} // namespace

static_assert(kImageCount == 5);

CRecorderTreeCtrl::CRecorderTreeCtrl(QWidget* parent) : QTreeWidget(parent), m_tree(&CDataTree::instance())
{
    setHeaderHidden(true);
    setColumnCount(1);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setRootIsDecorated(true);
}

void CRecorderTreeCtrl::Setup(ox::RecorderTreeKind kind, bool remoteServerOnly, ox::IRecorderTreeFilter* filter)
{
    m_kind = kind;
    m_remoteServerOnly = remoteServerOnly;
    m_filter = filter;
    clear();
    // The flag is never reset, so a control that once showed recorders or tracks keeps its icons
    // when it is set up for cameras.
    if (kind != ox::RecorderTreeKind::eCameras && !m_hasImages) {
        m_hasImages = true;
        setIconSize(QSize(kImageSize, kImageSize));
    }
    Fill();
}

void CRecorderTreeCtrl::Fill()
{
    // m_preselected goes in by reference: a match empties it, and a path that matches nothing
    // stays for the next fill.
    m_model.Fill(*m_tree, m_kind, m_remoteServerOnly, m_filter, m_preselected);
    QTreeWidgetItem* select = nullptr;
    struct Adder {
        CRecorderTreeCtrl& ctrl;
        const ox::RecorderTreeItem* wanted;
        QTreeWidgetItem*& select;
        void add(const ox::RecorderTreeItem& from, QTreeWidgetItem* to)
        {
            to->setText(0, QString::fromStdString(from.text));
            to->setData(0, Qt::UserRole, QString::fromLatin1(ox::recorderTreeRoleText(from.role)));
            if (ctrl.m_hasImages)
                to->setIcon(0, roleIcon(from.role));
            // The match is by address, so the model must not be refilled while its items are being
            // copied.
            if (&from == wanted)
                select = to;
            for (const auto& child : from.children)
                add(*child, new QTreeWidgetItem(to));
        }
    } adder{*this, m_model.selectedItem(), select};
    for (const auto& top : m_model.topItems())
        adder.add(*top, new QTreeWidgetItem(this));
    // Waits until every item is in place, so the scroll position is worked out on the full tree.
    if (select) {
        setCurrentItem(select);
        scrollToItem(select, QAbstractItemView::PositionAtTop);
    }
}

QString CRecorderTreeCtrl::ItemRole(const QTreeWidgetItem* item)
{
    return item ? item->data(0, Qt::UserRole).toString() : QString();
}

QString CRecorderTreeCtrl::ItemPath(const QTreeWidgetItem* item)
{
    QString path;
    // Climbs from the item to the top, putting each text in front: "Cam", then "North\Cam", then
    // "Site\North\Cam".
    for (; item; item = item->parent())
        path = path.isEmpty() ? item->text(0) : item->text(0) + QLatin1Char('\\') + path;
    return path;
}

ox::RecorderTreeSelection CRecorderTreeCtrl::Selection() const
{
    ox::RecorderTreeSelection s;
    const QList<QTreeWidgetItem*> items = selectedItems();
    const QTreeWidgetItem* item = items.isEmpty() ? nullptr : items.front();
    // No selection or an unknown role text is reported as a folder, a role that all three getters
    // refuse.
    if (!item || !ox::recorderTreeRoleFromText(ItemRole(item).toStdString(), s.role)) {
        s.role = ox::RecorderTreeRole::eFolder;
        return s;
    }
    s.text = item->text(0).toStdString();
    s.parentPath = ItemPath(item->parent()).toStdString();
    s.hasChildren = item->childCount() > 0;
    s.firstTopItem = topLevelItemCount() > 0 && topLevelItem(0) == item;
    return s;
}

bool CRecorderTreeCtrl::GetSelectedRecorder()
{
    return ox::selectedRecorder(Selection(), m_kind, m_result);
}

bool CRecorderTreeCtrl::GetSelectedCamera()
{
    return ox::selectedCamera(Selection(), m_result);
}

bool CRecorderTreeCtrl::GetSelectedTrack()
{
    return ox::selectedTrack(Selection(), m_result);
}
