/*
 * Shows the recorder list of the data tree as a sortable table and lets the user edit, check,
 * import and export it. The model holds only a permutation of list positions, and cell texts are
 * read from the tree under its lock whenever the view paints. Page actions go from a display row
 * through that permutation to a list entry, change the tree, then rebuild the order or just
 * repaint. Deletions and check results reach the tree at once, while the reconnect option waits in
 * a member until OnOK. Dialogs and message boxes run with the tree lock released.
 */
#include "dialogs/config/PageConfigRecorder.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>

#include "ui/DialogHost.h"
#include "ui/Translate.h"
#include "core/files/AtomicFile.h"
#include "core/text/Cp1252.h"
#include "core/services/MessagePresenter.h"
#include "core/text/TranslationTable.h"
#include "dialogs/config/ConfigTree.h"
#include "dialogs/config/ConfigurationSheet.h"
#include "dialogs/tools/FileChoice.h"
#include "dialogs/config/NewRecorderSheet.h"
#include "dialogs/config/RecorderImport.h"
#include "platform/kernel/Mutex.h"

namespace ox {

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

const char* const kList = "Programm/RecorderList";
const char* const kReconnect = "Programm/Configuration/Misc/ReconnectOnDrop";
const char* const kColumns[] = {"Name", "IP/DNS Name", "Benutzer", "Passwort", "Verbindungstyp", "CHK"};
// One starting width per column; CPageConfigRecorder::rebuild also uses them as lower limits, so
// the array must stay as long as the column list.
const int kWidths[] = {100, 90, 90, 60, 70, 50};
// Tree keys indexed by column number, so their order must match the first kRecorderSortColumns
// columns.
const char* const kSortKeys[] = {"Name", "IP", "UserName"};

// Guards g_lastImport, which one caller may replace while another reads it.
std::mutex g_lastImportMutex;
std::function<std::string()> g_lastImport;

// Copies the source under the mutex and calls it after release, so a source that itself calls
// SetLastImportTextSource can't deadlock on this non-recursive mutex. With no source installed the
// text is empty.
std::string lastImportText()
{
    std::function<std::string()> source;
    {
        std::lock_guard<std::mutex> lock(g_lastImportMutex);
        source = g_lastImport;
    }
    return source ? source() : std::string();
}

// Call it with the tree lock held and keep the lock as long as the node is used; the result may be
// null, which the users here check.
CTreeNode* listNode()
{
    return config::node(kList);
}

} // namespace

void SetLastImportTextSource(std::function<std::string()> source)
{
    std::lock_guard<std::mutex> lock(g_lastImportMutex);
    g_lastImport = std::move(source);
}

int EditorPageOfColumn(int column)
{
    switch (column) {
    case kRecorderColumnName: return kRecorderPageName;
    case kRecorderColumnAddress: return kRecorderPageAddress;
    case kRecorderColumnUser:
    case kRecorderColumnPassword: return kRecorderPagePassword;
    case kRecorderColumnConnection: return kRecorderPageConnection;
    default: return -1;
    }
}

// ---- Model

CRecorderListModel::CRecorderListModel(QObject* parent) : QAbstractTableModel(parent) {}

// A table has no nested rows, so a valid parent index gets 0, as Qt expects of flat models.
int CRecorderListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_order.size());
}

int CRecorderListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kRecorderColumnCount;
}

std::string CRecorderListModel::cellText(CTreeNode* e, int column)
{
    switch (column) {
    case kRecorderColumnName: return textAt(e, {"Name"});
    case kRecorderColumnAddress: return textAt(e, {"IP"});
    case kRecorderColumnUser: return textAt(e, {"UserName"});
    case kRecorderColumnPassword: {
        // The mode is read as bits, and bit 2 wins over bit 1: modes 2 and 3 show the "VAP" text,
        // mode 1 shows the stars, mode 0 shows nothing. The five stars are fixed and tell nothing
        // about the password's length.
        const int32_t mode = intAt(e, {"PasswordMode"});
        if ((mode & 2) != 0)
            return Translate("VAP");
        return (mode & 1) != 0 ? "*****" : "";
    }
    case kRecorderColumnConnection:
        return Translate(intAt(e->findChild("RemoteConnection"), {"isActive"}) == 1 ? "DFUE" : "LAN");
    case kRecorderColumnRequested: return Translate(intAt(e, {"isRequested"}) == 1 ? "Ja" : "Nein");
    default: return {};
    }
}

// Turns the display row into a list position first, then locks the tree for the lookup and the
// text. Because nothing is cached, a changed cell needs only a repaint, but an entry added,
// removed or renamed needs rebuild to renew the order.
QVariant CRecorderListModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid())
        return {};
    const int entry = entryOfRow(index.row());
    TreeLock lock(CDataTree::instance());
    CTreeNode* list = listNode();
    CTreeNode* e = list != nullptr ? list->childAt(entry) : nullptr;
    if (e == nullptr)
        return {};
    return QString::fromStdString(cellText(e, index.column()));
}

QVariant CRecorderListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers, other roles and sections out of range go to the base class, which also
    // keeps kColumns from being indexed outside its bounds.
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= kRecorderColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    return TrText(kColumns[section]);
}

int CRecorderListModel::entryOfRow(int row) const
{
    if (row < 0 || row >= static_cast<int>(m_order.size()))
        return -1;
    return m_order[static_cast<size_t>(row)];
}

// Fills m_order so that m_order[row] is a list position. For a list of "Tor", "Amt", "Lager"
// sorted ascending by name it becomes {1, 2, 0}, so row 0 shows entry 1. A missing list gives an
// empty table.
void CRecorderListModel::rebuild(int sortColumn, bool ascending)
{
    beginResetModel();
    m_order.clear();
    {
        TreeLock lock(CDataTree::instance());
        CTreeNode* list = listNode();
        // A column without a sort key falls back to the name, so kSortKeys is never read past its
        // end.
        const int column = sortColumn >= 0 && sortColumn < kRecorderSortColumns ? sortColumn : kRecorderColumnName;
        const char* key = kSortKeys[column];
        const int count = list != nullptr ? list->childCount() : 0;
        // The keys are copied out once, so the comparison needs no tree access during the sort.
        // Comparing bytes puts "Zoo" before "amt", as capitals have lower codes.
        std::vector<std::string> keys(static_cast<size_t>(count));
        m_order.resize(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            keys[static_cast<size_t>(i)] = textAt(list->childAt(i), {key});
            m_order[static_cast<size_t>(i)] = i;
        }
        // Byte-wise by key; equal keys keep list order.
        std::stable_sort(m_order.begin(), m_order.end(), [&keys, ascending](int a, int b) {
            const std::string& ka = keys[static_cast<size_t>(a)];
            const std::string& kb = keys[static_cast<size_t>(b)];
            return ascending ? ka < kb : kb < ka;
        });
    }
    // The lock's block has ended by now, so views that react to the reset and ask for data don't
    // do so while this call still holds the tree.
    endResetModel();
}

// ---- Page

CPageConfigRecorder::CPageConfigRecorder(QWidget* parent) : CPropertyPage("Rekorder", parent)
{
    setObjectName(QStringLiteral("CPageConfigRecorder"));
    m_model = new CRecorderListModel(this);
    m_view = new QTableView(this);
    m_view->setObjectName(QStringLiteral("recorders"));
    m_view->setModel(m_model);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setShowGrid(true);
    m_view->verticalHeader()->hide();
    m_view->horizontalHeader()->setSectionsClickable(true);
    // The page sorts through OnColumnClick and the model's rebuild, not through Qt's own view
    // sorting.
    m_view->horizontalHeader()->setSortIndicatorShown(false);
    for (int c = 0; c < 6; ++c)
        m_view->setColumnWidth(c, kWidths[c]);
    auto button = [this](const char* text, const char* name) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        b->setObjectName(QString::fromUtf8(name));
        return b;
    };
    m_new = button("Neu", "new");
    m_edit = button("Bearbeiten", "edit");
    m_delete = button("Loeschen", "delete");
    m_check = button("Rek. pruefen", "check");
    m_checkList = button("Liste pruefen", "checkList");
    m_import = button("Import", "import");
    m_export = button("PDA-Export", "export");
    m_reconnect = new QCheckBox(QStringLiteral("Bei Verbindungsverlust erneut verbinden"), this);
    m_lastImportLabel = new QLabel(QStringLiteral("Letzter Rekorder Import:"), this);
    m_lastImport = new QLabel(this);
    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {m_new, m_edit, m_delete, m_check, m_checkList, m_import, m_export})
        buttons->addWidget(b);
    buttons->addStretch(1);
    auto* top = new QHBoxLayout;
    top->addWidget(m_view, 1);
    top->addLayout(buttons);
    auto* importRow = new QHBoxLayout;
    importRow->addWidget(m_lastImportLabel);
    importRow->addWidget(m_lastImport, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addWidget(m_reconnect);
    layout->addLayout(importRow);

    // The default editor; an empty entry item selects the title for a new recorder as well as the
    // new-entry mode of the sheet. The buttons and cell clicks go through this member, so a
    // replacement takes effect for them all.
    runEditor = [this](const std::string& entryItem, int page) {
        CNewRecorderSheet sheet(Translate(entryItem.empty() ? "Neuer Rekorder" : "Rekorder bearbeiten"), this);
        return sheet.Run(entryItem, page);
    };
    connect(m_new, &QPushButton::clicked, this, [this] { OnNew(); });
    connect(m_edit, &QPushButton::clicked, this, [this] { OnEdit(); });
    connect(m_delete, &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(m_check, &QPushButton::clicked, this, [this] { OnCheckRecorder(); });
    connect(m_checkList, &QPushButton::clicked, this, [this] { OnCheckList(); });
    connect(m_import, &QPushButton::clicked, this, [this] { OnImport(); });
    connect(m_export, &QPushButton::clicked, this, [this] { OnExport(); });
    connect(m_view->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int c) { OnColumnClick(c); });
    connect(m_view, &QTableView::clicked, this, [this](const QModelIndex& i) { OnCellClick(i.row(), i.column()); });
    connect(m_view, &QTableView::doubleClicked, this,
            [this](const QModelIndex& i) { OnCellDoubleClick(i.row(), i.column()); });
}

// Loads the option before UpdateData(false) puts it into the checkbox. Sorting starts at name,
// ascending, and the row buttons start disabled because no row has been clicked yet.
bool CPageConfigRecorder::OnInitDialog()
{
    {
        TreeLock lock(CDataTree::instance());
        m_reconnectValue = intAt(config::root(), kReconnect) != 0;
    }
    showLastImport();
    m_sortColumn = 0;
    m_ascending = true;
    rebuild();
    enableRowButtons(false);
    TranslateWindowTexts(this);
    UpdateData(false);
    return true;
}

void CPageConfigRecorder::showLastImport()
{
    const std::string text = lastImportText();
    m_lastImport->setText(QString::fromStdString(text));
    // The caption and the text hide together when there is no import text, so no caption stands
    // alone.
    m_lastImportLabel->setVisible(!text.empty());
    m_lastImport->setVisible(!text.empty());
}

bool CPageConfigRecorder::DoDataExchange(bool save)
{
    if (save)
        m_reconnectValue = m_reconnect->isChecked();
    else
        m_reconnect->setChecked(m_reconnectValue);
    return true;
}

void CPageConfigRecorder::rebuild()
{
    m_model->rebuild(m_sortColumn, m_ascending);
    // Each column holds its header and its longest cell, never narrower than laid out.
    const QAbstractItemView* view = m_view;
    // The largest of three widths wins: with a laid-out width of 100, a header needing 70 and a
    // cell needing 130, the column gets 130. The hint is asked through the base class pointer
    // because QTableView declares sizeHintForColumn protected, while it is public in
    // QAbstractItemView.
    for (int c = 0; c < 6; ++c)
        m_view->setColumnWidth(
            c, std::max({kWidths[c], m_view->horizontalHeader()->sectionSizeHint(c), view->sizeHintForColumn(c)}));
}

void CPageConfigRecorder::enableRowButtons(bool on)
{
    m_delete->setEnabled(on);
    m_edit->setEnabled(on);
    m_check->setEnabled(on);
}

// Gives the entry's node name, which stays usable after the lock is released, unlike the node
// pointer. It is empty when no entry is found, and callers take that as nothing to do.
std::string CPageConfigRecorder::itemOfRow(int row) const
{
    const int entry = m_model->entryOfRow(row);
    TreeLock lock(CDataTree::instance());
    CTreeNode* list = listNode();
    CTreeNode* e = list != nullptr ? list->childAt(entry) : nullptr;
    return e != nullptr ? e->name().str() : std::string();
}

void CPageConfigRecorder::OnColumnClick(int column)
{
    if (column >= 0 && column < kRecorderSortColumns)
        m_sortColumn = column;
    // The direction flips with each click, also when the column changes: after opening the page, a
    // first click on the address column sorts by address descending.
    m_ascending = !m_ascending;
    if (column >= 0 && column < kRecorderSortColumns)
        rebuild();
    m_view->viewport()->update();
}

void CPageConfigRecorder::OnCellClick(int row, int column)
{
    UpdateData(true);
    if (row >= 0 && row < m_model->rowCount()) {
        enableRowButtons(true);
        // OnEdit, OnDelete and OnCheckRecorder act on this remembered row, not on the view's
        // selection.
        m_row = row;
        m_column = column;
    }
    const bool selected = m_view->selectionModel() != nullptr && m_view->selectionModel()->hasSelection();
    m_delete->setEnabled(selected);
    m_edit->setEnabled(selected);
}

void CPageConfigRecorder::OnCellDoubleClick(int row, int column)
{
    UpdateData(true);
    if (row >= 0 && row < m_model->rowCount()) {
        const int page = EditorPageOfColumn(column);
        const std::string item = itemOfRow(row);
        // A column without an editor page, such as the last one, opens nothing; the rest of the
        // method still runs.
        if (page >= 0 && !item.empty())
            runEditor(item, page);
        rebuild();
        // The model reset in rebuild drops the selection, so the row is selected again before
        // OnCellClick sets the buttons by it.
        m_view->selectRow(row);
    }
    OnCellClick(row, column);
}

void CPageConfigRecorder::OnNew()
{
    // Only a written entry changes the list, so a cancelled editor leaves the table and its
    // selection alone.
    if (runEditor(std::string(), kRecorderPageName))
        rebuild();
}

void CPageConfigRecorder::OnEdit()
{
    const std::string item = itemOfRow(m_row);
    if (!item.empty())
        runEditor(item, 0);
    rebuild();
}

void CPageConfigRecorder::OnDelete()
{
    if (showMessage(Translate("Soll der gewaehlte Eintrag wirklich geloescht werden?"), Translate("Loeschen"),
                    MsgButtons::eYesNo, MsgIcon::eWarning) != MsgAnswer::eYes)
        return;
    {
        CDataTree& tree = CDataTree::instance();
        TreeLock lock(tree);
        CTreeNode* list = listNode();
        // The position is checked against the list as it is now, under the same lock as the
        // removal, since the tree may have changed while the question was open.
        const int entry = m_model->entryOfRow(m_row);
        if (list != nullptr && entry >= 0 && entry < list->childCount())
            list->removeChildAt(entry);
        tree.flushChanges();
    }
    enableRowButtons(false);
    // No row is remembered any more, so a later action can't hit the entry that moved up. The
    // rebuild that follows is needed because the positions after the removed one have shifted.
    m_row = -1;
    rebuild();
}

void CPageConfigRecorder::OnCheckRecorder()
{
    const std::string item = itemOfRow(m_row);
    if (item.empty())
        return;
    // Runs without the tree lock. The entry is therefore looked up again by its name afterwards,
    // as it may have moved or gone in the meantime.
    const int answer = RequestRecorderData(this, item);
    {
        CDataTree& tree = CDataTree::instance();
        TreeLock lock(tree);
        if (CTreeNode* e = RecorderEntryByItem(item))
            config::setIntIn(e, "isRequested", answer == kDialogOk ? 1 : 0, true);
        tree.flushChanges();
    }
    // The check result is not a sort key, so the order still holds and a repaint is enough.
    m_view->viewport()->update();
}

// Walks the entries in list order, not display order, and skips those already marked as requested.
// The count is taken once at the start; each entry is fetched anew under the lock, so a list that
// has shrunk only yields skipped positions.
void CPageConfigRecorder::OnCheckList()
{
    int count = 0;
    {
        TreeLock lock(CDataTree::instance());
        CTreeNode* list = listNode();
        count = list != nullptr ? list->childCount() : 0;
    }
    for (int i = 0; i < count; ++i) {
        std::string item;
        {
            TreeLock lock(CDataTree::instance());
            CTreeNode* list = listNode();
            CTreeNode* e = list != nullptr ? list->childAt(i) : nullptr;
            if (e == nullptr || intAt(e, {"isRequested"}) == 1)
                continue;
            item = e->name().str();
        }
        const int answer = RequestRecorderData(this, item);
        {
            CDataTree& tree = CDataTree::instance();
            TreeLock lock(tree);
            // An answer other than OK stores 0, a cancel included, and this happens before the
            // question about stopping. Answering no to that question goes on with the next entry.
            if (CTreeNode* e = RecorderEntryByItem(item))
                config::setIntIn(e, "isRequested", answer == kDialogOk ? 1 : 0, true);
            tree.flushChanges();
        }
        m_view->viewport()->update();
        if (answer == kDialogCancel &&
            showMessage(Translate("Wollen Sie das Pruefen der ganzen Liste abbrechen?"), Translate("Abbrechen"),
                        MsgButtons::eYesNo, MsgIcon::eQuestion) == MsgAnswer::eYes)
            break;
    }
    m_view->viewport()->update();
}

void CPageConfigRecorder::OnImport()
{
    // The import gets the tree without this page holding its lock. Afterwards the list and the
    // import text are read again.
    RecorderImportRun()(this, CDataTree::instance());
    rebuild();
    showLastImport();
    UpdateData(false);
}

void CPageConfigRecorder::OnExport()
{
    FileRequest request;
    request.save = true;
    request.filter = "(*.*)|*.*||";
    if (!ChooseFile(this, request))
        return;
    std::string text;
    {
        // The lock covers only the building of the text; conversion, writing and messages work on
        // the copy.
        TreeLock lock(CDataTree::instance());
        text = BuildRecorderExport(listNode());
    }
    const std::string bytes = ShiftRecorderExport(text);
    // The size is passed explicitly because the shifted bytes may contain zero: a degree sign is
    // 0xB0 in Windows-1252, and 0xB0 + 0x50 leaves 0x00.
    if (!writeFileAtomically(request.path, bytes.data(), bytes.size(), BackupMode::None)) {
        showMessage(Translate("Das schreiben der Datei schlug fehl!"), Translate("Error"), MsgButtons::eOk,
                    MsgIcon::eError);
        return;
    }
    showMessage(Translate("Rekorderliste wurde exportiert!"), Translate("Information"), MsgButtons::eOk,
                MsgIcon::eInformation);
}

bool CPageConfigRecorder::OnQueryCancel()
{
    return ConfirmDiscardOf(this);
}

void CPageConfigRecorder::OnOK()
{
    // Takes the checkbox state into m_reconnectValue first, as that member is what gets stored.
    UpdateData(true);
    CDataTree& tree = CDataTree::instance();
    TreeLock lock(tree);
    config::setIntAt(kReconnect, m_reconnectValue ? 1 : 0);
}

// Writes only entries whose isZentrix is not 0. A null list still gives the opening and closing
// list tags.
std::string BuildRecorderExport(CTreeNode* list)
{
    std::string out = "<RecorderList>\n";
    for (int i = 0; list != nullptr && i < list->childCount(); ++i) {
        CTreeNode* e = list->childAt(i);
        if (intAt(e, {"isZentrix"}) == 0)
            continue;
        out += "\t<Recorder>\n";
        out += "\t\t<IP>\"" + textAt(e, {"IP"}) + "\"</IP>\n";
        out += "\t\t<NAME>\"" + textAt(e, {"Name"}) + "\"</NAME>\n";
        const std::string password = textAt(e, {"Password"});
        // An entry with no password gets no PASSWORD element rather than an empty one.
        if (!password.empty())
            out += "\t\t<PASSWORD>\"" + password + "\"</PASSWORD>\n";
        if (CTreeNode* cameras = e->findChild("CameraList"))
            for (int c = 0; c < cameras->childCount(); ++c) {
                CTreeNode* cam = cameras->childAt(c);
                const std::string script = textAt(cam, {"SerialCommandFile"});
                // Cameras with no script, or with the script named "Tamrin", are left out. IDX is
                // the position in the camera list, not a running number, so skipping camera 1 of
                // three gives 0 and 2.
                if (script.empty() || script == "Tamrin")
                    continue;
                out += "\t\t<CAMERA>\n";
                out += "\t\t\t<IDX>" + std::to_string(c) + "</IDX>\n";
                out += "\t\t\t<COM>" + std::to_string(intAt(cam, {"RecorderComPort"})) + "</COM>\n";
                out += "\t\t\t<ID>" + std::to_string(intAt(cam, {"SerialCommandID"})) + "</ID>\n";
                out += "\t\t\t<SCRIPT>" + script + "</SCRIPT>\n";
                out += "\t\t</CAMERA>\n";
            }
        if (CTreeNode* relays = e->findChild("RelaisList"))
            for (CTreeNode* r : relays->children()) {
                out += "\t\t<RELAIS>\n";
                out += "\t\t\t<ID>" + std::to_string(intAt(r, {"ID"})) + "</ID>\n";
                out += "\t\t\t<NAME>" + textAt(r, {"Name"}) + "</NAME>\n";
                out += "\t\t\t<FUNCTION>" + std::to_string(intAt(r, {"Function"})) + "</FUNCTION>\n";
                out += "\t\t\t<INVERSE>" + std::to_string(intAt(r, {"IsInverse"})) + "</INVERSE>\n";
                out += "\t\t\t<ONOFF>" + std::to_string(intAt(r, {"OnOff"})) + "</ONOFF>\n";
                out += "\t\t</RELAIS>\n";
            }
        out += "\t</Recorder>\n";
    }
    out += "</RecorderList>\n";
    return out;
}

std::string ShiftRecorderExport(const std::string& text)
{
    std::string bytes = utf8ToCp1252(text);
    // Going through uint8_t keeps the sum positive, and the cast back keeps its low byte: "<"
    // (0x3C) becomes 0x8C, and 0xFC becomes 0x4C as 0x14C wraps.
    for (char& c : bytes)
        c = static_cast<char>(static_cast<uint8_t>(c) + 0x50);
    // This is a zero byte after the same shift, so undoing the shift leaves the text with a
    // terminating zero.
    bytes.push_back(static_cast<char>(0x50));
    return bytes;
}

} // namespace ox
