/*
 * Shows backup results as a read-only table in which the last record of the source comes first.
 * OnInitDialog gives the model a row count, and the view then asks the model for cells, which the
 * model passes on to the dialog's CellText. That method reads the source's current vector, so the
 * row count is the one thing the model stores and the one thing that can go stale. CellText
 * notices such a mismatch and queues a model reset to correct it. DoModal runs OnInitDialog before
 * it opens the window; until then the model has no rows.
 */
#include "dialogs/backup/BackupResultDlg.h"

#include <QAbstractTableModel>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "ui/DialogHost.h"
#include "ui/Translate.h"
#include "core/tree/AutoBackupJob.h"
#include "core/tree/DataTree.h"
#include "core/data/TimeStamp.h"
#include "platform/kernel/Mutex.h"

namespace ox {

namespace {

// The columns of the result list.
enum ResultColumn : int {
    kResultFile = 0,
    kResultRecorder = 1,
    kResultTrack = 2,
    kResultStart = 3,
    kResultEnd = 4,
    kResultSize = 5,
    kResultCode = 6,
};
// Derived from the last enumerator (6 + 1 = 7), so a column added after kResultCode must take over
// its place here. The title and width tables are indexed by the same numbers and have to keep the
// enum's order.
constexpr int kColumns = kResultCode + 1;
const char* const kTitles[kColumns] = {"Dateiname", "Rekorder", "Spur", "Startzeit", "Endzeit", "Dateigroesse",
                                       "Ergebnis"};
constexpr int kWidths[kColumns] = {100, 100, 80, 120, 120, 80, 100};

QString timeText(int64_t ms)
{
    const CTimeStamp stamp(ms);
    return QString::asprintf("%s   %s", stamp.formatTime(false).c_str(), stamp.formatDate(0).c_str());
}

} // namespace

// The first division already yields KB, so 512 bytes become 0.5 KB. 1572864 bytes give 1536 KB,
// which exceeds 1024 and becomes 1.5 MB.
BackupSizeText ScaleBackupSize(int64_t bytes)
{
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
    BackupSizeText text;
    text.value = static_cast<double>(bytes) / 1024.0;
    size_t unit = 0;
    // The comparison is strict: exactly 1048576 bytes stay 1024 KB. The unit test stops at TB, so
    // larger values just grow there and the index stays inside kUnits. Zero and negative sizes
    // skip the loop and remain in KB.
    while (text.value > 1024.0 && unit + 1 < std::size(kUnits)) {
        text.value /= 1024.0;
        ++unit;
    }
    text.unit = kUnits[unit];
    return text;
}

// The rows follow the source's record count whenever a cell is asked for.
class CBackupResultModel : public QAbstractTableModel {
public:
    explicit CBackupResultModel(const CBackupResultDlg& dialog) : m_dialog(dialog) {}

    void setRows(int rows)
    {
        // The count has to change between the begin and end calls, so that attached views discard
        // what they knew about the old rows and ask again.
        beginResetModel();
        m_rows = rows;
        endResetModel();
    }
    // A valid parent means a child level, which a flat table answers with zero.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : m_rows; }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : kColumns; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid())
            return {};
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
        if (role != Qt::DisplayRole)
            return {};
        return m_dialog.CellText(index.row(), index.column());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= kColumns)
            return {};
        return TrText(kTitles[section]);
    }

private:
    const CBackupResultDlg& m_dialog;
    int m_rows = 0;
};

CBackupResultDlg::CBackupResultDlg(const IBackupResultSource& source, QWidget* parent)
    : QDialog(parent), m_source(source), m_model(new CBackupResultModel(*this)), m_list(new QTableView(this)),
      m_close(nullptr)
{
    setWindowTitle(QStringLiteral("Protokoll"));
    // The model is created without a parent; from here on the dialog owns and deletes it.
    m_model->setParent(this);
    m_list->setModel(m_model);
    m_list->verticalHeader()->hide();
    m_list->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setWordWrap(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    auto* buttons = new QDialogButtonBox(this);
    m_close = buttons->addButton(QStringLiteral("Schliessen"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    resize(760, 320);
}

CBackupResultDlg::~CBackupResultDlg() = default;

int CBackupResultDlg::DoModal()
{
    OnInitDialog();
    exec();
    // The result of exec is dropped: the window only displays, and its one button rejects.
    return kDialogCancel;
}

void CBackupResultDlg::OnInitDialog()
{
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setShowGrid(true);
    m_model->setRows(static_cast<int>(m_source.resultRecords().size()));
    for (int c = 0; c < kColumns; ++c)
        m_list->setColumnWidth(c, kWidths[c]);
    TranslateWindowTexts(this);
}

QString CBackupResultDlg::CellText(int row, int column) const
{
    const auto& records = m_source.resultRecords();
    const int count = static_cast<int>(records.size());
    if (m_model->rowCount() != count) {
        // The records changed under the list: take the new count on the next
        // turn of the event loop (not while the view asks for data).
        QMetaObject::invokeMethod(m_model, [model = m_model, this] {
            // Reads the size again when the call runs, so changes made since queueing are
            // included. With the model as context object, Qt drops the call if the model is
            // deleted first.
            model->setRows(static_cast<int>(m_source.resultRecords().size()));
        }, Qt::QueuedConnection);
    }
    // Turns the order round: with 5 records, row 0 reads index 4 and row 4 reads index 0. If the
    // list still holds a sixth row, its index is -1 and the cell stays empty.
    const int index = count - 1 - row;
    if (row < 0 || index < 0 || index >= count)
        return {};
    const BackupResultRecord& record = records[static_cast<size_t>(index)];
    oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
    switch (column) {
    case kResultFile:
        return QString::fromStdString(record.filename);
    case kResultRecorder:
        return QString::fromStdString(record.recorder);
    case kResultTrack:
        return QString::fromStdString(record.trackText);
    case kResultStart:
        return timeText(record.startTimeMs);
    case kResultEnd:
        return timeText(record.endTimeMs);
    case kResultSize: {
        const BackupSizeText size = ScaleBackupSize(record.trackSize);
        return QString::asprintf("    %.3lf  %s", size.value, size.unit);
    }
    case kResultCode:
        return QString::fromUtf8(autobackup::ResultCodeText(record.resultCode));
    default:
        return {};
    }
}

} // namespace ox
