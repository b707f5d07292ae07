/*
 * Lists the tracks found on the drives and lets the user pick one by mouse. OnInitDialog scans
 * into m_tracks and then tells the model its row count; the model keeps no texts and asks CellText
 * for each cell. An event filter on the list's viewport hands left clicks to OnClick and
 * OnDoubleClick, which keep the row in m_clicked. That row reaches chosenRow when the dialog is
 * accepted, so a caller reads it after DoModal reports OK.
 */
#include "dialogs/recorder/ScsiDevicesDlg.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "ui/DialogHost.h"
#include "ui/Translate.h"
#include "core/data/TimeStamp.h"
#include "ui/SplitOperations.h"
#include "tracks/drives/BackupDiskAccess.h"

namespace ox {

namespace {

// The columns of the track list.
enum TrackColumn : int {
    // These values are used as indices into the header titles and the column widths, so all three
    // must keep the same order.
    kTrackColumnDevice = 0,
    kTrackColumnStart = 1,
    kTrackColumnPictures = 2,
    kTrackColumnName = 3,
    kTrackColumnCount = 4,
};

} // namespace

// Rows of the dialog's track copy; texts are asked from the dialog.
class CBackupTrackModel : public QAbstractTableModel {
public:
    // The reference is bound while the dialog is still under construction, so nothing may be asked
    // of it here.
    explicit CBackupTrackModel(const CDialogScsiDevices& dialog) : m_dialog(dialog) {}

    // The reset makes the view drop what it knew of the old rows. The count must equal the size of
    // m_tracks, so fill that vector first.
    void setRows(int rows)
    {
        beginResetModel();
        m_rows = rows;
        endResetModel();
    }
    // A table has no child rows, hence 0 below a valid parent.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : m_rows; }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : kTrackColumnCount; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid())
            return {};
        return m_dialog.CellText(index.row(), index.column());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        static const char* const kTitles[] = {"Geraet", "Startzeit", "Bilder", "Name"};
        // The upper limit 3 is the last index of kTitles and has to grow with it.
        if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section > 3)
            return {};
        return TrText(kTitles[section]);
    }

private:
    const CDialogScsiDevices& m_dialog;
    int m_rows = 0;
};

namespace {

// Passes the list's clicks to the dialog with their position.
class CClickFilter : public QObject {
public:
    // The dialog becomes the QObject parent and thereby deletes the filter.
    explicit CClickFilter(CDialogScsiDevices& dialog) : QObject(&dialog), m_dialog(dialog) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Qt sends a double click as press, release, double click, release, so OnClick has already
        // run once when OnDoubleClick is called.
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton) {
                if (event->type() == QEvent::MouseButtonDblClick)
                    m_dialog.OnDoubleClick(mouse->position().toPoint());
                else
                    m_dialog.OnClick(mouse->position().toPoint());
            }
        }
        // The event is passed on, so the table still does its own selecting and highlighting.
        return QObject::eventFilter(watched, event);
    }

private:
    CDialogScsiDevices& m_dialog;
};

} // namespace

CDialogScsiDevices::CDialogScsiDevices(ISplitOperations& splits, QWidget* parent)
    : QDialog(parent), m_splits(splits), m_model(new CBackupTrackModel(*this)), m_list(new QTableView(this)), m_ok(nullptr)
{
    setWindowTitle(QStringLiteral("SCSI-Geraete"));
    // setModel does not take ownership; the parent set here is what gets the model deleted.
    m_model->setParent(this);
    m_list->setModel(m_model);
    m_list->verticalHeader()->hide();
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setWordWrap(false);
    // Room for the four columns (600 pixels) with the frame and a scroll bar.
    m_list->setMinimumSize(630, 200);
    // A scroll area gets its mouse events on the viewport, and indexAt expects positions in that
    // same coordinate system.
    m_list->viewport()->installEventFilter(new CClickFilter(*this));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    auto* buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    // Because accept is virtual, this connection reaches the override below, which stores the
    // chosen row.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    resize(660, 300);
}

CDialogScsiDevices::~CDialogScsiDevices() = default;

int CDialogScsiDevices::DoModal()
{
    OnInitDialog();
    return exec() == QDialog::Accepted ? kDialogOk : kDialogCancel;
}

void CDialogScsiDevices::OnInitDialog()
{
    // Qt stacks override cursors, so this call needs exactly one matching restore at the end.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    CentreOver(*this, m_splits.currentSplitRect());
    TranslateWindowTexts(this);
    m_ok->setEnabled(false);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setShowGrid(true);
    static const int kWidths[kTrackColumnCount] = {80, 160, 80, 280};
    {
        // The access object lives for this block alone; afterwards the list is served from
        // m_tracks.
        CBackupDiskAccess access;
        access.ScanDrives();
        m_tracks = access.GetTrackList();
    }
    // An index from an earlier filling would point into the wrong list.
    m_clicked = -1;
    m_model->setRows(static_cast<int>(m_tracks.size()));
    for (int c = 0; c < kTrackColumnCount; ++c)
        m_list->setColumnWidth(c, kWidths[c]);
    QApplication::restoreOverrideCursor();
}

QString CDialogScsiDevices::CellText(int row, int column) const
{
    if (row < 0 || static_cast<size_t>(row) >= m_tracks.size())
        return {};
    const BackupTrackEntry& track = m_tracks[static_cast<size_t>(row)];
    switch (column) {
    case kTrackColumnDevice:
        return QString::fromStdString(track.deviceText);
    case kTrackColumnStart: {
        const CTimeStamp start(track.startTimeMs);
        return QString::fromUtf8(start.formatTime(false).c_str()) + QLatin1Char(' ') +
               QString::fromUtf8(start.formatDate(0).c_str());
    }
    case kTrackColumnPictures:
        return QString::number(track.pictureCount);
    case kTrackColumnName:
        return QString::fromStdString(track.nameUtf8());
    default:
        return {};
    }
}

void CDialogScsiDevices::OnClick(const QPoint& viewportPos)
{
    // The view has no sorting or proxy model, so the view row is also the index into m_tracks.
    const QModelIndex index = m_list->indexAt(viewportPos);
    if (!index.isValid())
        return;
    m_clicked = index.row();
    m_ok->setEnabled(true);
}

void CDialogScsiDevices::OnDoubleClick(const QPoint& viewportPos)
{
    // Selecting first brings m_clicked up to date. If no row has ever been hit it is still -1 and
    // the dialog stays open.
    OnClick(viewportPos);
    if (m_clicked >= 0)
        accept();
}

void CDialogScsiDevices::accept()
{
    // Cancelling does not come through here, so chosenRow then keeps its value.
    if (m_clicked >= 0)
        chosenRow = m_clicked;
    QDialog::accept();
}

} // namespace ox
