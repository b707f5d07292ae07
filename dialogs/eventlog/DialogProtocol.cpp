/*
 * Shows a snapshot of the event log in a table, narrows it by kind, user and period, and prints,
 * exports or deletes it. A changed control updates m_filter, then filter() rebuilds m_rows and
 * resets the model. Table, printing and export all address lines by shown position, which
 * CProtocolModel::row turns into a snapshot row. They call readLine for that row first and then
 * take the fields from m_file, so the fields must be used before another line is read.
 * OnInitDialog has to open the snapshot before the dialog is shown, and the destructor closes it.
 */
#include "dialogs/eventlog/DialogProtocol.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPrinter>
#include <QPushButton>
#include <QStringList>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "ui/DialogHost.h"
#include "ui/Translate.h"
#include "core/tree/DataTree.h"
#include "core/services/MessagePresenter.h"
#include "core/eventlog/ProtocolFile.h"
#include "core/files/AtomicFile.h"
#include "core/security/Security.h"
#include "core/data/TimeStamp.h"
#include "core/log/Trace.h"
#include "core/text/TranslationTable.h"
#include "platform/kernel/Mutex.h"
#include "windowing/FileChooser.h"
#include "ui/DateFormat.h"

namespace ox {

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

constexpr int kColumnCount = 5;
// Minimum widths in pixels; the constructor widens a column when the font, the header or the icon
// needs more.
constexpr int kColumnWidths[kColumnCount] = {30, 70, 60, 80, 345};
// These are translation keys: headerData passes them through TrText.
const char* const kColumnHeaders[kColumnCount] = {"Art", "Datum", "Uhrzeit", "Benutzer", "Meldung"};
// Printed cell widths in thousandths of the page: kind, date, time, user, message.
constexpr int kPrintCellPermille[kColumnCount] = {40, 80, 80, 200, 600};

// Our three kind icons: information, warning, error.
QPixmap kindIcon(ProtocolIcon icon)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Both arrays are indexed directly by the icon's value, so their order must follow the enum
    // and the value must lie between 0 and 2.
    static const QColor colours[] = {QColor(30, 90, 200), QColor(230, 170, 0), QColor(200, 30, 30)};
    static const char* const marks[] = {"i", "!", "x"};
    p.setBrush(colours[icon]);
    p.setPen(Qt::NoPen);
    if (icon == kIconWarning)
        p.drawPolygon(QPolygon({QPoint(8, 1), QPoint(15, 15), QPoint(1, 15)}));
    else
        p.drawEllipse(1, 1, 14, 14);
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setPixelSize(10);
    font.setBold(true);
    p.setFont(font);
    // The rectangle starts two pixels down, which puts the mark slightly below the middle, where
    // the triangle is wider.
    p.drawText(QRect(0, 2, 16, 14), Qt::AlignCenter, QString::fromLatin1(marks[icon]));
    return pixmap;
}

QDateTime fromSeconds(int64_t seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds);
}

int64_t nowSeconds()
{
    return static_cast<int64_t>(std::time(nullptr));
}

void errorBox(const char* text)
{
    showMessage(Translate(text), Translate("Fehler"), MsgButtons::eOk, MsgIcon::eError);
}

// Adapts a QPrinter to the page sink. One painter stays active from begin to end and is handed out
// again for every page, so a caller must undo its own painter settings. The printer is held by
// reference and must outlive the sink.
class CPrinterSink : public IPageSink {
public:
    explicit CPrinterSink(QPrinter& printer) : m_printer(printer) {}
    bool begin(const QString& documentName) override
    {
        // The name has to be set before the painter begins, because that starts the print job.
        m_printer.setDocName(documentName);
        return m_painter.begin(&m_printer);
    }
    QPainter* nextPage() override
    {
        // The painter already stands on the first page after begin, so a new page is requested
        // from the second call on; otherwise the document would open with a blank sheet.
        if (m_pages++ > 0)
            m_printer.newPage();
        return &m_painter;
    }
    QSize pageSize() const override { return m_printer.pageLayout().paintRectPixels(m_printer.resolution()).size(); }
    void end() override { m_painter.end(); }

private:
    QPrinter& m_printer;
    QPainter m_painter;
    int m_pages = 0;
};

} // namespace

// The list's rows on demand: the model reads a row when the view asks.
class CProtocolModel : public QAbstractTableModel {
public:
    // Keeps references to the dialog's filter flag and row list, not copies. A change there takes
    // effect at once, but the view learns of it through reset(), so every change must be followed
    // by one.
    CProtocolModel(CProtocolFile& file, const bool& filtered, const std::vector<int32_t>& rows)
        : m_file(file), m_filtered(filtered), m_rows(rows)
    {
        for (int i = 0; i < 3; ++i)
            m_icons[i] = kindIcon(static_cast<ProtocolIcon>(i));
    }
    int shownCount() const
    {
        // An empty row list has two meanings: with the flag set nothing matched and nothing is
        // shown; with the flag clear no filter applies and the whole snapshot is shown.
        return m_filtered ? static_cast<int>(m_rows.size()) : m_file.lineCount();
    }
    // The position must be below shownCount(), as it is not checked here. With a filter and m_rows
    // = {0, 4, 9}, position 1 gives snapshot row 4; without one it gives row 1.
    int32_t row(int position) const { return m_filtered ? m_rows[static_cast<size_t>(position)] : position; }
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : shownCount(); }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : kColumnCount; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // The line is read again for every cell and role the view asks for, so no row is cached
        // here. A line that cannot be read gives empty cells.
        if (!index.isValid() || index.row() >= shownCount() || !m_file.readLine(row(index.row())))
            return {};
        // The kind column has an icon and no text. KindIcon's result indexes m_icons and must
        // therefore be 0, 1 or 2.
        if (index.column() == 0)
            return role == Qt::DecorationRole ? QVariant(m_icons[KindIcon(m_file.level())]) : QVariant();
        if (role != Qt::DisplayRole)
            return {};
        if (index.column() == 1)
            return QString::fromStdString(LogDateShown(m_file.date()));
        // Column 1 has returned above with the date in its display form, so the first entry merely
        // keeps the offset right: column 4 takes fields[3], the message.
        const std::string* fields[] = {&m_file.date(), &m_file.time(), &m_file.user(), &m_file.message()};
        return QString::fromUtf8(fields[index.column() - 1]->c_str());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumnCount)
            return {};
        return TrText(kColumnHeaders[section]);
    }
    void reset()
    {
        // An empty reset is enough, because the data lies outside the model; the view drops its
        // selection and asks for the row count again.
        beginResetModel();
        endResetModel();
    }

private:
    CProtocolFile& m_file;
    const bool& m_filtered;
    const std::vector<int32_t>& m_rows;
    QPixmap m_icons[3];
};

void PrintProtocolPages(IPageSink& sink, const std::vector<ProtocolPage>& pages,
                        const std::function<std::vector<QString>(int32_t shownRow)>& cells)
{
    const int width = sink.pageSize().width();
    // One line more than the rows, for the header. With 80 rows, a height of 8150 gives 8150 / 81
    // = 100 pixels a line and leaves 50 blank at the bottom.
    const int lineHeight = sink.pageSize().height() / (kRowsPerPage + 1);
    char today[128];
    {
        CTimeStamp now;
        now.setNow();
        // The translated text serves as the format string, so every translation must keep exactly
        // one %s. The page text below likewise needs its two %d, page number first.
        std::snprintf(today, sizeof today, Translate("Oxlen Protokoll vom %s"), now.formatDate(0).c_str());
    }
    for (const ProtocolPage& page : pages) {
        QPainter* p = sink.nextPage();
        QFont font = p->font();
        font.setFamily(QStringLiteral("DejaVu Sans"));
        // The letters take nine tenths of the line, 90 of 100 pixels. The lower limit of 1 matters
        // for tiny pages, since Qt does not accept a pixel size of 0.
        font.setPixelSize(std::max(1, static_cast<int>(0.9 * lineHeight)));
        font.setWeight(QFont::Normal);
        // The sink may hand out the same painter for the next page, so font, pen and brush are put
        // back at the end of this one.
        p->save();
        p->setFont(font);
        p->setPen(Qt::black);
        p->setBrush(Qt::NoBrush);
        QRect line(0, 0, width, lineHeight);
        p->drawRect(line);
        const QRect header = line.adjusted(2, 0, -2, 0);
        char pageText[64];
        std::snprintf(pageText, sizeof pageText, Translate("Seite %d von %d"), page.number, page.count);
        p->drawText(header, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, QString::fromUtf8(today));
        p->drawText(header, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, QString::fromUtf8(pageText));
        // endRow is exclusive. The line rectangle moves down before each row is drawn, because the
        // header occupies the first line.
        for (int32_t r = page.firstRow; r < page.endRow; ++r) {
            line.translate(0, lineHeight);
            p->drawRect(line);
            const std::vector<QString> texts = cells(r);
            int left = 0;
            for (int c = 0; c < kColumnCount; ++c) {
                // Multiplied in 64 bits and before dividing, so that neither overflow nor early
                // rounding spoils the width. A page 4000 pixels wide gives 160, 320, 320, 800 and
                // 2400, which puts the message at 1600. Rounding down can leave a few pixels over
                // at the right.
                const int cellWidth = static_cast<int>(static_cast<int64_t>(width) * kPrintCellPermille[c] / 1000);
                const QRect cell(left, line.top(), cellWidth, lineHeight);
                // The message cell gets no frame of its own; the row's rectangle already closes it
                // at the page edge, whatever rounding left over.
                if (c < kColumnCount - 1)
                    p->drawRect(cell);
                const Qt::Alignment align = (c < 3 ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter;
                // A row that could not be read comes back with no texts. It is drawn as empty
                // cells, so the rows after it keep their places.
                if (static_cast<size_t>(c) < texts.size())
                    p->drawText(cell.adjusted(2, 0, -2, 0), align | Qt::TextSingleLine, texts[static_cast<size_t>(c)]);
                left += cellWidth;
            }
        }
        p->restore();
    }
    sink.end();
}

// The log file is held by reference and must outlive the dialog. The model is bound to m_filtered
// and m_rows, which are declared before m_model and so are destroyed after it.
CDialogProtocol::CDialogProtocol(CProtocolFile& file, QWidget* parent)
    : QDialog(parent), m_file(file), m_model(std::make_unique<CProtocolModel>(file, m_filtered, m_rows))
{
    setWindowTitle(QStringLiteral("Protokoll"));
    m_list = new QTableView(this);
    m_list->setObjectName(QStringLiteral("list"));
    // The view does not take ownership of the model. It must be set before the widths are worked
    // out below, because the header's size hints come from the model's header texts.
    m_list->setModel(m_model.get());
    m_list->setShowGrid(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->verticalHeader()->hide();
    m_list->verticalHeader()->setDefaultSectionSize(18);
    m_list->setIconSize(QSize(16, 16));
    // Wide enough for the header and the widest usual text in this font.
    const QFontMetrics cells(m_list->font());
    // Space on both sides of a cell's text: a focus margin of 2 gives 2 * (2 + 1) + 2 = 8 pixels.
    const int cellMargin = 2 * (m_list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_list) + 1) + 2;
    const QStringList samples[kColumnCount] = {{},
                                               {QStringLiteral("00.00.0000"), QStringLiteral("00 00 0000")},
                                               {QStringLiteral("00:00:00")},
                                               {QStringLiteral("Administrator")},
                                               {}};
    int total = 0;
    for (int c = 0; c < kColumnCount; ++c) {
        // The largest demand wins. If the date sample measures 68 pixels and the margin is 8, the
        // date column becomes 76 wide instead of its minimum of 70.
        int width = std::max(kColumnWidths[c], m_list->horizontalHeader()->sectionSizeHint(c));
        if (c == 0)
            width = std::max(width, m_list->iconSize().width() + cellMargin);
        for (const QString& text : samples[c])
            width = std::max(width, cells.horizontalAdvance(text) + cellMargin);
        m_list->setColumnWidth(c, width);
        total += width;
    }
    // The minimum widths add up to 585, so 640 applies until wider columns push the total plus 4
    // beyond it.
    m_list->setMinimumSize(std::max(640, total + 4), 300);

    auto button = [this](const char* text, const char* name) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        b->setObjectName(QString::fromLatin1(name));
        // Push buttons in a QDialog are auto-default, so Enter in a picker or in the user box
        // could otherwise press one of them, such as the delete button.
        b->setAutoDefault(false);
        return b;
    };
    m_delete = button("Loeschen", "delete");
    m_print = button("Drucken", "print");
    m_export = button("Exportieren", "export");
    QPushButton* close = button("Schliessen", "close");

    auto check = [this](const char* text, const char* name) {
        auto* b = new QCheckBox(QString::fromUtf8(text), this);
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    m_info = check("Info", "info");
    m_warning = check("Warnung", "warning");
    m_error = check("Fehler", "error");
    m_active = check("Aktiv", "active");
    auto picker = [this](const QString& format, const char* name) {
        auto* e = new QDateTimeEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        e->setDisplayFormat(format);
        // Formats with a day part get the calendar popup; the time format has none.
        e->setCalendarPopup(format.contains(QLatin1Char('d')));
        return e;
    };
    m_startDate = picker(DatePickerFormat(), "startDate");
    m_startTime = picker(QStringLiteral("HH:mm:ss"), "startTime");
    m_endDate = picker(DatePickerFormat(), "endDate");
    m_endTime = picker(QStringLiteral("HH:mm:ss"), "endTime");
    m_user = new QComboBox(this);
    m_user->setObjectName(QStringLiteral("user"));

    auto* kinds = new QGroupBox(QStringLiteral("Art der Meldung"), this);
    auto* kindsLayout = new QVBoxLayout(kinds);
    kindsLayout->addWidget(m_info);
    kindsLayout->addWidget(m_warning);
    kindsLayout->addWidget(m_error);
    auto* period = new QGroupBox(QStringLiteral("Zeitraum"), this);
    auto* periodLayout = new QGridLayout(period);
    periodLayout->addWidget(m_active, 0, 0, 1, 3);
    periodLayout->addWidget(new QLabel(QStringLiteral("Startzeitpunkt:"), period), 1, 0);
    periodLayout->addWidget(m_startDate, 1, 1);
    periodLayout->addWidget(m_startTime, 1, 2);
    periodLayout->addWidget(new QLabel(QStringLiteral("Endzeitpunkt"), period), 2, 0);
    periodLayout->addWidget(m_endDate, 2, 1);
    periodLayout->addWidget(m_endTime, 2, 2);
    auto* users = new QGroupBox(QStringLiteral("Benutzer"), this);
    auto* usersLayout = new QHBoxLayout(users);
    usersLayout->addWidget(new QLabel(QStringLiteral("Name:"), users));
    usersLayout->addWidget(m_user, 1);

    auto* filters = new QHBoxLayout;
    filters->addWidget(kinds);
    filters->addWidget(period);
    filters->addWidget(users);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_delete);
    buttons->addWidget(m_print);
    buttons->addWidget(m_export);
    buttons->addStretch(1);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list, 1);
    layout->addLayout(filters);
    layout->addLayout(buttons);

    connect(m_delete, &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(m_print, &QPushButton::clicked, this, [this] { OnPrint(); });
    connect(m_export, &QPushButton::clicked, this, [this] { OnExport(); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    for (QCheckBox* box : {m_info, m_warning, m_error})
        connect(box, &QCheckBox::toggled, this, [this] {
            // Loading the controls ticks the boxes as well. Without this check every load would
            // start a filter run from half-loaded boxes.
            if (m_loading)
                return;
            saveKinds();
            filter();
        });
    connect(m_active, &QCheckBox::toggled, this, [this] { activeChanged(); });
    connect(m_user, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) {
        if (m_loading)
            return;
        // Entry 0 stands for all users and is stored as an empty name, as is index -1 of an
        // emptied box.
        m_filter.user = index >= 1 ? m_user->itemText(index).toStdString() : std::string();
        filter();
    });
    // Both pickers of a pair hold the full date and time and differ in what they display. The one
    // that changed therefore supplies the whole moment: with 10:15 loaded, choosing another day in
    // the date picker keeps 10:15.
    for (QDateTimeEdit* e : {m_startDate, m_startTime})
        connect(e, &QDateTimeEdit::dateTimeChanged, this, [this, e] { periodStartChanged(e); });
    for (QDateTimeEdit* e : {m_endDate, m_endTime})
        connect(e, &QDateTimeEdit::dateTimeChanged, this, [this, e] { periodEndChanged(e); });
}

CDialogProtocol::~CDialogProtocol()
{
    m_file.closeSnapshot();
}

bool CDialogProtocol::OnInitDialog()
{
    TranslateWindowTexts(this);
    if (!m_file.openSnapshot()) {
        // The file's own error text, when there is one, is shown with the message; an empty one
        // leads to the disk space message.
        if (!m_file.snapshotError().empty())
            showMessage(std::string(Translate("Das Protokoll kann weder gelesen noch geschrieben werden, Ereignisse "
                                              "werden nicht gespeichert:")) +
                            "\n" + m_file.snapshotError(),
                        Translate("Fehler"), MsgButtons::eOk, MsgIcon::eError);
        else
            errorBox("Fehler beim Oeffnen des Protokolls, es steht nicht mehr genug Festplattenplatz zu Verfuegung!");
        return false;
    }
    CSecurity& security = CSecurity::instance();
    // The rights are read once per opening and hide the buttons; a right changed meanwhile shows
    // at the next OnInitDialog.
    m_delete->setVisible(security.hasRight("Recht - Protokoll loeschen"));
    m_print->setVisible(security.hasRight("Recht - Protokoll drucken"));
    m_export->setVisible(security.hasRight("Recht - Protokoll exportieren"));
    m_filter = ProtocolFilter();
    m_oldest.reset();
    // The snapshot runs from newest to oldest, so its last line gives the earliest time. With an
    // empty log or an unreadable line m_oldest stays unset.
    if (m_file.lineCount() > 0 && m_file.readLine(m_file.lineCount() - 1))
        m_oldest = LogLineTime(m_file.date(), m_file.time());
    // One clock reading serves both ends, so they start out equal even if a second passes in
    // between.
    const int64_t opened = nowSeconds();
    m_filter.periodStart = opened;
    m_filter.periodEnd = opened;
    // Adding the first entry to an empty combo box selects it and emits a change. Unguarded, that
    // would run a filter before the controls are loaded.
    m_loading = true;
    m_user->clear();
    m_user->addItem(TrText("<Alle>"), 0);
    {
        CDataTree& tree = CDataTree::instance();
        TreeLock lock(tree);
        // Without a tree root or user list the box offers just the entry for all users.
        CTreeNode* list = tree.root() ? findNodeByPath(tree.root(), "Programm/Security/UserList") : nullptr;
        for (int i = 0; list && i < list->childCount(); ++i)
            m_user->addItem(QString::fromUtf8(list->childAt(i)->name().c_str()), i + 1);
    }
    m_user->setCurrentIndex(0);
    m_loading = false;
    loadControls();
    // No filter runs here, so a newly created dialog starts with the whole snapshot.
    refreshList();
    return true;
}

int CDialogProtocol::DoModal()
{
    if (!OnInitDialog())
        return kDialogCancel;
    return exec() == QDialog::Accepted ? kDialogOk : kDialogCancel;
}

std::vector<int32_t> CDialogProtocol::shownRows() const
{
    std::vector<int32_t> rows;
    for (int i = 0; i < m_model->shownCount(); ++i)
        rows.push_back(m_model->row(i));
    return rows;
}

// Writes m_filter into the controls. Setting a picker emits dateTimeChanged, whose handler filters
// and calls this method again; m_loading breaks that loop. The flag is a plain bool cleared at the
// end, so a caller that still needs it set must not call this in between.
void CDialogProtocol::loadControls()
{
    m_loading = true;
    m_info->setChecked(m_filter.info);
    m_warning->setChecked(m_filter.warning);
    m_error->setChecked(m_filter.error);
    m_active->setChecked(m_filter.periodActive);
    for (QDateTimeEdit* e : {m_startDate, m_startTime}) {
        e->setDateTime(fromSeconds(m_filter.periodStart));
        e->setEnabled(m_filter.periodActive);
    }
    for (QDateTimeEdit* e : {m_endDate, m_endTime}) {
        e->setDateTime(fromSeconds(m_filter.periodEnd));
        e->setEnabled(m_filter.periodActive);
    }
    m_loading = false;
}

void CDialogProtocol::saveKinds()
{
    m_filter.info = m_info->isChecked();
    m_filter.warning = m_warning->isChecked();
    m_filter.error = m_error->isChecked();
}

void CDialogProtocol::refreshList()
{
    m_model->reset();
}

void CDialogProtocol::filter()
{
    // From here on the table shows m_rows, even if the filter lets every line through. OnDelete is
    // what clears the flag again.
    m_filtered = true;
    m_rows = FilterRows(m_file, m_filter);
    refreshList();
}

void CDialogProtocol::periodStartChanged(QDateTimeEdit* picker)
{
    if (m_loading)
        return;
    // The rule function may store another moment than the one picked, with m_oldest as its
    // reference. Loading the controls afterwards shows the stored value and also brings the other
    // picker of the pair to the same moment; otherwise its next change would bring back the old
    // date or time.
    SetPeriodStart(m_filter, picker->dateTime().toSecsSinceEpoch(), m_oldest);
    filter();
    loadControls();
}

void CDialogProtocol::periodEndChanged(QDateTimeEdit* picker)
{
    if (m_loading)
        return;
    // The clock is read anew at every change, so the reference moves on while the dialog stays
    // open.
    SetPeriodEnd(m_filter, picker->dateTime().toSecsSinceEpoch(), nowSeconds());
    filter();
    loadControls();
}

void CDialogProtocol::activeChanged()
{
    if (m_loading)
        return;
    m_filter.periodActive = m_active->isChecked();
    filter();
    // Needed for the pickers' enabled state, which follows periodActive.
    loadControls();
}

void CDialogProtocol::OnDelete()
{
    if (showMessage(Translate("Wollen Sie das Protokoll wirklich loeschen?"), Translate("Loeschen"), MsgButtons::eYesNo,
                    MsgIcon::eQuestion)
        != MsgAnswer::eYes)
        return;
    // The snapshot is closed before the log is deleted and opened again afterwards. The row
    // numbers belong to the old snapshot, so flag and list are cleared before the model is reset;
    // a kept m_rows of {3, 7} would point at lines that are gone.
    m_file.closeSnapshot();
    m_file.deleteLog();
    m_file.openSnapshot();
    m_filtered = false;
    m_rows.clear();
    refreshList();
}

void CDialogProtocol::OnPrint()
{
    // Counts the rows as filtered, so printing covers what the table shows.
    const int32_t shown = m_model->shownCount();
    if (shown == 0) {
        errorBox("Sie haben keine Protokolleintraege selektiert.");
        return;
    }
    const int pages = ProtocolPageCount(shown);
    QPrinter printer;
    // The page count has to be known before the print dialog opens, since it sets the range
    // offered there.
    printer.setFromTo(1, pages);
    if (dialogHost().printSetup(printer) != kDialogOk)
        return;
    int first = 1;
    int last = pages;
    // Qt reports page 0 when no range was set; in that case, and for any other choice than a page
    // range, all pages are printed.
    if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
        first = printer.fromPage();
        last = printer.toPage();
    }
    // Declared after the printer, so the sink and its painter are destroyed first. A factory that
    // returns null ends in the same message as a failed begin.
    std::unique_ptr<IPageSink> sink = pageSinkFactory ? pageSinkFactory(printer) : std::make_unique<CPrinterSink>(printer);
    if (!sink || !sink->begin(TrText("Oxlen Druckauftrag"))) {
        errorBox("Fehler beim Oeffnen des Druckertreibers!");
        return;
    }
    PrintProtocolPages(*sink, PlanProtocolPages(shown, first, last), [this](int32_t shownRow) {
        std::vector<QString> texts;
        // Goes through the model's row mapping, so the printout follows the filter. An unreadable
        // line returns no texts and prints as an empty row.
        if (!m_file.readLine(m_model->row(shownRow)))
            return texts;
        const std::string date = LogDateShown(m_file.date());
        // Must keep the column order of the table. The kind is printed as its stored text, where
        // the table shows an icon.
        for (const std::string* s : {&m_file.level(), &date, &m_file.time(), &m_file.user(), &m_file.message()})
            texts.push_back(QString::fromUtf8(s->c_str()));
        return texts;
    });
}

void CDialogProtocol::OnExport()
{
    FileChoice choice;
    choice.title = Translate("Exportieren");
    choice.filters = {Translate("Textdatei (*.txt)")};
    choice.defaultSuffix = "txt";
    std::optional<std::string> chosen = fileChooser().save(choice);
    if (!chosen)
        return;
    std::filesystem::path path(*chosen);
    // Any extension counts: "log.old" stays as it is, while "log" becomes "log.txt".
    if (!path.has_extension()) {
        // The chooser asked about the name as typed: a file under the name
        // with the extension is not replaced without asking.
        path += ".txt";
        std::error_code error;
        // The overload with an error code does not throw. If the check itself fails it returns
        // false, no question is asked, and a real problem shows up when writing.
        if (std::filesystem::exists(path, error) &&
            showMessage(std::string(Translate("Die angegebene Zieldatei existiert bereits:")) + "\n" + path.string() +
                            "\n" + Translate("Soll die Datei ueberschrieben werden?"),
                        Translate("Exportieren"), MsgButtons::eYesNo, MsgIcon::eQuestion) != MsgAnswer::eYes)
            return;
    }
    // The whole export is built in memory before the file is touched. An empty list is not refused
    // as in OnPrint; it gives an empty file.
    std::string text;
    for (int i = 0; i < m_model->shownCount(); ++i) {
        // Unreadable lines are left out. The date goes out as stored, not in the display form used
        // by table and printout.
        if (m_file.readLine(m_model->row(i)))
            text += ExportRecord(m_file.level(), m_file.date(), m_file.time(), m_file.user(), m_file.message());
    }
    // Written under a temporary name and put in place when whole: a full
    // disk leaves neither a cut file nor a lost earlier one.
    std::string error;
    if (!writeFileAtomically(path.string(), text.data(), text.size(), BackupMode::None, &error)) {
        // The path and the reason go to the trace; the user sees a general message.
        Trace("Event log export: writing %s failed: %s\n", path.c_str(), error.c_str());
        showMessage(Translate("Die Datei konnte nicht geschrieben werden."), Translate("Fehler"), MsgButtons::eOk,
                    MsgIcon::eNone);
    }
}

} // namespace ox
