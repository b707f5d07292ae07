/*
 * Edits one automatic backup job held in the settings member. OnInitDialog spreads the settings
 * over the widgets, the handlers write changes back as the user makes them, and accept reads the
 * remaining fields and looks up the ids of the chosen recorder and track. Since the handlers
 * change settings at once, a cancelled run leaves them altered, and the caller may use them only
 * after kDialogOk. Times are milliseconds since 1601; a period limit above 0 is such a time, while
 * 0 or less is an offset from the execution. The data tree is read under its lock in short blocks.
 */
#include "dialogs/backup/BackupJobDlg.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/DialogHost.h"
#include "ui/Translate.h"
#include "ui/RecorderTreeCtrl.h"
#include "core/tree/DataTree.h"
#include "core/data/TimeStamp.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeValues.h"
#include "dialogs/backup/BackupChoiceDlgs.h"
#include "lib_communication/net/RasLink.h"
#include "platform/kernel/Mutex.h"
#include "ui/DateFormat.h"

namespace ox {

namespace {

constexpr int64_t kMinuteMs = 60000;
constexpr int64_t kMegabyte = 1048576;
constexpr int kMaxPathChars = 259;
constexpr int kMaxPasswordChars = 255;

// Moves the 1601 based value to the Unix epoch that Qt counts from. The result is in local time,
// so the pickers show the wall clock; PickerTime is the way back.
QDateTime LocalDateTime(int64_t ms1601)
{
    return QDateTime::fromMSecsSinceEpoch(ms1601 - CTimeStamp::kUnixEpochMs);
}

// "14:07:09  05.03.2024" in local time.
QString TimeAndDate(int64_t ms)
{
    const CTimeStamp t(ms);
    return QStringLiteral("%1  %2").arg(QString::fromUtf8(t.formatTime(false).c_str()),
                                         QString::fromUtf8(t.formatDate(0).c_str()));
}

// The validator limits typing only; setText bypasses it, which lets ShowPeriod put the word "Auto"
// into such a field. Qt also holds back editingFinished while the validator does not accept the
// text, for instance when the field is empty.
QLineEdit* NumberEdit(QWidget* parent)
{
    auto* e = new QLineEdit(parent);
    e->setValidator(new QIntValidator(0, 99999, e));
    e->setMaximumWidth(60);
    return e;
}

} // namespace

// Creates and connects the widgets only; their values come from OnInitDialog, which has to run
// before the dialog is shown.
CBackupJobDlg::CBackupJobDlg(CDataTree& tree, QWidget* parent) : QDialog(parent), m_data(tree)
{
    setWindowTitle(QStringLiteral("Auftrag"));
    auto* layout = new QVBoxLayout(this);
    auto* columns = new QHBoxLayout;
    layout->addLayout(columns);
    auto* left = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    columns->addLayout(left);
    columns->addLayout(right);

    // When and how often.
    auto* when = new QGroupBox(QStringLiteral("Zeit"), this);
    auto* whenGrid = new QGridLayout(when);
    whenGrid->addWidget(new QLabel(QStringLiteral("Naechster Beginn"), when), 0, 0);
    m_date = new QDateEdit(when);
    m_date->setDisplayFormat(DatePickerFormat());
    // The picker moves a date outside this range to the nearer limit, so a start time of 0, which
    // lies in 1601, shows as 2 January 1970.
    m_date->setDateRange(QDate(1970, 1, 2), QDate(2038, 1, 18));
    m_time = new QTimeEdit(when);
    m_time->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    whenGrid->addWidget(m_date, 0, 1);
    whenGrid->addWidget(m_time, 0, 2);
    m_repeat = new QCheckBox(QStringLiteral("Immer Wiederholen"), when);
    whenGrid->addWidget(m_repeat, 1, 0);
    const char* units[] = {"Tage", "Stunden", "Minuten"};
    auto* intervalRow = new QHBoxLayout;
    // The index fixes the unit: 0 days, 1 hours, 2 minutes. readInterval and the period rows rely
    // on the same order. Reading waits for editingFinished so that a half typed number is not
    // clamped.
    for (size_t i = 0; i < 3; ++i) {
        m_interval[i] = NumberEdit(when);
        intervalRow->addWidget(m_interval[i]);
        intervalRow->addWidget(new QLabel(QString::fromUtf8(units[i]), when));
        connect(m_interval[i], &QLineEdit::editingFinished, this, [this] { OnIntervalChanged(); });
    }
    whenGrid->addLayout(intervalRow, 1, 1, 1, 2);
    m_nextRegular = new QCheckBox(QStringLiteral("Naechste regulaere Ausfuehrung"), when);
    whenGrid->addWidget(m_nextRegular, 2, 0);
    m_nextStart = new QLabel(when);
    whenGrid->addWidget(m_nextStart, 2, 1, 1, 2);
    left->addWidget(when);

    // Which file.
    auto* file = new QGroupBox(QStringLiteral("Datei"), this);
    auto* fileGrid = new QGridLayout(file);
    fileGrid->addWidget(new QLabel(QStringLiteral("Pfad und Dateiname:"), file), 0, 0);
    m_path = new QLineEdit(file);
    m_path->setMaxLength(kMaxPathChars);
    fileGrid->addWidget(m_path, 0, 1);
    auto* choose = new QPushButton(QStringLiteral("Auswaehlen..."), file);
    fileGrid->addWidget(choose, 0, 2);
    fileGrid->addWidget(new QLabel(QStringLiteral("Datei-Erweiterung:"), file), 1, 0);
    m_extension = new QLineEdit(file);
    m_extension->setMaxLength(kMaxPathChars);
    fileGrid->addWidget(m_extension, 1, 1);
    const char* modes[] = {"Immer genau die Datei verwenden", "Soviele Dateien verwenden:",
                           "Immer neue Datei verwenden"};
    for (size_t i = 0; i < 3; ++i) {
        // The index of the button is the value stored in settings.fileMode, so the order of the
        // captions must not change.
        m_mode[i] = new QRadioButton(QString::fromUtf8(modes[i]), file);
        fileGrid->addWidget(m_mode[i], 2 + static_cast<int>(i), 0, 1, 2);
        connect(m_mode[i], &QRadioButton::clicked, this, [this, i] { setFileMode(static_cast<int>(i)); });
    }
    m_fileCount = NumberEdit(file);
    fileGrid->addWidget(m_fileCount, 3, 2);
    m_split = new QCheckBox(QStringLiteral("Backup unterteilen"), file);
    fileGrid->addWidget(m_split, 5, 0);
    m_splitSize = new QSpinBox(file);
    m_splitSize->setRange(1, 2000000);
    m_splitSize->setSuffix(QStringLiteral(" MB"));
    fileGrid->addWidget(m_splitSize, 5, 1);
    left->addWidget(file);

    // What: recorder, track, password, cameras.
    auto* what = new QGroupBox(QStringLiteral("Spur"), this);
    auto* whatLayout = new QVBoxLayout(what);
    m_tree = new CRecorderTreeCtrl(what);
    m_tree->SetTree(tree);
    m_tree->setMinimumHeight(160);
    whatLayout->addWidget(m_tree);
    m_connection = new QLabel(what);
    whatLayout->addWidget(m_connection);
    auto* passwordRow = new QHBoxLayout;
    m_standardPassword = new QRadioButton(QStringLiteral("Standardpasswort verwenden"), what);
    m_otherPassword = new QRadioButton(QStringLiteral("Anderes"), what);
    m_password = new QLineEdit(what);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setMaxLength(kMaxPasswordChars);
    passwordRow->addWidget(m_standardPassword);
    passwordRow->addWidget(m_otherPassword);
    passwordRow->addWidget(m_password);
    whatLayout->addLayout(passwordRow);
    m_cameras = new QPushButton(QStringLiteral("Kameras"), what);
    whatLayout->addWidget(m_cameras);
    right->addWidget(what);

    // Which period of the track.
    auto* period = new QGroupBox(QStringLiteral("Zeitraum"), this);
    auto* periodGrid = new QGridLayout(period);
    m_whole = new QRadioButton(QStringLiteral("Spur vollstaendig"), period);
    m_period = new QRadioButton(QStringLiteral("Von - Bis"), period);
    periodGrid->addWidget(m_whole, 0, 0);
    periodGrid->addWidget(m_period, 0, 1);
    const char* rows[] = {"Von T -", "Bis T -"};
    for (int r = 0; r < 2; ++r) {
        periodGrid->addWidget(new QLabel(QString::fromUtf8(rows[r]), period), 1 + r, 0);
        for (int i = 0; i < 3; ++i) {
            QLineEdit* e = NumberEdit(period);
            // Fields 0 to 2 hold the start of the period and 3 to 5 its end. In the grid the
            // fields take columns 1, 3 and 5 and their unit labels columns 2, 4 and 6.
            m_periodFields[static_cast<size_t>(r * 3 + i)] = e;
            periodGrid->addWidget(e, 1 + r, 1 + i * 2);
            periodGrid->addWidget(new QLabel(QString::fromUtf8(units[i]), period), 1 + r, 2 + i * 2);
            connect(e, &QLineEdit::editingFinished, this, [this] { OnPeriodChanged(); });
        }
    }
    m_continue = new QCheckBox(QStringLiteral("Letztes Bild als neue Startzeit setzen"), period);
    periodGrid->addWidget(m_continue, 3, 0, 1, 7);
    const char* heads[] = {"Erste Ausfuehrung", "Naechste Ausfuehrung"};
    for (int r = 0; r < 2; ++r) {
        periodGrid->addWidget(new QLabel(QString::fromUtf8(heads[r]), period), 4 + r, 0);
        periodGrid->addWidget(new QLabel(QStringLiteral("Start"), period), 4 + r, 1);
        // m_execution holds start and end of the first execution at 0 and 1, and those of the next
        // one at 2 and 3.
        m_execution[static_cast<size_t>(r * 2)] = new QLabel(period);
        periodGrid->addWidget(m_execution[static_cast<size_t>(r * 2)], 4 + r, 2, 1, 2);
        periodGrid->addWidget(new QLabel(QStringLiteral("Ende"), period), 4 + r, 4);
        m_execution[static_cast<size_t>(r * 2 + 1)] = new QLabel(period);
        periodGrid->addWidget(m_execution[static_cast<size_t>(r * 2 + 1)], 4 + r, 5, 1, 2);
    }
    right->addWidget(period);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_cancel = new QPushButton(QStringLiteral("Abbrechen"), this);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);

    // clicked fires for the user only, so setChecked in OnInitDialog runs none of these handlers.
    // Date, time and tree selection also signal changes made by code; their handlers therefore
    // test m_initialising.
    connect(m_repeat, &QCheckBox::clicked, this, [this] { OnRepeat(); });
    connect(m_nextRegular, &QCheckBox::clicked, this, [this] { UpdateExecutionTexts(true); });
    connect(m_date, &QDateEdit::dateChanged, this, [this] {
        if (!m_initialising)
            UpdateExecutionTexts(true);
    });
    connect(m_time, &QTimeEdit::timeChanged, this, [this] {
        if (!m_initialising)
            UpdateExecutionTexts(true);
    });
    connect(choose, &QPushButton::clicked, this, [this] { OnChooseFile(); });
    connect(m_path, &QLineEdit::textEdited, this, [this] { OnFileEdited(); });
    connect(m_extension, &QLineEdit::textEdited, this, [this] { OnFileEdited(); });
    connect(m_fileCount, &QLineEdit::editingFinished, this, [this] { OnFileCountDone(); });
    // toggled follows setChecked too, but only when the state changes, so OnInitDialog still sets
    // the first enabled state itself.
    connect(m_split, &QCheckBox::toggled, m_splitSize, &QWidget::setEnabled);
    connect(m_tree, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (!m_initialising)
            OnTreeSelection();
    });
    connect(m_standardPassword, &QRadioButton::clicked, this, [this] {
        m_password->setEnabled(false);
        Validate();
    });
    connect(m_otherPassword, &QRadioButton::clicked, this, [this] {
        m_password->setEnabled(true);
        Validate();
    });
    connect(m_password, &QLineEdit::textEdited, this, [this] { Validate(); });
    connect(m_cameras, &QPushButton::clicked, this, [this] { OnCameras(); });
    connect(m_whole, &QRadioButton::clicked, this, [this] { OnWholeTrack(true); });
    connect(m_period, &QRadioButton::clicked, this, [this] { OnWholeTrack(false); });
    connect(m_continue, &QCheckBox::clicked, this, [this] { OnContinue(); });
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

CBackupJobDlg::~CBackupJobDlg() = default;

// The caller fills settings before this call, since OnInitDialog reads them right at the start.
int CBackupJobDlg::DoModal()
{
    OnInitDialog();
    return exec() == QDialog::Accepted ? kDialogOk : kDialogCancel;
}

void CBackupJobDlg::SplitFileName(const std::string& fullName)
{
    autobackup::SplitBackupFileName(fullName, settings.path, settings.extension);
}

// Counterpart of SplitFileName: the extension is kept without its dot, so path "D:\a" and
// extension "bak" give "D:\a.bak".
std::string CBackupJobDlg::JoinFileName() const
{
    return settings.path + "." + settings.extension;
}

int CBackupJobDlg::fieldValue(const QLineEdit* edit)
{
    // Text that is no number, such as "Auto" or an empty field, reads as 0, and so does a negative
    // number.
    return std::max(0, edit->text().trimmed().toInt());
}

int64_t CBackupJobDlg::PickerTime() const
{
    const QDateTime local(m_date->date(), m_time->time());
    return local.toMSecsSinceEpoch() + CTimeStamp::kUnixEpochMs;
}

// Date and time are set one after the other, and each may signal a change while the other still
// holds its old value. That is harmless only while m_initialising is set.
void CBackupJobDlg::setPickers(int64_t ms)
{
    const QDateTime local = LocalDateTime(ms);
    m_date->setDate(local.date());
    m_time->setTime(local.time());
}

// Fills the widgets in an order that the called handlers depend on: they read the widgets and
// write settings, so each widget must hold the job's value before a handler looks at it.
void CBackupJobDlg::OnInitDialog()
{
    m_initialising = true;
    TranslateWindowTexts(this);
    const bool chosen = settings.fileChosen;
    // Set after the translation pass, so a caption from the caller stays as given.
    if (!settings.caption.empty())
        setWindowTitle(QString::fromStdString(settings.caption));
    setPickers(settings.startMs);
    m_path->setText(QString::fromStdString(settings.path));
    m_extension->setText(QString::fromStdString(settings.extension));

    m_mode[0]->setChecked(true);
    // The clamp keeps the index inside the three buttons: a stored mode of 7 selects the last one.
    const int mode = std::clamp(settings.fileMode, 0, 2);
    m_mode[static_cast<size_t>(mode)]->setChecked(true);
    m_fileCount->setEnabled(mode == autobackup::kFileModeCount);
    m_fileCount->setText(QString::number(settings.fileCount));
    m_repeat->setChecked(settings.repeat);
    // The box is on when the next execution differs from the start. This comparison must precede
    // OnRepeat, because that call ends in updateNextStart, which overwrites nextExecutionMs.
    m_nextRegular->setChecked(settings.startMs != settings.nextExecutionMs);

    // Splits the interval into days, hours and minutes: 1590 minutes give 1590 / 1440 = 1 day, 26
    // % 24 = 2 hours and 30 minutes.
    const int64_t minutes = settings.intervalMs / kMinuteMs;
    m_interval[0]->setText(QString::number(minutes / 1440));
    m_interval[1]->setText(QString::number((minutes / 60) % 24));
    m_interval[2]->setText(QString::number(minutes % 60));
    m_continue->setChecked(settings.continueFromLast);
    // Reads the interval fields and the continue box through OnIntervalChanged, so both have to be
    // filled by now.
    OnRepeat();

    // The track name and the password choice of the job's recorder.
    settings.trackName.clear();
    {
        oxp::ScopedLock<CDataTree> lock(m_data);
        // The job carries the track's id, but the dialog works with names. The search goes on
        // until a recorder of the right name also has a track with that id; otherwise trackName
        // stays empty and nothing is preselected.
        const CTreeNode* list = findNodeByPath(m_data.root(), "Programm/RecorderList");
        for (int i = 0; list && i < list->childCount() && settings.trackName.empty(); ++i) {
            const CTreeNode* rec = list->childAt(i);
            if (textAt(rec, "Name") != settings.recorderName)
                continue;
            const CTreeNode* tracks = rec->findChild("TrackList");
            for (int t = 0; tracks && t < tracks->childCount(); ++t) {
                const CTreeNode* track = tracks->childAt(t);
                const CTreeNode* id = track->findChild("TrackID");
                if (id && intOf(id) == settings.trackId) {
                    settings.trackName = textAt(track, "Name");
                    break;
                }
            }
            if (!settings.trackName.empty()) {
                const CTreeNode* pm = rec->findChild("PasswordMode");
                // The job counts as using the standard password only if the recorder has
                // PasswordMode 1 and its password equals the one stored in the job. Otherwise the
                // job's own password goes into the field.
                const bool standard = intOf(pm) == 1 && textAt(rec, "Password") == settings.password;
                m_standardPassword->setChecked(standard);
                m_otherPassword->setChecked(!standard);
                m_password->setEnabled(!standard);
                if (!standard)
                    m_password->setText(QString::fromStdString(settings.password));
            }
        }
    }
    // From here on the names alone carry the choice; accept finds the id again.
    settings.trackId = -1;
    if (!settings.trackName.empty())
        m_tree->SetPreselectedPath(settings.recorderName + "\\" + settings.trackName);
    // Selection changes during Setup do not reach OnTreeSelection while m_initialising is set, so
    // they cannot replace the names taken from the job.
    m_tree->Setup(RecorderTreeKind::eTracks, false, nullptr);

    ShowPeriod();
    m_split->setChecked(settings.splitSizeBytes != 0);
    // A size of 0 means the backup is not split, and the box then offers 640 MB. Otherwise bytes
    // become whole megabytes, 734003200 giving 700, and the clamp is done in 64 bits before the
    // cast to int.
    m_splitSize->setValue(settings.splitSizeBytes != 0 ? static_cast<int>(std::clamp<int64_t>(
                                                             settings.splitSizeBytes / kMegabyte, 1, 2000000))
                                                       : 640);
    m_splitSize->setEnabled(m_split->isChecked());
    m_whole->setChecked(settings.wholeTrack);
    m_period->setChecked(!settings.wholeTrack);
    // ShowPeriod ran before the whole track button had its state, so the period fields get their
    // final enabled state here.
    OnWholeTrack(settings.wholeTrack);
    UpdateExecutionTexts(true);
    settings.fileChosen = chosen;
    m_initialising = false;
    // false keeps the password choice made above; true would replace it with the recorder's
    // default.
    Validate(false);
}

// A job that runs once has no interval, no next regular execution and no choice of file mode, so
// these controls are disabled. The call at the end also lets OnContinue drop continueFromLast,
// which is valid only for repeated jobs.
void CBackupJobDlg::OnRepeat()
{
    settings.repeat = m_repeat->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(m_interval[0]), static_cast<QWidget*>(m_interval[1]),
                       static_cast<QWidget*>(m_interval[2]), static_cast<QWidget*>(m_continue),
                       static_cast<QWidget*>(m_nextRegular), static_cast<QWidget*>(m_mode[0]),
                       static_cast<QWidget*>(m_mode[1]), static_cast<QWidget*>(m_mode[2])})
        w->setEnabled(settings.repeat);
    OnIntervalChanged();
}

// The interval is read first because both following calls compute with settings.intervalMs.
// OnContinue comes last, as it may move the start of the period, and refreshes the execution texts
// once more through ReadPeriod.
void CBackupJobDlg::OnIntervalChanged()
{
    readInterval();
    UpdateExecutionTexts(true);
    OnContinue();
}

// Turns the three fields into settings.intervalMs. Excess minutes and hours are cut off, not
// carried over: 1 day, 30 hours and 75 minutes become 1 day, 23 hours and 59 minutes, which is
// 2879 minutes or 172740000 ms.
void CBackupJobDlg::readInterval()
{
    const int days = fieldValue(m_interval[0]);
    int hours = fieldValue(m_interval[1]);
    int minutes = fieldValue(m_interval[2]);
    if (minutes > 59) {
        minutes = 59;
        m_interval[2]->setText(QString::number(minutes));
    }
    if (hours > 23) {
        hours = 23;
        m_interval[1]->setText(QString::number(hours));
    }
    int64_t total = (static_cast<int64_t>(days) * 24 + hours) * 60 + minutes;
    // The shortest interval is one minute, so settings.intervalMs is never 0 after this method.
    // The field shows the correction.
    if (total == 0) {
        total = 1;
        m_interval[2]->setText(QStringLiteral("1"));
    }
    settings.intervalMs = total * kMinuteMs;
}

// Offsets are stored as zero or negative and shown without a sign: -5400000 ms is 90 minutes and
// appears as 0 days, 1 hour, 30 minutes. An absolute time does not fit the fields, so they show
// "Auto" and are locked.
void CBackupJobDlg::ShowPeriod()
{
    const int64_t values[2] = {settings.periodStartMs, settings.periodEndMs};
    for (int r = 0; r < 2; ++r) {
        const bool absolute = values[r] > 0;
        const int64_t m = absolute ? 0 : -values[r] / kMinuteMs;
        const int64_t parts[3] = {m / 1440, (m / 60) % 24, m % 60};
        for (int i = 0; i < 3; ++i) {
            QLineEdit* e = m_periodFields[static_cast<size_t>(r * 3 + i)];
            e->setText(absolute ? QStringLiteral("Auto") : QString::number(parts[i]));
            e->setEnabled(!absolute && !m_whole->isChecked());
        }
    }
}

void CBackupJobDlg::ReadPeriod()
{
    int64_t* values[2] = {&settings.periodStartMs, &settings.periodEndMs};
    for (int r = 0; r < 2; ++r) {
        // An absolute time has "Auto" in its fields, which would read as 0 and destroy the stored
        // value.
        if (*values[r] > 0)
            continue;
        QLineEdit* const* f = &m_periodFields[static_cast<size_t>(r * 3)];
        const int days = fieldValue(f[0]);
        int hours = fieldValue(f[1]);
        int minutes = fieldValue(f[2]);
        if (minutes > 59) {
            minutes = 59;
            f[2]->setText(QString::number(minutes));
        }
        if (hours > 23) {
            hours = 23;
            f[1]->setText(QString::number(hours));
        }
        *values[r] = -((static_cast<int64_t>(days) * 24 + hours) * 60 + minutes) * kMinuteMs;
    }
    // A period must not end before it starts. With a start 60 minutes and an end 120 minutes
    // before the execution, the end moves to 60 minutes before it as well, and the fields are
    // written again to show this.
    if (settings.periodStartMs < 0 && settings.periodEndMs < 0 && settings.periodEndMs < settings.periodStartMs) {
        settings.periodEndMs = settings.periodStartMs;
        ShowPeriod();
    }
    UpdateExecutionTexts(false);
}

void CBackupJobDlg::OnPeriodChanged()
{
    ReadPeriod();
}

void CBackupJobDlg::OnWholeTrack(bool whole)
{
    // Both buttons are set because Qt ignores unchecking the checked button of an exclusive group;
    // checking its partner is what clears it.
    m_whole->setChecked(whole);
    m_period->setChecked(!whole);
    settings.wholeTrack = whole;
    const int64_t values[2] = {settings.periodStartMs, settings.periodEndMs};
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < 3; ++i)
            m_periodFields[static_cast<size_t>(r * 3 + i)]->setEnabled(!whole && values[r] <= 0);
    UpdateExecutionTexts(false);
}

// Switches the start of the period between an absolute time and an offset, so that an absolute
// start remains only while the job continues from the last image. With execution at 14:00 and an
// interval of 60 minutes, switching on sets the start to 13:00; switching off turns 13:00 back
// into an offset of -60 minutes.
void CBackupJobDlg::OnContinue()
{
    settings.continueFromLast = m_continue->isChecked() && settings.repeat;
    if (!settings.continueFromLast && settings.periodStartMs > 0) {
        const int64_t start = PickerTime();
        settings.periodStartMs -= start;
        // A start after the execution would give a positive value, which would be taken for an
        // absolute time; one minute before the execution replaces it.
        if (settings.periodStartMs > 0)
            settings.periodStartMs = -kMinuteMs;
    } else if (settings.continueFromLast) {
        const int64_t start = PickerTime();
        settings.periodStartMs = start - settings.intervalMs;
    }
    // The fields must be written before they are read: after a switch back to an offset they still
    // show "Auto", and ReadPeriod would take that as 0.
    ShowPeriod();
    ReadPeriod();
}

// Shows the periods that the first and the next execution would cover. nextStart also renews the
// start label and nextExecutionMs; changes to the period pass false because neither depends on it.
void CBackupJobDlg::UpdateExecutionTexts(bool nextStart)
{
    int64_t v = PickerTime();
    if (m_nextRegular->isChecked())
        v = autobackup::NextRegularExecution(v, settings.intervalMs, settings.repeat, NowMs());
    const int64_t ps = settings.periodStartMs;
    const int64_t pe = settings.periodEndMs;
    if (settings.wholeTrack) {
        for (QLabel* l : m_execution) {
            l->clear();
            l->setEnabled(false);
        }
    } else {
        // Example with execution at 14:00, a period from -60 minutes to 0 and an interval of 60
        // minutes: the first execution covers 13:00 to 14:00, the next one 14:00 to 15:00. A job
        // that continues from the last image starts its next period at the end of the first, so
        // the two join.
        const int64_t firstStart = ps > 0 ? ps : autobackup::AddIntervalLocal(v, ps);
        const int64_t firstEnd = pe > 0 ? pe : autobackup::AddIntervalLocal(v, pe);
        m_execution[0]->setText(TimeAndDate(firstStart));
        m_execution[1]->setText(TimeAndDate(firstEnd));
        for (QLabel* l : m_execution)
            l->setEnabled(true);
        if (settings.repeat && settings.intervalMs != 0) {
            const int64_t w = autobackup::AddIntervalLocal(v, settings.intervalMs);
            // An offset (also 0) counts from the next execution.
            const int64_t nextStartMs = settings.continueFromLast ? firstEnd
                                        : ps <= 0                 ? autobackup::AddIntervalLocal(w, ps)
                                                                  : ps;
            const int64_t nextEndMs = pe > 0 ? pe : autobackup::AddIntervalLocal(w, pe);
            m_execution[2]->setText(TimeAndDate(nextStartMs));
            m_execution[3]->setText(TimeAndDate(nextEndMs));
        } else {
            m_execution[2]->clear();
            m_execution[3]->clear();
        }
    }
    if (nextStart)
        updateNextStart();
}

// Computes the execution time in the same way as UpdateExecutionTexts, and the two must agree. A
// time already past is shown as an immediate start.
void CBackupJobDlg::updateNextStart()
{
    int64_t v = PickerTime();
    if (m_nextRegular->isChecked())
        v = autobackup::NextRegularExecution(v, settings.intervalMs, settings.repeat, NowMs());
    const CTimeStamp t(v);
    if (v >= NowMs())
        m_nextStart->setText(QStringLiteral("%1: %2 %3")
                                 .arg(TrText("Naechster Start"), QString::fromUtf8(t.formatTime(false).c_str()),
                                      QString::fromUtf8(t.formatDate(0).c_str())));
    else
        m_nextStart->setText(TrText("Naechster Start: Sofort"));
    // settings.startMs is still the start from before the edit, because only accept stores the
    // picker time. With the box off, accept therefore sets nextExecutionMs again.
    settings.nextExecutionMs = m_nextRegular->isChecked() ? v : settings.startMs;
}

// The current name is offered as the starting point, and a cancelled choice changes nothing.
// setText does not emit textEdited, so fileChosen and the validation are handled here and not by
// OnFileEdited.
void CBackupJobDlg::OnChooseFile()
{
    std::string path = JoinFileName();
    if (dialogHost().saveFile("", "(*.*)|*.*||", path) != kDialogOk)
        return;
    SplitFileName(path);
    m_path->setText(QString::fromStdString(settings.path));
    m_extension->setText(QString::fromStdString(settings.extension));
    settings.fileChosen = true;
    Validate();
}

// Typing in either field counts as choosing a file, which Validate requires before it allows OK.
void CBackupJobDlg::OnFileEdited()
{
    settings.path = m_path->text().left(kMaxPathChars).toStdString();
    settings.extension = m_extension->text().left(kMaxPathChars).toStdString();
    settings.fileChosen = true;
    Validate();
}

// The number of files matters only in the counting mode, so its field is locked in the others.
void CBackupJobDlg::setFileMode(int mode)
{
    settings.fileMode = mode;
    m_fileCount->setEnabled(mode == autobackup::kFileModeCount);
}

// At least one file is needed. accept applies the same lower limit again, since an emptied field
// does not bring the signal that leads here.
void CBackupJobDlg::OnFileCountDone()
{
    if (m_fileCount->text().trimmed().toInt() <= 0)
        m_fileCount->setText(QStringLiteral("1"));
}

// Anything but a track clears both names, which disables OK. The password choice is reset only
// when the recorder changes or none is selected, so moving between tracks of one recorder keeps
// it.
void CBackupJobDlg::OnTreeSelection()
{
    const std::string before = settings.recorderName;
    if (m_tree->GetSelectedTrack()) {
        settings.trackName = m_tree->SelectedTrack();
        settings.recorderName = m_tree->SelectedRecorder();
    } else {
        settings.trackName.clear();
        settings.recorderName.clear();
    }
    Validate(settings.recorderName != before || settings.recorderName.empty());
}

// Takes the tree lock itself; Validate calls it without holding one.
bool CBackupJobDlg::recorderHasStandardPassword(const std::string& name) const
{
    oxp::ScopedLock<CDataTree> lock(m_data);
    const CTreeNode* list = findNodeByPath(m_data.root(), "Programm/RecorderList");
    for (int i = 0; list && i < list->childCount(); ++i) {
        const CTreeNode* rec = list->childAt(i);
        const CTreeNode* pm = rec->findChild("PasswordMode");
        if (textAt(rec, "Name") == name && intOf(pm) == 1)
            return true;
    }
    return false;
}

// Decides alone whether OK is enabled, so each handler that changes the file, the track or the
// password has to end here. resetPassword picks the standard password if the recorder has one, and
// the other choice if not.
void CBackupJobDlg::Validate(bool resetPassword)
{
    const std::string& p = settings.path;
    // A path ending in a slash, backslash or colon names a folder or drive but no file.
    bool ok = !p.empty() && p.back() != '/' && p.back() != ':' && p.back() != '\\';
    ok = ok && !settings.extension.empty() && settings.fileChosen && !settings.recorderName.empty() &&
         !settings.trackName.empty();
    if (!settings.recorderName.empty()) {
        CRasLink* link = CRasLink::instance();
        if (!link || !link->isAvailable())
            m_connection->setText(TrText("Keine Information"));
        else if (link->needsDial(settings.recorderName.c_str()))
            m_connection->setText(TrText("Vorsicht! Waehlverbindung!"));
        else
            m_connection->setText(TrText("Netzwerkverbindung"));
        const bool standard = recorderHasStandardPassword(settings.recorderName);
        m_otherPassword->setEnabled(true);
        m_cameras->setEnabled(true);
        m_standardPassword->setEnabled(standard);
        if (resetPassword) {
            m_standardPassword->setChecked(standard);
            m_otherPassword->setChecked(!standard);
        }
        // Follows the radio buttons, so it has to come after their reset.
        m_password->setEnabled(m_otherPassword->isChecked());
    } else {
        m_connection->setText(TrText("Keine Auswahl"));
        for (QWidget* w : {static_cast<QWidget*>(m_standardPassword), static_cast<QWidget*>(m_otherPassword),
                           static_cast<QWidget*>(m_password), static_cast<QWidget*>(m_cameras)})
            w->setEnabled(false);
    }
    // The other password must not be empty, while the standard one is taken from the recorder in
    // accept and needs no text.
    if (m_otherPassword->isChecked() && m_password->text().isEmpty())
        ok = false;
    m_ok->setEnabled(ok);
}

void CBackupJobDlg::OnCameras()
{
    CCameraFilterDlg filter(this);
    filter.mask = settings.cameraMask;
    {
        // The lock covers only the copying of the names and is released before the filter dialog
        // runs, so the tree is not blocked while the user chooses. Cameras beyond the 24 boxes are
        // left out.
        oxp::ScopedLock<CDataTree> lock(m_data);
        const CTreeNode* list = findNodeByPath(m_data.root(), "Programm/RecorderList");
        const CTreeNode* rec = m_data.findItemByText(list, "Name", settings.recorderName.c_str());
        const CTreeNode* cameras = rec ? rec->findChild("CameraList") : nullptr;
        for (int i = 0; cameras && i < cameras->childCount() && i < CCameraFilterDlg::kCameras; ++i)
            filter.names[static_cast<size_t>(i)] = textAt(cameras->childAt(i), "Name");
    }
    // The filter sets its mask to 0 on cancel, so the job's mask is replaced only after OK.
    if (filter.DoModal() == kDialogOk)
        settings.cameraMask = filter.mask;
}

void CBackupJobDlg::accept()
{
    // The button's state carries the result of Validate, so an incomplete job is refused here
    // however accept was called.
    if (!m_ok->isEnabled())
        return;
    settings.startMs = PickerTime();
    // Period, file count and interval are read again because a field left empty sends no
    // editingFinished, and its handler has not run.
    ReadPeriod();
    settings.fileCount = std::max(1, m_fileCount->text().trimmed().toInt());
    readInterval();
    // The next execution follows the start just read.
    if (!m_nextRegular->isChecked())
        settings.nextExecutionMs = settings.startMs;
    settings.password = m_password->text().left(kMaxPasswordChars).toStdString();
    if (!settings.repeat)
        settings.continueFromLast = false;
    // Stays -1 if the recorder or track is no longer in the tree, which can change while the
    // dialog is open because no lock is held in between.
    settings.trackId = -1;
    {
        oxp::ScopedLock<CDataTree> lock(m_data);
        const CTreeNode* list = findNodeByPath(m_data.root(), "Programm/RecorderList");
        for (int i = 0; list && i < list->childCount(); ++i) {
            const CTreeNode* rec = list->childAt(i);
            if (textAt(rec, "Name") != settings.recorderName)
                continue;
            // Replaces the text of the password field, stored above, with the recorder's current
            // password.
            if (m_standardPassword->isChecked())
                settings.password = textAt(rec, "Password");
            const CTreeNode* tracks = rec->findChild("TrackList");
            for (int t = 0; tracks && t < tracks->childCount(); ++t) {
                const CTreeNode* track = tracks->childAt(t);
                const CTreeNode* id = track->findChild("TrackID");
                if (id && textAt(track, "Name") == settings.trackName)
                    settings.trackId = intOf(id);
            }
            settings.recorderItemId = rec->id();
        }
    }
    // The factor is widened before multiplying, since the largest size, 2000000 MB, is
    // 2097152000000 bytes and exceeds 32 bits. 0 stands for a backup that is not split.
    settings.splitSizeBytes = m_split->isChecked() ? static_cast<int64_t>(m_splitSize->value()) * kMegabyte : 0;
    QDialog::accept();
}

} // namespace ox
