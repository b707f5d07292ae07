/*
 * Shows the jobs and results of one backup instance on a timeline and a calendar, and lets the
 * user create, edit and delete them. The data tree holds the truth: Refresh reads it into chart
 * bars and result records, and each edit writes to the tree and then refreshes. An observer on the
 * selected instance posts a message to the dialog, which starts a short timer so that outside
 * changes lead to a refresh as well. Nodes are remembered by id and looked up again under the tree
 * lock, because they can vanish while a menu or message box is open. No modal dialog runs while
 * this code holds that lock.
 */
#include "dialogs/backup/AutoBackupDlg.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTextCharFormat>
#include <QTimer>
#include <QVBoxLayout>
#include <QWhatsThis>

#include <filesystem>
#include <system_error>

#include "ui/DialogHost.h"
#include "ui/Translate.h"
#include "core/tree/AutoBackupJob.h"
#include "core/tree/DataTree.h"
#include "core/services/MessagePresenter.h"
#include "core/data/TimeStamp.h"
#include "core/log/Trace.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeValues.h"
#include "dialogs/backup/BackupChoiceDlgs.h"
#include "dialogs/backup/BackupJobDlg.h"
#include "dialogs/backup/TimelineChart.h"
#include "platform/kernel/Mutex.h"
#include "windowing/QtWindowPoster.h"
#include "windowing/UrlOpener.h"

namespace ox {

namespace {

namespace fs = std::filesystem;
using TreeGuard = oxp::ScopedLock<CDataTree>;

// 12 hours in milliseconds; the default chart range is twice this, a full day around the current
// time.
constexpr int64_t kHalfDayMs = 43200000;
constexpr int64_t kHourMs = 3600000;

// The translated text is itself the format string, so every translation must keep exactly one %s.
std::string Format(const char* german, const std::string& a)
{
    return QString::asprintf(Translate(german), a.c_str()).toStdString();
}

// Tree and chart times are offset from Unix milliseconds by kUnixEpochMs, which is added here and
// subtracted in LocalDate. startOfDay gives the first valid moment of the day, even where a clock
// change skips midnight.
int64_t LocalMidnight(const QDate& day)
{
    return day.startOfDay().toMSecsSinceEpoch() + CTimeStamp::kUnixEpochMs;
}

QDate LocalDate(int64_t ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms - CTimeStamp::kUnixEpochMs).date();
}

// Reads nodes directly, so the caller must hold the tree lock. A job without a TrackID is passed
// on as -1, and trackText is optional.
std::string JobLabel(const CTreeNode* recorders, const CTreeNode* job, std::string* trackText = nullptr)
{
    std::string label;
    autobackup::MakeJobLabel(recorders, textAt(job, "Device/Name").c_str(), intAt(job, "Device/TrackID", -1), &label,
                             trackText);
    return label;
}

// The folder part of a path ("/" or "\\" ends it); the whole text without one.
std::string FolderOf(const std::string& path, bool& cut)
{
    // For example "C:/prog/main.exe" gives "C:/prog" with cut set, while "main.exe" comes back
    // whole with cut false. Both slash kinds are accepted.
    const size_t at = path.find_last_of("/\\");
    cut = at != std::string::npos;
    return cut ? path.substr(0, at) : path;
}

} // namespace

// Builds the widgets and connects them, but reads nothing from the tree; OnInitDialog fills them
// just before the dialog runs.
CAutoBackupDlg::CAutoBackupDlg(CDataTree& tree, QWidget* parent) : QDialog(parent), m_tree(tree)
{
    setWindowTitle(QStringLiteral("Auto Backup"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, true);
    auto* layout = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Auto Backup Instanz"), this));
    m_instances = new QComboBox(this);
    m_instances->setMinimumWidth(200);
    top->addWidget(m_instances);
    m_counts = new QLabel(this);
    top->addWidget(m_counts, 1);
    m_deleteResults = new QPushButton(QStringLiteral("Ergebnisse loeschen"), this);
    top->addWidget(m_deleteResults);
    layout->addLayout(top);

    auto* timeRow = new QHBoxLayout;
    timeRow->addWidget(new QLabel(QStringLiteral("Aktuelle Zeit:"), this));
    m_cursor = new QLabel(QStringLiteral("-"), this);
    timeRow->addWidget(m_cursor, 1);
    m_setNow = new QPushButton(QStringLiteral("Aktuelle Zeit setzen"), this);
    m_zoomIn = new QPushButton(QStringLiteral("Bereich vergroessern"), this);
    m_zoomOut = new QPushButton(QStringLiteral("Bereich verkleinern"), this);
    timeRow->addWidget(m_setNow);
    timeRow->addWidget(m_zoomIn);
    timeRow->addWidget(m_zoomOut);
    layout->addLayout(timeRow);

    layout->addWidget(new QLabel(QStringLiteral("Zeitlinie:"), this));
    m_chart = new CTimelineChart(this);
    m_chart->setMinimumSize(720, 110);
    m_chart->SetListener(this);
    layout->addWidget(m_chart);

    auto* bottom = new QHBoxLayout;
    m_calendar = new QCalendarWidget(this);
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    bottom->addWidget(m_calendar);
    auto* side = new QVBoxLayout;
    auto* hint = new QLabel(
        QStringLiteral("Zum Konfigurieren der Auftraege klicken Sie bitte mit der rechten Maustaste in die Zeitlinie."),
        this);
    hint->setWordWrap(true);
    side->addWidget(hint);
    side->addStretch();
    m_protocol = new QPushButton(QStringLiteral("Protokoll"), this);
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    side->addWidget(m_protocol);
    side->addWidget(m_ok);
    bottom->addLayout(side, 1);
    layout->addLayout(bottom);

    m_refreshTimer = new QTimer(this);
    // Each change message restarts this single-shot timer, so a burst of tree changes ends in one
    // refresh after the last of them.
    m_refreshTimer->setSingleShot(true);
    m_refreshTimer->setInterval(kRefreshDelayMs);
    connect(m_refreshTimer, &QTimer::timeout, this, [this] {
        if (m_refreshPending)
            Refresh();
        m_refreshPending = false;
    });
    // Kept as a member because it is shown with popup(), which returns while the menu is still
    // open.
    m_menu = new QMenu(this);
    connect(m_instances, &QComboBox::currentIndexChanged, this, [this] { onInstanceChanged(); });
    connect(m_deleteResults, &QPushButton::clicked, this, [this] { OnDeleteAllResults(); });
    connect(m_setNow, &QPushButton::clicked, this, [this] { OnSetNow(); });
    connect(m_zoomIn, &QPushButton::clicked, this, [this] {
        m_chart->Zoom(0.75);
        UpdateDayMarks();
    });
    connect(m_zoomOut, &QPushButton::clicked, this, [this] {
        m_chart->Zoom(1.25);
        UpdateDayMarks();
    });
    connect(m_calendar, &QCalendarWidget::clicked, this, [this] { OnCalendarSelect(); });
    connect(m_calendar, &QCalendarWidget::currentPageChanged, this, [this] { UpdateDayMarks(); });
    connect(m_protocol, &QPushButton::clicked, this, [this] { OnProtocol(); });
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
}

// Detaches the observer first, since it is a member and the tree would otherwise keep a pointer to
// it. The poster is fetched again because it may no longer exist by now.
CAutoBackupDlg::~CAutoBackupDlg()
{
    unwatch();
    if (CQtWindowPoster* poster = CQtWindowPoster::instance(); poster && m_handle != 0)
        poster->unregisterWindow(m_handle);
}

// The now hook replaces the system clock when it is set.
int64_t CAutoBackupDlg::nowMs() const
{
    return now ? now() : NowMs();
}

int CAutoBackupDlg::DoModal()
{
    OnInitDialog();
    return exec() == QDialog::Accepted ? kDialogOk : kDialogCancel;
}

void CAutoBackupDlg::OnInitDialog()
{
    TranslateWindowTexts(this);
    // The handle must exist before the observer gets its target in the next step. Zero means not
    // registered, so a second run keeps the first handle.
    if (CQtWindowPoster* poster = CQtWindowPoster::instance(); poster && m_handle == 0)
        m_handle = poster->registerWindow(this);
    m_observer.setTarget(m_handle, kMsgInstanceChanged);

    // Clearing and filling the box would otherwise fire currentIndexChanged and refresh half-way.
    // The signals stay blocked to the end of the method, which is why onInstanceChanged is called
    // by hand there.
    const QSignalBlocker block(m_instances);
    m_instances->clear();
    {
        TreeGuard lock(m_tree);
        const CTreeNode* items = findNodeByPath(m_tree.root(), "VOVOri/AutoBackup");
        for (int i = 0; items && i < items->childCount(); ++i) {
            const CTreeNode* item = items->childAt(i);
            // The node's id is stored with the entry instead of a pointer, so a removed instance
            // is simply not found later.
            m_instances->addItem(QString::fromStdString(textAt(item, "Instance")), item->id());
        }
    }
    if (m_instances->count() > 0)
        m_instances->setCurrentIndex(0);
    // Centres one day on the current time: at 15:00 the chart runs from 03:00 today to 03:00
    // tomorrow.
    const int64_t t = nowMs() - kHalfDayMs;
    m_chart->SetRange(t, 2 * kHalfDayMs);
    m_calendar->setSelectedDate(LocalDate(nowMs()));
    onInstanceChanged();
}

// The observer is attached before the tree is read, so a change that comes in between still
// triggers another refresh.
void CAutoBackupDlg::onInstanceChanged()
{
    watchInstance();
    Refresh();
}

// May be called repeatedly: the watched id is -1 when nothing is attached, and done and the
// destructor both rely on that.
void CAutoBackupDlg::unwatch()
{
    if (m_watchedId >= 0)
        m_tree.removeInterface(&m_observer);
    m_watchedId = -1;
}

// Drops the old observer before attaching a new one, so at most one instance is watched. If the
// instance has vanished from the tree, nothing is attached and the id stays -1.
void CAutoBackupDlg::watchInstance()
{
    unwatch();
    if (m_instances->currentIndex() < 0)
        return;
    const int32_t id = m_instances->currentData().toInt();
    TreeGuard lock(m_tree);
    if (CTreeNode* instance = m_tree.findById(id)) {
        m_tree.attachObserver(instance, &m_observer, true, nullptr, "CAutoBackupDlg");
        m_watchedId = id;
    }
}

bool CAutoBackupDlg::event(QEvent* event)
{
    if (event->type() == CWindowMessageEvent::eventType()) {
        if (static_cast<CWindowMessageEvent*>(event)->message() == kMsgInstanceChanged) {
            // Only marks the refresh and restarts the timer; the tree is read when the timer
            // fires. Other window messages are consumed below without any effect.
            m_refreshPending = true;
            m_refreshTimer->start();
        }
        return true;
    }
    if (event->type() == QEvent::EnterWhatsThisMode) {
        // The caption's help button opens the documentation instead of the
        // pointer's help mode.
        QTimer::singleShot(0, this, [this] {
            // Runs after the event has been handled. If the pointer's help mode is active by then,
            // it has to end before the documentation opens.
            if (QWhatsThis::inWhatsThisMode())
                QWhatsThis::leaveWhatsThisMode();
            OnDocumentation();
        });
        return true;
    }
    return QDialog::event(event);
}

// Consumes F1 without an action, so that the key does not travel on to the parent window.
void CAutoBackupDlg::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F1) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Accepting and rejecting both pass through done, so this is the common place to stop a waiting
// refresh and detach the observer.
void CAutoBackupDlg::done(int result)
{
    m_refreshTimer->stop();
    unwatch();
    QDialog::done(result);
}

// Rebuilds the chart bars, the result records, the counts and the day marks from the tree. Nothing
// is updated piece by piece, so it can be called after any change.
void CAutoBackupDlg::Refresh()
{
    m_chart->ClearBars();
    // Without an instance the bars are gone already and the chart is disabled; the rest of the
    // rebuild is skipped.
    if (m_instances->currentIndex() < 0) {
        m_chart->setEnabled(false);
        m_chart->update();
        return;
    }
    m_chart->setEnabled(true);
    // The commands and deletions below work on this id, so it always follows the instance that was
    // drawn last.
    m_instanceId = m_instances->currentData().toInt();
    int jobs = 0;
    int results = 0;
    {
        TreeGuard lock(m_tree);
        const CTreeNode* recorders = findNodeByPath(m_tree.root(), "Programm/RecorderList");
        CTreeNode* instance = m_tree.findById(m_instanceId);
        CTreeNode* jobList = instance ? instance->findChild("JobList") : nullptr;
        const CTreeNode* resultList = instance ? instance->findChild("ResultList") : nullptr;
        for (int i = 0; jobList && i < jobList->childCount(); ++i) {
            const CTreeNode* job = jobList->childAt(i);
            m_chart->AddJobBar({int64At(job, "Time/StartTime"), int64At(job, "Time/RestartAfter"), 0, job->id(),
                                JobLabel(recorders, job)});
            ++jobs;
        }
        // Records and result bars are filled in the same loop, under one lock, so both show the
        // same state of the tree.
        m_records.clear();
        for (int i = 0; resultList && i < resultList->childCount(); ++i) {
            const CTreeNode* r = resultList->childAt(i);
            BackupResultRecord rec;
            rec.filename = textAt(r, "Filename");
            rec.resultCode = intAt(r, "ResultCode");
            rec.pictureCount = intAt(r, "CntPicture");
            rec.jobId = int64At(r, "JobID");
            rec.startTimeMs = int64At(r, "StartTime");
            rec.endTimeMs = int64At(r, "EndTime");
            rec.trackSize = int64At(r, "TrackSize");
            rec.backupFirstTimeMs = int64At(r, "BackupFirstTime");
            rec.backupLastTimeMs = int64At(r, "BackupLastTime");
            TimelineResultBar bar{rec.startTimeMs, rec.endTimeMs, rec.resultCode, 1, r->id(), {}};
            // Results refer to their job by its JobID value, not by node id. The job may have been
            // deleted since, in which case recorder, track and label read "N/A".
            const CTreeNode* job = jobList ? jobList->FindNodeByChildInt64("JobID", rec.jobId) : nullptr;
            if (job) {
                rec.recorder = textAt(job, "Device/Name");
                bar.label = JobLabel(recorders, job, &rec.trackText);
            } else {
                rec.recorder = rec.trackText = bar.label = "N/A";
            }
            m_chart->AddResultBar(bar);
            m_records.push_back(std::move(rec));
            ++results;
        }
    }
    m_chart->update();
    // A translation must keep both %d, jobs first and results second.
    m_counts->setText(QString::asprintf(Translate("%d Jobs - %d Ergebnisse"), jobs, results));
    UpdateDayMarks();
    ++m_refreshCount;
}

void CAutoBackupDlg::UpdateDayMarks()
{
    // The page shows six weeks; the first row holds days of the month before.
    const QDate first(m_calendar->yearShown(), m_calendar->monthShown(), 1);
    // Days from the start of the week to the 1st. With weeks starting on Monday (1) and the 1st on
    // a Wednesday (3), (3 - 1 + 7) % 7 = 2, so the page starts two days earlier. A 1st on a Monday
    // gives 0, which becomes 7 because a full week is shown before it.
    int lead = (first.dayOfWeek() - static_cast<int>(m_calendar->firstDayOfWeek()) + 7) % 7;
    if (lead == 0)
        lead = 7;
    const QDate start = first.addDays(-lead);
    // A null date clears the formats of all days, which removes the marks of the previous page or
    // instance.
    m_calendar->setDateTextFormat(QDate(), QTextCharFormat());
    QTextCharFormat mark;
    mark.setFontWeight(QFont::Bold);
    mark.setBackground(QColor(255, 214, 120));
    // One calendar day at a time, from local midnight to local midnight, so
    // days of 23 or 25 hours keep their own marks.
    for (int i = 0; i < 42; ++i) {
        const QDate day = start.addDays(i);
        const int64_t a = LocalMidnight(day);
        const int64_t c = LocalMidnight(day.addDays(1));
        if (m_chart->HasJobIn(a, c) || m_chart->HasResultIn(a, c))
            m_calendar->setDateTextFormat(day, mark);
    }
}

// Reads the marks back from the calendar itself by their bold font, so UpdateDayMarks has to keep
// using bold for them.
std::vector<QDate> CAutoBackupDlg::markedDays() const
{
    std::vector<QDate> days;
    const auto formats = m_calendar->dateTextFormat();
    for (auto it = formats.cbegin(); it != formats.cend(); ++it)
        if (it.value().fontWeight() == QFont::Bold)
            days.push_back(it.key());
    return days;
}

void CAutoBackupDlg::OnSetNow()
{
    const int64_t t = nowMs() - kHalfDayMs;
    m_chart->SetRange(t, 2 * kHalfDayMs);
    m_chart->update();
    // Setting the date from code does not emit clicked, so OnCalendarSelect does not run and the
    // chart keeps the range set above.
    m_calendar->setSelectedDate(LocalDate(t));
    UpdateDayMarks();
}

// Moves the start of the chart to the first moment of the clicked day in local time.
void CAutoBackupDlg::OnCalendarSelect()
{
    m_chart->SetStart(LocalMidnight(m_calendar->selectedDate()));
    m_chart->update();
}

void CAutoBackupDlg::OnCursorTime(int64_t timeMs)
{
    const CTimeStamp t(timeMs);
    m_cursor->setText(QStringLiteral("%1 %2").arg(QString::fromUtf8(t.formatTime(false).c_str()),
                                                  QString::fromUtf8(t.formatDate(0).c_str())));
}

// An empty label leaves the text unchanged, so the last time shown stays in place. Otherwise the
// line gives the time of the occurrence, not that of the pointer.
void CAutoBackupDlg::OnHover(int32_t, int32_t, int64_t occurrenceMs, const std::string& label)
{
    if (label.empty())
        return;
    const CTimeStamp t(occurrenceMs);
    m_cursor->setText(QStringLiteral("%1 %2  %3")
                          .arg(QString::fromUtf8(t.formatTime(false).c_str()),
                               QString::fromUtf8(t.formatDate(0).c_str()), QString::fromStdString(label)));
}

// Keeps the clicked time and the hit ids in members, because the menu returns at once and the
// chosen command runs later and reads them from there. Offers are built afresh for each click.
void CAutoBackupDlg::OnContextClick(int64_t timeMs, const std::vector<int>& jobHits,
                                    const std::vector<int>& resultHits, int32_t x, int32_t y)
{
    m_referenceMs = timeMs;
    m_jobHits = jobHits;
    m_resultHits = resultHits;
    m_offered.clear();
    m_menu->clear();
    // Without an instance there is nothing a job could belong to, so no menu opens.
    if (m_instances->currentIndex() < 0)
        return;
    struct Item {
        int command;
        const char* text;
        bool offered;
    };
    // Creating is offered everywhere, the other commands only over a matching bar. A click on a
    // result alone offers "Neuen Auftrag erstellen" and "Ergebnis loeschen".
    const Item items[] = {
        {kNewJob, "Neuen Auftrag erstellen", true},
        {kEditJob, "Auftrag bearbeiten", !jobHits.empty()},
        {kDeleteJob, "Auftrag loeschen", !jobHits.empty()},
        {kDeleteResult, "Ergebnis loeschen", !resultHits.empty()},
    };
    for (const Item& item : items) {
        if (!item.offered)
            continue;
        m_offered.push_back(item.command);
        // The action gets its own copy of the number, since the item array is gone by the time the
        // action fires.
        const int command = item.command;
        m_menu->addAction(TrText(item.text), this, [this, command] { OnCommand(command); });
    }
    m_menu->popup(m_chart->mapToGlobal(QPoint(x, y)));
}

// Turns the bars under the last click into one node id: -1 for none, the id itself for a single
// hit, otherwise the user's choice or -1 on cancel. A single id is not checked against the tree,
// so callers must handle one that no longer exists.
int32_t CAutoBackupDlg::chooseHit(bool jobs)
{
    const std::vector<int>& hits = jobs ? m_jobHits : m_resultHits;
    if (hits.empty())
        return -1;
    if (hits.size() == 1)
        return hits[0];
    // The entries are plain copies of text and id, collected under the lock, so the chooser can
    // run after it is released.
    std::vector<CChooseEventDlg::Entry> entries;
    {
        TreeGuard lock(m_tree);
        const CTreeNode* recorders = findNodeByPath(m_tree.root(), "Programm/RecorderList");
        for (int id : hits) {
            const CTreeNode* item = m_tree.findById(id);
            if (!item)
                continue;
            std::string label;
            std::string detail;
            if (jobs) {
                label = JobLabel(recorders, item);
                detail = textAt(item, "Name/BaseName");
            } else {
                const CTreeNode* instance = m_tree.findById(m_instanceId);
                const CTreeNode* list = instance ? instance->findChild("JobList") : nullptr;
                const CTreeNode* job = list ? list->FindNodeByChildInt64("JobID", int64At(item, "JobID")) : nullptr;
                label = job ? JobLabel(recorders, job) : "N/A";
                detail = textAt(item, "Filename");
            }
            entries.push_back({label + "    (" + detail + ")", id});
        }
    }
    CChooseEventDlg dialog(this);
    dialog.SetEntries(entries);
    // A set runChooser hook takes the place of the modal run, as runEditor does for the job
    // editor.
    const int answer = runChooser ? runChooser(dialog) : dialog.DoModal();
    return answer == kDialogOk ? dialog.resultId : -1;
}

int CAutoBackupDlg::runEditorDialog(CBackupJobDlg& dialog)
{
    return runEditor ? runEditor(dialog) : dialog.DoModal();
}

void CAutoBackupDlg::OnCommand(int command)
{
    switch (command) {
    case kNewJob: newJob(); break;
    case kEditJob: editJob(); break;
    case kDeleteJob: deleteJob(); break;
    case kDeleteResult: deleteResult(); break;
    default: break;
    }
}

// The time under the last context click becomes the basis for the new job's settings. They are
// edited as a copy, so a cancel leaves the tree untouched.
void CAutoBackupDlg::newJob()
{
    if (m_instanceId < 0)
        return;
    CBackupJobDlg editor(m_tree, this);
    {
        TreeGuard lock(m_tree);
        editor.settings = autobackup::NewBackupJobSettings(m_tree, m_referenceMs);
    }
    if (runEditorDialog(editor) != kDialogOk)
        return;
    // The -1 stands where editJob passes an existing job's id, which makes this a new job.
    autobackup::StoreBackupJob(m_tree, m_instanceId, editor.settings, -1);
    Refresh();
}

// The settings are read under the lock into the editor, edited without it and then stored back
// under the job's id.
void CAutoBackupDlg::editJob()
{
    const int32_t id = chooseHit(true);
    if (id < 0)
        return;
    CBackupJobDlg editor(m_tree, this);
    bool found = false;
    {
        TreeGuard lock(m_tree);
        if (const CTreeNode* job = m_tree.findById(id)) {
            autobackup::ReadBackupJob(job, editor.settings);
            found = true;
        }
    }
    // The job can disappear between the click and the choice, for example when something else
    // changes the tree; the message is shown after the lock is released.
    if (!found) {
        showMessage(Translate("Der angegebene Auftrag existiert nicht!"), Translate("Fehler"), MsgButtons::eOk,
                    MsgIcon::eError);
        return;
    }
    if (runEditorDialog(editor) != kDialogOk)
        return;
    autobackup::StoreBackupJob(m_tree, m_instanceId, editor.settings, id);
    Refresh();
}

// Collects the job's description under the lock, asks the user without it and takes the lock again
// to delete.
void CAutoBackupDlg::deleteJob()
{
    const int32_t id = chooseHit(true);
    if (id < 0)
        return;
    std::string details;
    bool found = false;
    {
        TreeGuard lock(m_tree);
        if (const CTreeNode* job = m_tree.findById(id)) {
            found = true;
            const CTreeNode* recorders = findNodeByPath(m_tree.root(), "Programm/RecorderList");
            details = Format("Geraet: %s\n", JobLabel(recorders, job));
            const CTimeStamp next(int64At(job, "Time/NextExecution"));
            details += QString::asprintf(Translate("Naechste Ausfuehrung: %s %s\n"), next.formatTime(false).c_str(),
                                         next.formatDate(0).c_str())
                           .toStdString();
            const int64_t interval = int64At(job, "Time/RestartAfter");
            // Whole hours, rounded down: 93600000 ms is 26 hours, shown as 1 day and 2 hours. An
            // interval of 0 means that the job does not repeat.
            const int64_t hours = interval / kHourMs;
            if (interval == 0)
                details += Translate("Wiederholung: Keine\n");
            else
                details += QString::asprintf(Translate("Wiederholung: %d Tage, %d Std.\n"),
                                             static_cast<int>(hours / 24), static_cast<int>(hours % 24))
                               .toStdString();
            details += Format("Datei: %s\n", textAt(job, "Name/BaseName"));
        }
    }
    if (!found) {
        showMessage(Translate("Der angegebene Auftrag existiert nicht!"), Translate("Fehler"), MsgButtons::eOk,
                    MsgIcon::eError);
        return;
    }
    if (showMessage(std::string(Translate("Wollen Sie diesen Auftrag loeschen?")) + "\n\n" + details,
                    Translate("Loeschen"), MsgButtons::eYesNo, MsgIcon::eQuestion) != MsgAnswer::eYes)
        return;
    {
        TreeGuard lock(m_tree);
        // Looked up again by id, because the tree was unlocked while the question was open. A node
        // from the first lookup could be gone by now.
        if (CTreeNode* job = m_tree.findById(id))
            if (CTreeNode* list = job->parent())
                list->removeChild(job);
        m_tree.flushChanges();
    }
    Refresh();
}

// Allows deletion only for a regular file below the configured backup folder; otherwise why
// receives the reason for the trace. The checks touch the disk, so the tree is locked only to read
// the path.
bool CAutoBackupDlg::mayDeleteResultFile(const std::string& file, std::string& why)
{
    std::string last;
    {
        TreeGuard lock(m_tree);
        last = textAt(m_tree.root(), "Programm/Paths/AutoBackupPath");
    }
    std::error_code ec;
    // The folder is the parent of the configured path: "D:/backup/app" gives "D:/backup". An empty
    // path or one without a folder part refuses every deletion.
    const fs::path folder = fs::path(last).parent_path();
    if (last.empty() || folder.empty()) {
        why = "no backup folder";
        return false;
    }
    // symlink_status looks at the link itself, so a symbolic link is refused even if it points to
    // a regular file.
    const fs::file_status status = fs::symlink_status(file, ec);
    if (ec || !fs::is_regular_file(status)) {
        why = "not a regular file";
        return false;
    }
    // Resolves links and ".." in folder and file alike, so that the comparison below works on real
    // locations and not on spelling.
    const fs::path base = fs::weakly_canonical(folder, ec);
    if (ec) {
        why = "backup folder not found";
        return false;
    }
    const fs::path target = fs::weakly_canonical(fs::path(file), ec);
    if (ec) {
        why = "file not found";
        return false;
    }
    // From "D:/backup", the file "D:/backup/a/x.bak" gives "a/x.bak" and passes, while
    // "D:/other/x.bak" gives "../other/x.bak" and is refused. The result is empty when no relative
    // path exists, as between two drives. Comparing the first element as a whole keeps a name such
    // as "..x" valid.
    const fs::path relative = target.lexically_relative(base);
    if (relative.empty() || *relative.begin() == "..") {
        why = "outside the backup folder " + base.string();
        return false;
    }
    return true;
}

// Removes a result's entry and, where mayDeleteResultFile agrees, its backup file. The entry goes
// even if the file is kept, and the trace then records why.
void CAutoBackupDlg::deleteResult()
{
    const int32_t id = chooseHit(false);
    if (id < 0)
        return;
    std::string question = Translate("Wollen Sie wirklich diese Datei loeschen?\n");
    std::string file;
    bool found = false;
    {
        TreeGuard lock(m_tree);
        if (const CTreeNode* result = m_tree.findById(id)) {
            found = true;
            file = textAt(result, "Filename");
            question += std::string(Translate("Datei")) + ": " + file + "\n";
            question += std::string(Translate("Status")) + ": " +
                        autobackup::ResultCodeText(intAt(result, "ResultCode")) + "\n";
            const CTreeNode* instance = m_tree.findById(m_instanceId);
            const CTreeNode* list = instance ? instance->findChild("JobList") : nullptr;
            const CTreeNode* job = list ? list->FindNodeByChildInt64("JobID", int64At(result, "JobID")) : nullptr;
            if (job)
                question += std::string(Translate("Auftrag")) + ": " +
                            JobLabel(findNodeByPath(m_tree.root(), "Programm/RecorderList"), job) + "\n";
            else
                question += Translate("Auftrag nicht verfuegbar.");
        }
    }
    if (!found) {
        showMessage(Translate("Das angegebene Ergebnis existiert nicht!"), Translate("Fehler"), MsgButtons::eOk,
                    MsgIcon::eError);
        return;
    }
    if (showMessage(question, Translate("Loeschen"), MsgButtons::eYesNo, MsgIcon::eQuestion) != MsgAnswer::eYes)
        return;
    // The name comes from the backup instance: only a file of the backup
    // folder is removed.
    std::string why;
    if (mayDeleteResultFile(file, why)) {
        std::error_code ec;
        // This overload reports errors through ec instead of throwing, so a failed removal does
        // not stop the entry below from being deleted.
        fs::remove(file, ec);
    } else {
        Trace("CAutoBackupDlg: result file \"%s\" kept: %s\n", file.c_str(), why.c_str());
    }
    {
        TreeGuard lock(m_tree);
        if (CTreeNode* result = m_tree.findById(id))
            if (CTreeNode* list = result->parent())
                list->removeChild(result);
        m_tree.flushChanges();
    }
    Refresh();
}

// Empties the result list of the current instance only. The backup files stay on disk, unlike in
// deleteResult.
void CAutoBackupDlg::OnDeleteAllResults()
{
    if (showMessage(Translate("Wollen Sie wirklich alle Ergebnisse loeschen?"), Translate("Loeschen"),
                    MsgButtons::eYesNo, MsgIcon::eQuestion) != MsgAnswer::eYes)
        return;
    {
        TreeGuard lock(m_tree);
        CTreeNode* instance = m_instanceId >= 0 ? m_tree.findById(m_instanceId) : nullptr;
        // Deletes from the last entry to the first, since each removal would shift the indexes of
        // those behind it.
        if (CTreeNode* list = instance ? instance->findChild("ResultList") : nullptr)
            for (int i = list->childCount() - 1; i >= 0; --i)
                list->removeChildAt(i);
        m_tree.flushChanges();
    }
    Refresh();
}

void CAutoBackupDlg::OnProtocol()
{
    // The list runs modally on the stack, so the reference to this dialog stays valid for as long
    // as it is open.
    CBackupResultDlg list(*this, this);
    list.DoModal();
}

// Opens up to two PDF files in the program's language, each with the English one as fallback. The
// paths are put together under the lock and opened after it is released.
void CAutoBackupDlg::OnDocumentation()
{
    std::string folder;
    std::string language;
    {
        TreeGuard lock(m_tree);
        const CTreeNode* instance = m_instanceId >= 0 ? m_tree.findById(m_instanceId) : nullptr;
        const std::string exe = textAt(instance, "Config/ExecutablePath");
        bool cut = false;
        // The instance's own executable decides the folder. Without one, the program's path is
        // used: "C:/prog/main.exe" gives "C:/prog" plus the subfolder, which is added only if a
        // folder part was really cut off.
        if (!exe.empty()) {
            folder = FolderOf(exe, cut);
        } else {
            folder = FolderOf(textAt(m_tree.root(), "Runtime/General/ProgramPath"), cut);
            if (cut)
                folder += "/Oxlen-AutoBackup";
        }
        language = textAt(m_tree.root(), "Programm/Configuration/Misc/Language");
    }
    const auto doc = [&](const std::string& lang, const char* suffix) {
        return folder + "/Documentation/" + lang + suffix + ".pdf";
    };
    const std::string first = doc(language, "");
    // English is tried only after the first attempt fails. If both fail, the message names the
    // file in the user's language.
    if (!urlOpener().open(first) && !urlOpener().open(doc("English", "")))
        showMessage(std::string(Translate("Dokumentation konnte nicht geoeffnet werden.")) + "\n" +
                        Translate("Datei") + ": " + first,
                    Translate("Fehler"), MsgButtons::eOk, MsgIcon::eError);
    // The second document, with "2" after the language name, is optional: if neither version
    // opens, no message appears.
    if (!urlOpener().open(doc(language, "2")))
        urlOpener().open(doc("English", "2"));
}

} // namespace ox
