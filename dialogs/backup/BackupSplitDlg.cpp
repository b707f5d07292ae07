/*
 * Builds the form from the split's backup nodes and writes the choices back to them on OK. The
 * constructor creates the widgets, copies the stored values out under the tree lock and fills the
 * widgets afterwards. Typing and stepping both end in Limit, and accept calls it once more before
 * it reads the size, so the stored size is within range. The size lives in two nodes: the global
 * one remembers the last choice, the split's own one holds it only while splitting is on. Cancel
 * goes straight to QDialog::reject and writes nothing.
 */
#include "dialogs/backup/BackupSplitDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <algorithm>
#include <climits>

#include "ui/Translate.h"
#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeValues.h"
#include "platform/kernel/Mutex.h"

namespace {

constexpr int64_t kMegabyte = 1048576;
constexpr char kGlobalPartSize[] = "Programm/Configuration/Backup/BackupPartSize";
// Stored value of each radio button by index. accept spells out the same mapping by hand, so the
// two must change together.
const int kFormats[3] = {1, 2, 4};

// A spin box whose steps are limited like the typed value.
class CPartSizeBox : public QSpinBox {
public:
    explicit CPartSizeBox(CBackupSplitDlg* dialog) : QSpinBox(dialog), m_dialog(dialog) {}
    void stepBy(int steps) override
    {
        // The box's own range is far wider than the allowed sizes, so the step is taken first and
        // then cut back: a step down from 1 gives 0, which Limit turns into 1 again.
        QSpinBox::stepBy(steps);
        m_dialog->Limit();
    }

private:
    CBackupSplitDlg* m_dialog;
};

CTreeNode* nodeOf(CTreeNode* base, const char* path)
{
    return base ? findNodeByPath(base, path) : nullptr;
}

} // namespace

CBackupSplitDlg::CBackupSplitDlg(CTreeNode* split, QWidget* splitWindow, QWidget* parent)
    : QDialog(parent), m_splitNode(split), m_splitWindow(splitWindow)
{
    setObjectName(QStringLiteral("487"));
    setWindowTitle(QStringLiteral("Backup-Datei Unterteilung"));
    auto* grid = new QGridLayout(this);
    m_split = new QCheckBox(QStringLiteral("Teilung aktivieren"), this);
    m_split->setObjectName(QStringLiteral("1669"));
    m_size = new CPartSizeBox(this);
    m_size->setObjectName(QStringLiteral("1670"));
    m_size->setAccessibleName(QStringLiteral("Spin1"));
    // Any signed number may be typed; Limit brings it into range.
    m_size->setRange(INT_MIN + 1, INT_MAX);
    m_disconnect = new QCheckBox(QStringLiteral("Nach vollendetem Backup trennen."), this);
    m_disconnect->setObjectName(QStringLiteral("1770"));
    const char* names[3] = {"Wlt", "jpg", "bmp"};
    for (int k = 0; k < 3; ++k) {
        m_format[k] = new QRadioButton(QString::fromLatin1(names[k]), this);
        m_format[k]->setObjectName(QString::number(1800 + k));
    }
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("1"));
    ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("2"));
    grid->addWidget(m_split, 0, 0, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Groesse (MB)"), this), 1, 0);
    grid->addWidget(m_size, 1, 1);
    grid->addWidget(m_disconnect, 2, 0, 1, 2);
    auto* formats = new QHBoxLayout;
    for (QRadioButton* b : m_format)
        formats->addWidget(b);
    grid->addLayout(formats, 3, 0, 1, 2);
    grid->addWidget(buttons, 4, 0, 1, 2);
    connect(buttons, &QDialogButtonBox::accepted, this, &CBackupSplitDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_size, &QSpinBox::editingFinished, this, &CBackupSplitDlg::Limit);

    int64_t global = 0;
    int64_t own = 0;
    int disconnect = 0, format = 1;
    bool noFormat = false;
    {
        CDataTree& tree = CDataTree::instance();
        // Held only while the values are copied into locals; the widgets are filled after this
        // block. A node that is not found leaves its default, such as format 1.
        oxp::ScopedLock<CDataTree> lock(tree);
        if (CTreeNode* n = nodeOf(tree.root(), kGlobalPartSize))
            global = ox::int64Of(n);
        if (CTreeNode* n = nodeOf(split, "Backup/BackupPartSize"))
            own = ox::int64Of(n);
        if (CTreeNode* n = nodeOf(split, "Backup/bDisconnect"))
            disconnect = ox::intOf(n);
        if (CTreeNode* n = nodeOf(split, "Backup/iFormat"))
            format = ox::intOf(n);
        CTreeNode* mpeg = nodeOf(split, "Connection/isMPEG");
        CTreeNode* h264 = nodeOf(split, "Connection/isH264");
        noFormat = ox::intOf(mpeg) != 0 || ox::intOf(h264) != 0;
    }
    // The size shown comes from the global node, in whole megabytes: 1572864 bytes show as 1. The
    // split's own size only decides whether the check box is set.
    const int64_t megabytes = global / kMegabyte;
    m_size->setValue(static_cast<int>(std::clamp<int64_t>(megabytes, INT_MIN + 1, INT_MAX)));
    m_split->setChecked(own != 0);
    m_disconnect->setChecked(disconnect != 0);
    for (int k = 0; k < 3; ++k) {
        m_format[k]->setChecked(format == kFormats[k]);
        // Hidden buttons keep their checked state, so accept still writes back a loaded format of
        // 1, 2 or 4 unchanged.
        m_format[k]->setVisible(!noFormat);
    }
    ox::TranslateWindowTexts(this);
}

void CBackupSplitDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (m_splitWindow) {
        const QPoint centre = m_splitWindow->mapToGlobal(m_splitWindow->rect().center());
        // Needs the dialog's final size, hence on show and not in the constructor.
        move(centre - QPoint(width() / 2, height() / 2));
    }
}

void CBackupSplitDlg::Limit()
{
    // The typed text counts, also before the box took it over.
    bool ok = false;
    const qlonglong typed = m_size->text().trimmed().toLongLong(&ok);
    // Text that cannot be read as a number falls back to the box's value. Zero and negatives then
    // become 1, and 100000000 becomes 99999999.
    qlonglong v = ok ? typed : m_size->value();
    if (v <= 0)
        v = kMinMegabytes;
    else if (v > kMaxMegabytes)
        v = kMaxMegabytes;
    m_size->setValue(static_cast<int>(v));
}

void CBackupSplitDlg::accept()
{
    Limit();
    // Widened before multiplying, since 99999999 MB is 104857598951424 bytes, far beyond an int.
    const int64_t bytes = static_cast<int64_t>(m_size->value()) * kMegabyte;
    const bool split = m_split->isChecked();
    const int format = m_format[0]->isChecked() ? 1 : m_format[1]->isChecked() ? 2 : 4;
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        // The global size is written even with splitting off, so the next dialog offers it again,
        // while the split's own node then gets 0. With 700 MB and splitting on, both get
        // 734003200.
        if (CTreeNode* n = nodeOf(tree.root(), kGlobalPartSize))
            n->setInt64Notify(bytes);
        if (CTreeNode* n = nodeOf(m_splitNode, "Backup/bDisconnect"))
            n->setInt(m_disconnect->isChecked() ? 1 : 0);
        if (CTreeNode* n = nodeOf(m_splitNode, "Backup/iFormat"))
            n->setInt(format);
        if (CTreeNode* n = nodeOf(m_splitNode, "Backup/BackupPartSize"))
            n->setInt64Notify(split ? bytes : 0);
    }
    QDialog::accept();
}
