/*
 * Three modal dialogs: one for a date and time or a picture number, one for the delays between
 * synchronised splits, and one for a name. In each, DoModal() runs OnInitDialog() and then exec(),
 * and an overridden accept() decides what OK does. The date and name dialogs pass their data
 * through members, which the caller sets before DoModal() and reads after it. The delay dialog
 * reads the data tree at the start, works on its own offsets and writes the tree back only in
 * accept(), so Cancel leaves the tree's delays alone.
 */
#include "dialogs/tools/ToolDialogs.h"

#include <QDateEdit>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "ui/DialogHost.h"
#include "ui/Translate.h"
#include "core/tree/DataTree.h"
#include "core/services/MessagePresenter.h"
#include "core/tree/SplitFolders.h"
#include "core/data/TimeStamp.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeNode.h"
#include "ui/SplitOperations.h"
#include "dialogs/tools/TimeCodeEdit.h"
#include "platform/kernel/Mutex.h"
#include "ui/DateFormat.h"
#include "core/tree/TreeValues.h"

namespace ox {

namespace {

// Qt then shows this moment in local time; ms1601Of() is the way back.
QDateTime localOf(int64_t ms1601)
{
    return QDateTime::fromMSecsSinceEpoch(ms1601 - CTimeStamp::kUnixEpochMs);
}

int64_t ms1601Of(const QDateTime& local)
{
    return local.toMSecsSinceEpoch() + CTimeStamp::kUnixEpochMs;
}

// Rounds down below zero too: 1999 gives 1000 and -1500 gives -2000, where plain integer division
// would move towards zero.
int64_t floorSeconds(int64_t ms)
{
    const int64_t rest = ms % 1000;
    return rest < 0 ? ms - rest - 1000 : ms - rest;
}

// Adds the two buttons and returns OK, so that a dialog can enable or disable it. QDialog::accept
// is virtual, so the connection reaches each dialog's own accept().
QPushButton* okCancel(QDialog& dialog, QBoxLayout* layout)
{
    auto* buttons = new QDialogButtonBox(&dialog);
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    return ok;
}

// Both callers hold the tree lock while they look up and use the node, and both allow for a
// missing one.
CTreeNode* syncValue(CTreeNode* split, const char* key)
{
    return findNodeByPath(split, (std::string("View/") + key).c_str());
}

} // namespace

// ---- CDialogDateTime

CDialogDateTime::CDialogDateTime(ISplitOperations* splits, QWidget* parent)
    : QDialog(parent), m_splits(splits), m_dateLabel(new QLabel(QStringLiteral("Datum:"), this)),
      m_timeLabel(new QLabel(QStringLiteral("Uhrzeit:"), this)),
      m_pictureLabel(new QLabel(QStringLiteral("Bildnummer"), this)), m_date(new QDateEdit(this)),
      m_time(new QTimeEdit(this)), m_picture(new QLineEdit(this)),
      m_current(new QPushButton(QStringLiteral("aktuell"), this))
{
    setWindowTitle(QStringLiteral("Datum/Uhrzeit"));
    m_date->setCalendarPopup(true);
    m_date->setDisplayFormat(DatePickerFormat());
    // Without a time (0, a track that has not reported one) the date stands
    // at its lowest and shows as an empty field.
    m_date->setSpecialValueText(QStringLiteral(" "));
    m_time->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    m_picture->setMaxLength(10);
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    grid->addWidget(m_dateLabel, 0, 0);
    grid->addWidget(m_date, 0, 1);
    grid->addWidget(m_timeLabel, 1, 0);
    grid->addWidget(m_time, 1, 1);
    grid->addWidget(m_pictureLabel, 2, 0);
    grid->addWidget(m_picture, 2, 1);
    grid->addWidget(m_current, 0, 2);
    layout->addLayout(grid);
    okCancel(*this, layout);
    connect(m_current, &QPushButton::clicked, this, [this] { OnCurrent(); });
}

int CDialogDateTime::DoModal()
{
    OnInitDialog();
    return exec() == QDialog::Accepted ? kDialogOk : kDialogCancel;
}

void CDialogDateTime::OnInitDialog()
{
    // Comes before the caption, so a caption from the caller is shown as given.
    TranslateWindowTexts(this);
    if (!caption.empty())
        setWindowTitle(QString::fromStdString(caption));
    // Without a current time, the "aktuell" button goes back to the time the dialog opened with.
    if (currentTimeMs == 0)
        currentTimeMs = timeMs;
    // 64-bit times: the pickers reach from 1970 to the end of their calendar.
    m_date->setMinimumDate(QDate(1970, 1, 1));
    // The mode opens either date and time or the picture number for input; the other fields stay
    // visible but disabled.
    m_dateLabel->setEnabled(dateMode);
    m_date->setEnabled(dateMode);
    m_timeLabel->setEnabled(dateMode);
    m_time->setEnabled(dateMode);
    m_pictureLabel->setEnabled(!dateMode);
    m_picture->setEnabled(!dateMode);
    // Comes after the minimum date is set, so an earlier time is held at that minimum and shows as
    // the empty field.
    showMembers();
    if (m_splits)
        CentreOver(*this, m_splits->currentSplitRect());
}

void CDialogDateTime::showMembers()
{
    const QDateTime local = localOf(timeMs);
    m_date->setDate(local.date());
    m_time->setTime(local.time());
    m_picture->setText(QString::number(pictureNumber));
}

// Writes the members as well as the fields, so Validate() later finds the current time with its
// milliseconds.
void CDialogDateTime::OnCurrent()
{
    timeMs = currentTimeMs;
    pictureNumber = currentPicture;
    showMembers();
}

// Takes the fields over into the members and returns whether the dialog may close. A missing date
// is refused before a member is touched. A time outside the track moves to the nearer end and
// keeps the dialog open, so the operator sees the corrected value and can confirm it with a second
// OK.
bool CDialogDateTime::Validate()
{
    // The pickers show whole seconds; while they show the member's second,
    // the member keeps its milliseconds.
    int64_t t = ms1601Of(QDateTime(m_date->date(), QTime(m_time->time().hour(), m_time->time().minute(),
                                                        m_time->time().second())));
    // For a member at 12.345 s the pickers show 12 s. If they still do, t becomes 12.345 s again
    // instead of losing 345 ms.
    if (t == floorSeconds(timeMs))
        t = timeMs;
    // The lowest date shows as the empty field: no date was given.
    if (dateMode && m_date->date() <= m_date->minimumDate()) {
        showMessage(Translate("Bitte geben Sie ein Datum ein."), Translate("Fehler"), MsgButtons::eOk,
                    MsgIcon::eError);
        return false;
    }
    bool isNumber = false;
    const qlonglong number = m_picture->text().trimmed().toLongLong(&isNumber);
    // Text that is not a number counts as picture 0.
    pictureNumber = isNumber ? number : 0;
    if (!rangeCheck) {
        timeMs = t;
        return true;
    }
    // In picture mode an out-of-range number is corrected without a message, and OK goes through.
    if (!dateMode) {
        pictureNumber = ClampPictureNumber(pictureNumber, lowestPicture, highestPicture);
        m_picture->setText(QString::number(pictureNumber));
        timeMs = t;
        return true;
    }
    // Compared in whole seconds, as the operator sees them: with the track end at 10.250 s, a
    // choice of 10 s or of anything up to 10.999 s is inside.
    const TrackRangeCheck where = CheckTrackRange(t, floorSeconds(trackStartMs), floorSeconds(trackEndMs) + 999);
    if (where == TrackRangeCheck::kInside) {
        // Brings the accepted time back to the exact limits: with a start of 5.700 s, a choice of
        // 5 s becomes 5.700 s. The max() keeps the upper bound from lying below the lower one,
        // which std::clamp does not allow.
        timeMs = std::clamp(t, trackStartMs, std::max(trackStartMs, trackEndMs));
        return true;
    }
    const bool before = where == TrackRangeCheck::kBeforeStart;
    // The member takes the limit with its milliseconds, so the next Validate() recognises the
    // shown second and accepts it.
    timeMs = before ? trackStartMs : trackEndMs;
    showMembers();
    const CTimeStamp stamp = CTimeStamp::fromUs(timeMs * 1000);
    const std::string text = std::string(Translate(before ? "Spuranfang" : "Spurende")) + ": " +
                             stamp.formatDate(0).c_str() + " " + stamp.formatTime(false).c_str();
    showMessage(text, Translate("Fehler"), MsgButtons::eOk, MsgIcon::eError);
    return false;
}

// Every OK passes through here, and a failed check leaves the dialog open.
void CDialogDateTime::accept()
{
    if (Validate())
        QDialog::accept();
}

// ---- CDialogSyncDelay

CDialogSyncDelay::CDialogSyncDelay(CDataTree& tree, ISplitOperations& splits, QWidget* parent)
    : QDialog(parent), m_tree(tree), m_splits(splits), m_picker(splits.createLayoutPicker(this)),
      m_edit(new CTimeCodeEdit(this)), m_applyAll(new QPushButton(QStringLiteral("Fuer alle uebernehmen"), this)),
      m_resetAll(new QPushButton(QStringLiteral("Alle zuruecksetzen"), this))
{
    setWindowTitle(QStringLiteral("Zeitversetzte Synchronisation"));
    auto* layout = new QVBoxLayout(this);
    auto* intro =
        new QLabel(QStringLiteral("Stellen Sie hier die Zeitversetzung zwischen den ausgewaehlten Spuren ein:"), this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    m_picker->setMinimumSize(240, 180);
    layout->addWidget(m_picker, 1);
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("hh:mm:ss:hs"), this), 0, 0);
    grid->addWidget(m_edit, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Stunden (00-23)"), this), 1, 0);
    grid->addWidget(new QLabel(QStringLiteral("Minuten (00-59)"), this), 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Sekunden (00-59)"), this), 2, 0);
    grid->addWidget(new QLabel(QStringLiteral("Hundertstel (00-99)"), this), 2, 1);
    layout->addLayout(grid);
    auto* row = new QHBoxLayout;
    row->addWidget(m_applyAll);
    row->addWidget(m_resetAll);
    layout->addLayout(row);
    okCancel(*this, layout);
    // Room for the eleven characters plus 40 pixels for the arrows and the frame.
    m_edit->setMinimumWidth(m_edit->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00:00")) + 40);
    m_edit->setEnabled(false);
    m_picker->installEventFilter(this);
    connect(m_applyAll, &QPushButton::clicked, this, [this] { OnApplyToAll(); });
    connect(m_resetAll, &QPushButton::clicked, this, [this] { OnResetAll(); });
}

// The picker is a child and outlives this part of the object, so the filter is taken off first.
CDialogSyncDelay::~CDialogSyncDelay()
{
    m_picker->removeEventFilter(this);
}

bool CDialogSyncDelay::eventFilter(QObject* watched, QEvent* event)
{
    // The control picks on the press; its choice is read once it handled it.
    if (watched == m_picker && event->type() == QEvent::MouseButtonPress)
        QTimer::singleShot(0, this, [this] { OnSplitChosen(); });
    return QDialog::eventFilter(watched, event);
}

int CDialogSyncDelay::DoModal()
{
    OnInitDialog();
    return exec() == QDialog::Accepted ? kDialogOk : kDialogCancel;
}

void CDialogSyncDelay::OnInitDialog()
{
    TranslateWindowTexts(this);
    // No split is shown yet, so takeShownValue() has nowhere to store a value until one is picked.
    m_shown = -1;
    std::array<int32_t, kSyncSplitCount> ids{};
    std::array<int32_t, kSyncSplitCount> delays{};
    {
        // Held for the whole loop, so that the IDs and delays of all splits belong together. The
        // block ends it before the offsets are computed.
        oxp::ScopedLock<CDataTree> lock(m_tree);
        for (int i = 0; i < kSyncSplitCount; ++i) {
            CTreeNode* split = m_splits.folders().GetSplitNode(i);
            const CTreeNode* id = syncValue(split, "DecomSyncID");
            const CTreeNode* delay = syncValue(split, "DecomSyncDelay");
            // A missing node reads as 0, and an ID of 0 means that the split is not synchronised.
            ids[static_cast<size_t>(i)] = ox::intOf(id, 0);
            delays[static_cast<size_t>(i)] = ox::intOf(delay, 0);
        }
        m_tree.flushChanges();
    }
    m_offsets = OffsetsFromDelays(ids, delays);
    m_edit->setEnabled(true);
    CentreOver(*this, m_splits.currentSplitRect());
}

// Stores the edit's value for the split on display, but only if the operator changed it. The edit
// shows hundredths and wraps at a day, so writing back an untouched 12345 ms would turn it into
// 12340.
void CDialogSyncDelay::takeShownValue()
{
    if (m_shown >= 0 && m_edit->edited())
        m_offsets.offsetMs[static_cast<size_t>(m_shown)] = m_edit->getValueMs();
}

void CDialogSyncDelay::OnSplitChosen()
{
    const int picked = m_splits.pickedSplit(m_picker);
    // A press that picked no split leaves the display as it is.
    if (picked < 0 || picked >= kSyncSplitCount)
        return;
    m_edit->setEnabled(true);
    // Must run before m_shown changes, or the typed value would go to the newly picked split.
    takeShownValue();
    m_shown = picked;
    m_edit->setValueMs(m_offsets.offsetMs[static_cast<size_t>(m_shown)]);
}

// Uses the value in the edit even if no split is shown. The reference and unsynchronised splits
// keep their own offsets; if one of them is on display, the edit returns to its stored value.
void CDialogSyncDelay::OnApplyToAll()
{
    const int32_t value = m_edit->getValueMs();
    ApplyOffsetToAll(m_offsets, value);
    if (m_shown >= 0)
        m_edit->setValueMs(m_offsets.offsetMs[static_cast<size_t>(m_shown)]);
}

void CDialogSyncDelay::OnResetAll()
{
    ResetOffsets(m_offsets);
    // Also clears the edited flag, so a value typed earlier cannot come back through
    // takeShownValue().
    m_edit->setValueMs(0);
}

void CDialogSyncDelay::accept()
{
    // The last typed value has not been stored yet if no other split was picked after it.
    takeShownValue();
    const std::array<int32_t, kSyncSplitCount> delays = DelaysFromOffsets(m_offsets);
    {
        oxp::ScopedLock<CDataTree> lock(m_tree);
        for (int i = 0; i < kSyncSplitCount; ++i) {
            // Splits that are not synchronised keep what the tree holds for them.
            if (!m_offsets.synced[static_cast<size_t>(i)])
                continue;
            CTreeNode* split = m_splits.folders().GetSplitNode(i);
            if (CTreeNode* delay = syncValue(split, "DecomSyncDelay"))
                delay->setIntNotify(delays[static_cast<size_t>(i)]);
            // The ID keeps its value and is only reported as changed. This comes after the delay
            // is set, so whoever reacts to the ID finds the new delay.
            if (CTreeNode* id = syncValue(split, "DecomSyncID"))
                id->notifyChanged();
        }
        m_tree.flushChanges();
    }
    QDialog::accept();
}

// ---- CDialogRename

CDialogRename::CDialogRename(QWidget* parent) : QDialog(parent), m_edit(new QLineEdit(this)), m_ok(nullptr)
{
    setWindowTitle(QStringLiteral("Name aendern"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_edit);
    // Has to come before OnNameChange() can run, since that method uses m_ok.
    m_ok = okCancel(*this, layout);
    connect(m_edit, &QLineEdit::textChanged, this, [this] { OnNameChange(); });
}

int CDialogRename::DoModal()
{
    OnInitDialog();
    return exec() == QDialog::Accepted ? kDialogOk : kDialogCancel;
}

void CDialogRename::OnInitDialog()
{
    TranslateWindowTexts(this);
    if (!caption.empty())
        setWindowTitle(QString::fromStdString(caption));
    m_edit->setText(QString::fromStdString(name));
    m_edit->selectAll();
    m_edit->setFocus();
    // Called directly because setText() sends no signal when the text stays the same: with an
    // empty name, OK would otherwise stay enabled.
    OnNameChange();
}

// Runs on each change of the text, so name follows the typing before OK is pressed. Outer blanks
// are cut: "  Tor 1 " gives "Tor 1", and blanks alone disable OK.
void CDialogRename::OnNameChange()
{
    name = m_edit->text().trimmed().toStdString();
    m_ok->setEnabled(!name.empty());
}

void CDialogRename::accept()
{
    OnNameChange();
    // Repeats the test for calls that do not come through the OK button, so an empty name cannot
    // be accepted.
    if (!name.empty())
        QDialog::accept();
}

} // namespace ox
