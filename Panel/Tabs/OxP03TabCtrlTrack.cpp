/*
 * Runs the track tab control with its pages for local tracks and for tracks on backup media. The
 * local page works from one fixed table of text, right and command, and checks the user's right
 * both when listing and when opening a row. The backup page scans the drives on a worker thread,
 * which hands its result back through a queued call, so the list, the row numbers and the wait
 * cursor are touched only on the GUI thread. One scan runs at a time, and requests made meanwhile
 * lead to a single further scan. Opening passes the host a row number, so list order must match
 * scan order.
 */
#include "Panel/Tabs/OxP03TabCtrlTrack.h"

#include "ui/FrameCommand.h"

#include <QApplication>
#include <QHeaderView>
#include <QListWidget>
#include <QMouseEvent>

#include <string>

#include "Panel/Host/OxP03PanelHost.h"
#include "Panel/Skin/ImageServer.h"
#include "core/data/TimeStamp.h"
#include "core/text/TranslationTable.h"
#include "tracks/drives/BackupDiskAccess.h"

namespace ox {

namespace {

constexpr int kOpenImages = 0;
constexpr const char* kTabNames[3] = {OX_TR("Rekorderspuren"), OX_TR("Lokale Spuren"), OX_TR("SCSI-Geraete")};

QString tr8(const char* german)
{
    return QString::fromUtf8(Translate(german));
}

} // namespace

// The list row is the index into this table, for FillList, selectedUsable and OpenSelected alike.
// Texts stay in German here and are translated when the list is filled. The last two rows share
// one right, so they are greyed together.
const std::array<LocalTrackRow, 4>& LocalTrackRows()
{
    static const std::array<LocalTrackRow, 4> rows = {{
        {OX_TR("Lokale Spur"), "Recht - Spur von Festplatte oeffnen", kCmdLocalTrack},
        {OX_TR("Shootspur"), "Recht - Shootspur oeffnen", kCmdOpenShootTrack},
        {OX_TR("Mitschnittspur"), "Recht - Mitschnittspur oeffnen", kCmdOpenMirrorTrack},
        {OX_TR("Zentrix-Spur"), "Recht - Mitschnittspur oeffnen", kCmdZentrixTrack},
    }};
    return rows;
}

// ---- Local tracks

COxP03TabPanel_LocalTrack::COxP03TabPanel_LocalTrack(IOxPPanelHost& host) : m_host(host) {}

bool COxP03TabPanel_LocalTrack::OnInit()
{
    m_list.setParent(this);
    m_list.setGeometry(8, 3, 293, 82);
    m_list.SetDefaultFont();
    m_list.setObjectName(QStringLiteral("local track list"));
    m_list.show();
    QObject::connect(&m_list, &QListWidget::itemSelectionChanged, this, [this] {
        int row;
        EnableButton(m_open, selectedUsable(row));
    });
    QObject::connect(&m_list, &QListWidget::itemDoubleClicked, this, [this] { OpenSelected(); });
    const bool ok =
        CreateServerButton(m_open, this, QPoint(kOpenButtonX, kButtonY), kOpenId, this, kOpenImages, false, "Oeffnen");
    m_open.setObjectName(QStringLiteral("open local track"));
    return ok;
}

void COxP03TabPanel_LocalTrack::RetranslateTexts()
{
    // Only the tool tip changes here; the rows keep their old language until FillList runs again.
    m_open.SetToolTip(tr8("Oeffnen"), true);
}

void COxP03TabPanel_LocalTrack::FillList()
{
    m_list.clear();
    for (const LocalTrackRow& r : LocalTrackRows())
        m_list.AddItem(tr8(r.text), m_host.HasRight(r.right) ? 0 : kGreyRef);
    // Clearing the list has removed the selection, so there is nothing to open until a row is
    // chosen.
    EnableButton(m_open, false);
}

// Sets row to -1 when nothing is selected. The range test has to come before the table access, and
// the right is asked for on each call, so a change since the list was filled takes effect.
bool COxP03TabPanel_LocalTrack::selectedUsable(int& row)
{
    const QList<QListWidgetItem*> chosen = m_list.selectedItems();
    row = chosen.isEmpty() ? -1 : m_list.row(chosen.front());
    return row >= 0 && row < static_cast<int>(LocalTrackRows().size()) &&
           m_host.HasRight(LocalTrackRows()[static_cast<size_t>(row)].right);
}

void COxP03TabPanel_LocalTrack::OpenSelected()
{
    int row;
    // A double click gets here without passing the button, so a greyed row has to be turned away
    // here too.
    if (!selectedUsable(row) || !ownTabEnabled())
        return;
    m_host.SendFrameCommand(LocalTrackRows()[static_cast<size_t>(row)].command);
    refreshMainPanel();
}

void COxP03TabPanel_LocalTrack::OnClicked(int ctrlId, QWidget*, const OxPMessage&)
{
    if (ctrlId == kOpenId)
        OpenSelected();
}

// ---- Backup media

std::array<QString, 4> ScsiRowTexts(const BackupTrackEntry& track)
{
    const CTimeStamp start(track.startTimeMs);
    // Time first, then date. The four texts follow the order of the header captions: device,
    // start, pictures, name.
    const std::string when = std::string(start.formatTime(false).c_str()) + " " + start.formatDate(0).c_str();
    return {QString::fromStdString(track.deviceText), QString::fromStdString(when),
            QString::number(track.pictureCount), QString::fromStdString(track.nameUtf8())};
}

COxP03TabPanel_Scsi::COxP03TabPanel_Scsi(IOxPPanelHost& host) : m_host(host) {}

COxP03TabPanel_Scsi::~COxP03TabPanel_Scsi()
{
    // The flag goes up before the join, so that the scan can end early. The join is needed because
    // the worker uses this object. If a scan was still pending, showScan will no longer run, so
    // the wait cursor it would have removed is taken back here.
    m_stopScan = true;
    if (m_worker.joinable())
        m_worker.join();
    if (m_scanning)
        QApplication::restoreOverrideCursor();
}

bool COxP03TabPanel_Scsi::OnInit()
{
    m_list.setParent(this);
    m_list.setGeometry(8, 3, 340, 83);
    m_list.setObjectName(QStringLiteral("scsi list"));
    m_list.setRootIsDecorated(false);
    m_list.setSelectionMode(QAbstractItemView::SingleSelection);
    m_list.setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list.setAllColumnsShowFocus(true);
    m_list.setColumnCount(4);
    m_list.setHeaderLabels({tr8("Geraet"), tr8("Startzeit"), tr8("Bilder"), tr8("Name")});
    // The picture count's column is wide enough for its caption.
    const int widths[4] = {45, 110, 50, 135};
    for (int c = 0; c < 4; ++c)
        m_list.setColumnWidth(c, widths[c]);
    SetPanelBackground(&m_list);
    m_list.show();
    QObject::connect(&m_list, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { onRowClicked(item); });
    QObject::connect(&m_list, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        // Sets the clicked row itself rather than relying on an earlier click signal; OpenSelected
        // reads that row.
        onRowClicked(item);
        if (m_clickedRow < 0)
            return;
        OpenSelected();
        refreshMainPanel();
    });
    const bool ok =
        CreateServerButton(m_open, this, QPoint(kOpenButtonX, kButtonY), kOpenId, this, kOpenImages, false, "Oeffnen");
    m_open.setObjectName(QStringLiteral("open scsi track"));
    return ok;
}

void COxP03TabPanel_Scsi::RetranslateTexts()
{
    m_open.SetToolTip(tr8("Oeffnen"), true);
    m_list.setHeaderLabels({tr8("Geraet"), tr8("Startzeit"), tr8("Bilder"), tr8("Name")});
}

void COxP03TabPanel_Scsi::ScanMedia()
{
    // Row numbers from the old list are dropped at once, so none of them can be used to open a
    // track from the new one.
    m_rowCount = 0;
    m_clickedRow = -1;
    m_openedRow = -1;
    m_list.clear();
    EnableButton(m_open, false);
    if (m_scanning) {
        // The running scan is followed by another.
        m_scanAgain = true;
        return;
    }
    // Override cursors stack in Qt. This one is set once for a whole chain of scans, and showScan
    // restores it once, at the end of the chain.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_scanning = true;
    startScan();
}

void COxP03TabPanel_Scsi::startScan()
{
    // Assigning to a std::thread that is still joinable ends the program, so the previous worker
    // is joined first, even if it has already finished.
    if (m_worker.joinable())
        m_worker.join();
    m_worker = std::thread([this] {
        std::vector<BackupTrackEntry> tracks;
        {
            // The inner block destroys the disk access before the result is posted, so it is gone
            // by the time a following scan creates its own.
            CBackupDiskAccess access;
            access.ScanDrives([this] { return m_stopScan.load(); });
            tracks = access.GetTrackList();
        }
        // Queued, so that showScan runs on this widget's thread. The lambda is mutable because the
        // track list is moved out of it; a const capture would be copied.
        QMetaObject::invokeMethod(
            this, [this, found = std::move(tracks)]() mutable { showScan(std::move(found)); }, Qt::QueuedConnection);
    });
}

void COxP03TabPanel_Scsi::showScan(std::vector<BackupTrackEntry> tracks)
{
    // A result that was overtaken by a new request is thrown away. m_scanning and the wait cursor
    // stay set, because the next scan starts right here; three requests during one scan still
    // cause only one more.
    if (m_scanAgain) {
        m_scanAgain = false;
        startScan();
        return;
    }
    m_list.clear();
    for (const BackupTrackEntry& t : tracks) {
        const std::array<QString, 4> texts = ScsiRowTexts(t);
        auto* item = new QTreeWidgetItem(QStringList(texts.begin(), texts.end()));
        // The list takes ownership of the item. Items are added in the order of the scan result,
        // because the row number is what OpenSelected later gives the host.
        m_list.addTopLevelItem(item);
    }
    m_rowCount = static_cast<int>(tracks.size());
    EnableButton(m_open, false);
    m_scanning = false;
    ++m_scansShown;
    QApplication::restoreOverrideCursor();
}

void COxP03TabPanel_Scsi::onRowClicked(QTreeWidgetItem* item)
{
    m_clickedRow = item ? m_list.indexOfTopLevelItem(item) : -1;
    EnableButton(m_open, m_clickedRow >= 0);
}

void COxP03TabPanel_Scsi::OpenSelected()
{
    if (m_clickedRow == -1 || !ownTabEnabled())
        return;
    // Remembers the row handed to the host until the next ScanMedia resets it to -1.
    m_openedRow = m_clickedRow;
    m_host.OpenLocalDeviceSelected(m_openedRow);
}

void COxP03TabPanel_Scsi::OnClicked(int ctrlId, QWidget*, const OxPMessage&)
{
    if (ctrlId == kOpenId)
        OpenSelected();
}

// ---- The tab control

COxP03TabCtrlTrack::COxP03TabCtrlTrack(IOxPPanelHost& host) : m_recTrack(host), m_local(host), m_scsi(host) {}

bool COxP03TabCtrlTrack::Create(QWidget* parent, COxPButton* owner, IMainPanel* mainPanel)
{
    for (COxP03TabPage* p : std::initializer_list<COxP03TabPage*>{&m_recTrack, &m_local, &m_scsi})
        p->SetMainPanel(mainPanel);
    return CreatePageTabs(*this, m_pageSet, parent, owner, kCtrlId, QPoint(kTabControlX, 0), QStringLiteral("COxP03TabCtrlTrack"),
                          {{&m_recTrack, kTabNames[0], "Panel for recorder track"},
                            {&m_local, kTabNames[1], "Panel for local track"},
                            {&m_scsi, kTabNames[2], "Panel for SCSI track"}});
}

bool COxP03TabCtrlTrack::OnInit()
{
    if (COxPTabCtrl::OnInit())
        return true;
    ReportTabInitFailure("COxP03TabCtrlTrack::OnInit", "Panel\\Entities\\OxP03TabCtrlTrack", 197);
    return false;
}

void COxP03TabCtrlTrack::RefreshAllPages(int)
{
    m_recTrack.Refresh(0);
    m_local.Refresh(0);
    m_scsi.Refresh(0);
}

void COxP03TabCtrlTrack::RetranslateTexts()
{
    // The names must be in the order in which Create added the pages.
    RetranslateTabNames(*this, {kTabNames[0], kTabNames[1], kTabNames[2]});
    m_recTrack.RetranslateTexts();
    m_local.RetranslateTexts();
    m_scsi.RetranslateTexts();
}

} // namespace ox
