/*
 * Two modal choices for the backup window: the cameras of a job as a bit mask, and one entry out
 * of several at a timeline position. In both, DoModal fills the widgets from what the caller has
 * set, runs the dialog and leaves the answer in a public member that accept writes. Inputs must
 * therefore be set before DoModal and the answer read after it.
 */
#include "dialogs/backup/BackupChoiceDlgs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/DialogHost.h"
#include "ui/Translate.h"

namespace ox {

CCameraFilterDlg::CCameraFilterDlg(QWidget* parent) : QDialog(parent), m_ok(nullptr), m_cancel(nullptr)
{
    setWindowTitle(QStringLiteral("Kamerafilter"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    // Three columns, eight rows, filled row by row.
    for (int i = 0; i < kCameras; ++i) {
        auto* box = new QCheckBox(this);
        box->setMinimumWidth(120);
        // clicked comes only from the user, not from setChecked, so code that sets boxes has to
        // update the OK button itself.
        connect(box, &QCheckBox::clicked, this, [this] { updateOk(); });
        m_boxes[static_cast<size_t>(i)] = box;
        grid->addWidget(box, i / 3, i % 3);
    }
    layout->addLayout(grid);
    auto* row = new QHBoxLayout;
    auto* all = new QPushButton(QStringLiteral("Alle"), this);
    auto* none = new QPushButton(QStringLiteral("Keine"), this);
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_cancel = new QPushButton(QStringLiteral("Abbrechen"), this);
    for (QPushButton* b : {all, none, m_ok, m_cancel})
        row->addWidget(b);
    layout->addLayout(row);
    connect(all, &QPushButton::clicked, this, [this] { OnAll(); });
    connect(none, &QPushButton::clicked, this, [this] { OnNone(); });
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

int CCameraFilterDlg::DoModal()
{
    OnInitDialog();
    return exec() == QDialog::Accepted ? kDialogOk : kDialogCancel;
}

void CCameraFilterDlg::OnInitDialog()
{
    TranslateWindowTexts(this);
    // The names go in after the translation pass and so appear as the caller gave them. Bit i
    // belongs to box i: mask 9 checks boxes 0 and 3.
    for (int i = 0; i < kCameras; ++i) {
        QCheckBox* b = box(i);
        b->setChecked((static_cast<uint32_t>(mask) >> i) & 1u);
        b->setText(QString::fromStdString(names[static_cast<size_t>(i)]));
    }
    updateOk();
}

void CCameraFilterDlg::OnAll()
{
    for (QCheckBox* b : m_boxes)
        if (b->isEnabled())
            b->setChecked(true);
    m_ok->setEnabled(true);
}

void CCameraFilterDlg::OnNone()
{
    for (QCheckBox* b : m_boxes)
        if (b->isEnabled())
            b->setChecked(false);
    m_ok->setEnabled(false);
}

// An empty selection cannot be confirmed: OK needs at least one box that is both enabled and
// checked.
void CCameraFilterDlg::updateOk()
{
    bool any = false;
    for (QCheckBox* b : m_boxes)
        any = any || (b->isEnabled() && b->isChecked());
    m_ok->setEnabled(any);
}

// Builds the mask anew, so old bits from 24 upwards and those of disabled boxes drop out. With 24
// bits the value stays non-negative in an int32_t.
void CCameraFilterDlg::accept()
{
    uint32_t bits = 0;
    for (int i = 0; i < kCameras; ++i)
        if (box(i)->isEnabled() && box(i)->isChecked())
            bits |= 1u << i;
    mask = static_cast<int32_t>(bits);
    QDialog::accept();
}

void CCameraFilterDlg::reject()
{
    // A cancelled run leaves 0 and not the old mask, so callers may take the mask only after
    // kDialogOk.
    mask = 0;
    QDialog::reject();
}

CChooseEventDlg::CChooseEventDlg(QWidget* parent) : QDialog(parent), m_list(new QListWidget(this)), m_ok(nullptr)
{
    setWindowTitle(QStringLiteral("Ereignis auswaehlen"));
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(
        QStringLiteral("An der ausgewaehlten Position befinden sich mehrere Ereignisse. Bitte waehlen Sie eines aus."),
        this);
    text->setWordWrap(true);
    layout->addWidget(text);
    layout->addWidget(m_list);
    auto* buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] { accept(); });
}

int CChooseEventDlg::DoModal()
{
    OnInitDialog();
    return exec() == QDialog::Accepted ? kDialogOk : kDialogCancel;
}

void CChooseEventDlg::OnInitDialog()
{
    TranslateWindowTexts(this);
    resultId = -1;
    m_list->clear();
    if (!m_entries)
        return;
    // SetEntries keeps only a pointer, so the caller's vector must live until the items are built
    // here.
    for (const Entry& e : *m_entries) {
        auto* item = new QListWidgetItem(QString::fromStdString(e.text));
        item->setData(Qt::UserRole, e.id);
        m_list->addItem(item);
    }
}

void CChooseEventDlg::accept()
{
    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    // OK without a selected row still ends with kDialogOk but gives -1, so callers have to check
    // the id too.
    resultId = selected.isEmpty() ? -1 : selected.front()->data(Qt::UserRole).toInt();
    QDialog::accept();
}

} // namespace ox
