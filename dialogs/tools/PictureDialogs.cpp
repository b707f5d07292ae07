/*
 * Three Qt dialogs whose callers set them up and read them back through members and small methods.
 * The region dialog keeps its matching mode in a plain member: a click on a mode button writes it,
 * and refresh() copies it back to the buttons. Its delete buttons follow the region selector,
 * through a callback and through an event filter on mouse presses. The list window is a two-column
 * table changed by row number, and the import dialog turns a "|"-separated filter into Qt's name
 * filters.
 */
#include "dialogs/tools/PictureDialogs.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/Translate.h"
#include "ui/RegionSelector.h"

namespace ox {

// ---- CDialogPictureRegion

CDialogPictureRegion::CDialogPictureRegion(QWidget* parent)
    : QDialog(parent), m_selector(new CRegionSelector(this)),
      m_delete(new QPushButton(QStringLiteral("Loeschen"), this)),
      m_deleteAll(new QPushButton(QStringLiteral("Alle loeschen"), this))
{
    setWindowTitle(QStringLiteral("Bildbereich"));
    auto* layout = new QVBoxLayout(this);
    m_selector->setMinimumSize(352, 288);
    layout->addWidget(m_selector, 1);
    auto* row = new QHBoxLayout;
    auto* modes = new QGroupBox(QStringLiteral("Modus"), this);
    auto* modeColumn = new QVBoxLayout(modes);
    static const char* const kModes[] = {"ein Objekt Schnittmenge", "ein Objekt vollstaendig",
                                         "alle Objekte Schnittmenge"};
    // The buttons share one parent, so Qt makes them exclusive. The loop index is also the value
    // of mode, so the order of kModes has to match the meaning of mode.
    for (int i = 0; i < 3; ++i) {
        m_modes[i] = new QRadioButton(QString::fromLatin1(kModes[i]), modes);
        modeColumn->addWidget(m_modes[i]);
        connect(m_modes[i], &QRadioButton::clicked, this, [this] { OnModeChange(); });
    }
    row->addWidget(modes);
    auto* deleting = new QVBoxLayout;
    deleting->addWidget(m_delete);
    deleting->addWidget(m_deleteAll);
    deleting->addStretch();
    row->addLayout(deleting);
    layout->addLayout(row);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_delete, &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(m_deleteAll, &QPushButton::clicked, this, [this] { OnDeleteAll(); });
    // The callback captures this and is held by the selector, which is why the destructor clears
    // it.
    m_selector->onSelection = [this](int) { updateButtons(); };
    m_selector->installEventFilter(this);
    TranslateWindowTexts(this);
    updateButtons();
}

// The selector is a child widget and is deleted only by the QWidget base destructor, after this
// class's part is gone. Clearing the callback and the filter first keeps a late selection change
// from reaching a half-destroyed dialog.
CDialogPictureRegion::~CDialogPictureRegion()
{
    m_selector->onSelection = nullptr;
    m_selector->removeEventFilter(this);
}

bool CDialogPictureRegion::eventFilter(QObject* watched, QEvent* event)
{
    // The buttons follow once the selector has handled the press.
    if (watched == m_selector && event->type() == QEvent::MouseButtonPress)
        QTimer::singleShot(0, this, [this] { updateButtons(); });
    // The filter only watches: the event goes on to the base class, so the selector still gets its
    // press.
    return QDialog::eventFilter(watched, event);
}

int CDialogPictureRegion::DoModal()
{
    // Shows a mode the caller set after construction.
    refresh();
    return exec() == QDialog::Accepted ? kDialogOk : kDialogCancel;
}

// After a deletion nothing counts as selected, so "delete" goes off at once, while "delete all"
// stays usable as long as a rectangle is left.
void CDialogPictureRegion::OnDelete()
{
    m_selector->deleteSelected();
    m_delete->setEnabled(false);
    if (m_selector->rectangles().empty())
        m_deleteAll->setEnabled(false);
    refresh();
}

void CDialogPictureRegion::OnDeleteAll()
{
    m_selector->deleteAll();
    m_delete->setEnabled(false);
    m_deleteAll->setEnabled(false);
    refresh();
}

// Connected to clicked, which setChecked() does not emit, so the refresh() at the end cannot call
// back into this method. The mode changes at the click, not at OK.
void CDialogPictureRegion::OnModeChange()
{
    for (int i = 0; i < 3; ++i)
        if (m_modes[i]->isChecked())
            mode = i;
    refresh();
}

void CDialogPictureRegion::updateButtons()
{
    const bool selected = m_selector->selectedIndex() >= 0;
    m_delete->setEnabled(selected);
    m_deleteAll->setEnabled(selected);
    refresh();
}

void CDialogPictureRegion::refresh()
{
    // A mode outside 0 to 2 leaves the buttons as they are and keeps the array access in range.
    if (mode >= 0 && mode < 3)
        m_modes[mode]->setChecked(true);
}

// ---- CListViewDialog

CListViewDialog::CListViewDialog(QWidget* parent) : QDialog(parent), m_list(new QTreeWidget(this))
{
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_list);
    m_list->setColumnCount(2);
    m_list->setHeaderHidden(true);
    m_list->setRootIsDecorated(false);
    m_list->setWordWrap(false);
    m_list->setColumnWidth(0, 100);
    m_list->setColumnWidth(1, 240);
    QPalette palette = m_list->palette();
    palette.setColor(QPalette::Base, QColor(kBackground));
    palette.setColor(QPalette::AlternateBase, QColor(kBackground));
    m_list->setPalette(palette);
    // Both column widths plus 8 pixels, 348 in all.
    resize(100 + 240 + 8, 160);
}

void CListViewDialog::insertRow(int row, const std::string& first, const std::string& second)
{
    auto* item = new QTreeWidgetItem({QString::fromStdString(first), QString::fromStdString(second)});
    // The row is clamped to the valid insert positions: with 3 rows, row 10 appends at 3 and row
    // -1 inserts at 0. The list takes ownership of the item.
    m_list->insertTopLevelItem(std::clamp(row, 0, m_list->topLevelItemCount()), item);
}

void CListViewDialog::setRow(int row, const std::string& first, const std::string& second)
{
    // topLevelItem() gives null for a row that does not exist, so such a call changes nothing.
    if (QTreeWidgetItem* item = m_list->topLevelItem(row)) {
        item->setText(0, QString::fromStdString(first));
        item->setText(1, QString::fromStdString(second));
    }
}

int CListViewDialog::rowCount() const
{
    return m_list->topLevelItemCount();
}

void CListViewDialog::deleteRowsFrom(int row)
{
    // Rows go from the end, so the remaining indexes stay valid: with 5 rows and row 2, rows 4, 3
    // and 2 go. A negative row empties the list. A taken item belongs to the caller, hence the
    // delete.
    while (m_list->topLevelItemCount() > std::max(row, 0))
        delete m_list->takeTopLevelItem(m_list->topLevelItemCount() - 1);
}

void CListViewDialog::setColumnWidths(int first, int second)
{
    m_list->setColumnWidth(0, first);
    m_list->setColumnWidth(1, second);
}

void CListViewDialog::setTitle(const std::string& title)
{
    setWindowTitle(QString::fromStdString(title));
}

void CListViewDialog::centreOver(int x, int y, int width, int height)
{
    // Centre on centre: for x 100, width 800 and a window 348 wide, the left edge is 100 + 400 -
    // 174 = 326. The parameters hide width() and height(), so this-> is needed.
    move(x + width / 2 - this->width() / 2, y + height / 2 - this->height() / 2);
    show();
}

// ---- CImportFileDialog

CImportFileDialog::CImportFileDialog(bool open, const std::string& defaultExtension, const std::string& fileName,
                                     const std::string& filter, QWidget* parent)
    : QFileDialog(parent)
{
    // Set before the other properties, because Qt wants this option chosen before they are
    // changed.
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    setFileMode(open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    if (!defaultExtension.empty())
        setDefaultSuffix(QString::fromStdString(defaultExtension));
    if (!fileName.empty())
        selectFile(QString::fromStdString(fileName));
    const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
    QStringList filters;
    // Name and patterns come in pairs: "Bilder|*.jpg;*.bmp||" gives one filter, "Bilder (*.jpg
    // *.bmp)", since Qt separates patterns by blanks. The closing bars yield an empty name, which
    // is skipped, and i + 1 guards against a name without patterns.
    for (int i = 0; i + 1 < parts.size(); i += 2)
        if (!parts[i].isEmpty())
            filters << parts[i] + QStringLiteral(" (") + QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' ')) +
                           QLatin1Char(')');
    if (!filters.isEmpty())
        setNameFilters(filters);
    setLabelText(QFileDialog::Accept, TrText("Importieren"));
}

std::string CImportFileDialog::chosenFile() const
{
    // Gives the first selected file, or an empty string when there is none.
    const QStringList files = selectedFiles();
    return files.isEmpty() ? std::string() : files.front().toStdString();
}

} // namespace ox
