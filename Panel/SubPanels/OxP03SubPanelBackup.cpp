/*
 * Lets an operator set the start and end of a backup on the current split's track, choose the
 * target file, and start or stop the backup. Most of the state lies in the split's nodes of the
 * shared data tree: the panel writes a command with a flag there, and the split answers in
 * PositionFlag. That answer reaches Refresh through a tree observer and a posted window message;
 * Refresh stores the reported position as the range and then updates labels and buttons. An
 * automatic backup takes the same path as a chain of steps held in m_autoStep. Tree nodes are read
 * and written under the tree lock, while dialogs open without it, so the split is fetched again
 * after each dialog.
 */
#include "Panel/SubPanels/OxP03SubPanelBackup.h"


#include <QEvent>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/tree/SplitState.h"
#include "Panel/SubPanels/OxP03BackupTarget.h"
#include "Panel/Host/OxP03PanelHost.h"
#include "lib_communication/split/stream/BackupParts.h"
#include "core/tree/TreeValues.h"
#include "Panel/Skin/ImageServer.h"
#include "ui/DialogHost.h"
#include "core/tree/DataTree.h"
#include "core/services/MessagePresenter.h"
#include "core/data/TimeStamp.h"
#include "core/log/Trace.h"
#include "core/text/TranslationTable.h"
#include "platform/kernel/Mutex.h"
#include "windowing/FileChooser.h"
#include "windowing/QtWindowPoster.h"
#include "render/picture/PictureOutput.h"
#include "protocol/SplitCommands.h"

namespace ox {

namespace {

// Hot-key codes of the panel.
enum HotKey : int32_t {
    kKeyStop = 122,
    kKeyStartOneBack = 131,
    kKeyStartTime = 132,
    kKeyEndOneForward = 133,
    kKeyStopTime = 134,
    kKeyFilter = 135,
    kKeyTarget = 136,
    kKeyStart = 137,
    kKeyEndOneBack = 139,
    kKeyStartOneForward = 140,
    kKeySplitBackup = 487,
};
// Control ids of the buttons.
enum ButtonId : int {
    kIdStartTime = 1001,
    kIdStopTime = 1002,
    kIdTargetFolder = 1003,
    kIdSplitBackup = 1004,
    kIdStartBackup = 1005,
    kIdFilter = 1006,
};

// One row of the button table; OnInit passes the four skins on in the order given here. A button
// with toggle set reports through OnSwitchedOn and OnSwitchedOff, the others through OnClicked.
struct ButtonSpec {
    const char* name;
    int id;
    int x, y;
    int skins[4];
    bool toggle;
    const char* tip;
};

// The rows must stay in the order of the Button enumerators, because m_buttons is filled by row
// number and read by enumerator, and OnSwitchedOn looks up kButtons[kStartBackup].id. The tips are
// keys for Translate, so changing a text here also changes its key.
constexpr ButtonSpec kButtons[COxP03SubPanelBackup::kButtonCount] = {
    {"Button StartTime", kIdStartTime, 5, 5, {615, 614, 617, 616}, false, "Startzeit"},
    {"Button StopTime", kIdStopTime, 45, 5, {619, 618, 621, 620}, false, "Stopzeit"},
    {"Button TargetFolder", kIdTargetFolder, 5, 41, {623, 622, 625, 624}, false, "Zielordner festlegen"},
    {"Button SplitBackup", kIdSplitBackup, 45, 41, {607, 606, 609, 608}, false, "Backup aufteilen"},
    {"Button StartBackup", kIdStartBackup, 85, 41, {611, 610, 613, 612}, true, "Backup starten"},
    {"Button Filter", kIdFilter, 85, 5, {603, 602, 605, 604}, false, "Filter"},
};

struct LabelSpec {
    int x, y, width, height;
    const char* text;
};

// The labels stand in three columns 205 pixels apart; each reaches to 4
// pixels before the next column (the last to 4 pixels before the panel's
// edge), so that a date with its time and a picture number fits.
constexpr int kLabelGap = 4;
constexpr int kPanelWidth = 745;
// 205 - 4 = 201, so a label at x 137 ends at 338, 4 pixels before the column at 342.
constexpr int kColumnWidth = 205 - kLabelGap;
// 745 - 4 - 547 = 194, so the last column ends at 741.
constexpr int kLastColumnWidth = kPanelWidth - kLabelGap - 547;

// Indexed by the Label enumerators, so the order matters here too. The backup file label covers
// two columns: 205 + 201 = 406 pixels from x 137 end at 543, 4 before the column at 547. Refresh
// replaces these texts once a split is there.
constexpr LabelSpec kLabels[COxP03SubPanelBackup::kLabelCount] = {
    {137, 9, kColumnWidth, 16, "Spur Beginn"},
    {342, 9, kColumnWidth, 16, "Spur Ende"},
    {547, 9, kLastColumnWidth, 16, "Freier Speicher"},
    {137, 33, kColumnWidth, 16, "Startzeit"},
    {342, 33, kColumnWidth, 16, "Stopzeit"},
    {547, 33, kLastColumnWidth, 16, "Max. Speicherbedarf"},
    {137, 57, 205 + kColumnWidth, 16, "Backupdatei"},
    {547, 57, kLastColumnWidth, 16, "Keine Aufteilung"},
};
constexpr int kFrameFilter = 135;
// The positioning flags the split reports back in PositionFlag.
constexpr int kFlagStartStep = 1;
constexpr int kFlagEndStep = 2;
// 3 and 4 store the reported position just as 1 and 2 do, but they also move a running automatic
// sequence on to its next step. One-picture steps use 1 and 2 and so never advance it.
constexpr int kFlagStartReported = 3;
constexpr int kFlagEndReported = 4;
constexpr int kRefreshLimitMs = 1000;
constexpr char kBackupSettings[] = "Programm/Configuration/Backup";
constexpr char kBackupAuto[] = "Programm/Configuration/Backup/BackupAuto";

QString translated(const char* text)
{
    return QString::fromUtf8(Translate(text));
}

// The pattern usually comes out of Translate, so a translation may hold at most three conversions
// and they must be %s. Surplus arguments are ignored, and a result longer than 1023 bytes is cut
// off.
std::string format(const char* pattern, const char* a, const char* b = "", const char* c = "")
{
    char text[1024];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

// The plain setters are for values the panel corrects by itself, or that must be in place before
// another node is announced. A node that isn't found is skipped silently.
void setInt64Plain(CTreeNode* split, const char* path, int64_t value)
{
    if (CTreeNode* n = nodeAt(split, path))
        n->setInt64(value);
}

void setIntPlain(CTreeNode* split, const char* path, int32_t value)
{
    if (CTreeNode* n = nodeAt(split, path))
        n->setInt(value);
}

// The told setters use the notifying calls, for changes that others have to react to, such as
// commands. Callers finish a group of them with flushChanges while still holding the lock.
void setInt64Told(CTreeNode* split, const char* path, int64_t value)
{
    if (CTreeNode* n = nodeAt(split, path))
        n->setInt64Notify(value);
}

void setIntTold(CTreeNode* split, const char* path, int32_t value)
{
    if (CTreeNode* n = nodeAt(split, path))
        n->setIntNotify(value);
}

// Date and time of a time stamp; a time of 0 shows "-" and no time.
std::pair<std::string, std::string> dateAndTime(int64_t ms)
{
    if (ms == 0)
        return {"-", ""};
    const CTimeStamp stamp(ms);
    return {stamp.formatDate(0).c_str(), stamp.formatTime(false).c_str()};
}

std::string labelWithTime(const char* word, int64_t ms)
{
    const auto [date, time] = dateAndTime(ms);
    return format(Translate("%s: %s %s"), Translate(word), date.c_str(), time.c_str());
}

// Expects the picture number as shown to the operator, counted from 1; the tree counts from 0, so
// Refresh adds 1 before the call.
std::string rangeEnd(const char* word, int picture, int64_t ms)
{
    const auto [date, time] = dateAndTime(ms);
    char text[512];
    std::snprintf(text, sizeof text, "%s : (%d) %s %s", Translate(word), picture, date.c_str(), time.c_str());
    return text;
}

int64_t systemClock()
{
    CTimeStamp now;
    now.setNow();
    return now.toMs();
}

} // namespace

// Shortens a path to its last part for the narrow label: "/data/backup/a.mpg" becomes "../a.mpg".
// A name without a slash, or with its last slash at the very front such as "/a.mpg", stays whole,
// and an empty path gives "-".
std::string BackupFileText(const std::string& path)
{
    if (path.empty())
        return "-";
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return path;
    return "../" + path.substr(slash + 1);
}

// A negative byte count means the space could not be found out and shows "-". Otherwise the bytes
// are cut to whole kilobytes first: 1572864 bytes are 1536 KB and show as "1.5 MB".
std::string BackupFreeSpaceText(const std::string& path)
{
    const int64_t bytes = BackupFreeBytes(path);
    if (bytes < 0)
        return "-";
    const int64_t kilobytes = bytes / 1024;
    char text[64];
    std::snprintf(text, sizeof text, "%0.1lf MB", static_cast<double>(kilobytes) / 1024.0);
    return text;
}

// The clock and the free-space query are held as callables, preset to the real functions. m_clock
// serves the refresh limit and the automatic file name; m_freeBytes serves the check in
// StartBackup, whereas the free-space label asks BackupFreeBytes directly.
COxP03SubPanelBackup::COxP03SubPanelBackup(IOxPPanelHost& host, QWidget* parent)
    : COxPPanel(parent), m_host(host), m_clock(systemClock), m_freeBytes(BackupFreeBytes)
{
}

COxP03SubPanelBackup::~COxP03SubPanelBackup()
{
    {
        // The tree refers to m_observer, a member of this object, so it has to be removed before
        // the object goes. The window handle is given back afterwards, when no tree change can be
        // sent to it any more.
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        detach();
    }
    if (m_handle)
        if (CQtWindowPoster* poster = CQtWindowPoster::instance())
            poster->unregisterWindow(m_handle);
}

bool COxP03SubPanelBackup::Create(QWidget* parent, QPoint origin, int ctrlId, bool visible)
{
    return COxPPanel::Create(parent, kBackgroundSkin, false, kThreshold, origin, QStringLiteral("RecConfig"), ctrlId,
                             nullptr, visible);
}

// Builds all the controls even after one has failed, so a single message at the end covers every
// failure and the result is false. The observer gets its target window here, but it is attached to
// the tree only in showEvent.
bool COxP03SubPanelBackup::OnInit()
{
    bool ok = true;
    for (int b = 0; b < kButtonCount; ++b) {
        const ButtonSpec& s = kButtons[b];
        COxPButton& button = m_buttons[static_cast<size_t>(b)];
        const QPoint at(s.x, s.y);
        const bool made = button.CreateFromResources(this, at, QString::fromLatin1(s.name), s.id, this, s.skins[0],
                                                     s.skins[1], s.skins[2], s.skins[3], s.toggle,
                                                     COxPButtonLogic::kNormal, translated(s.tip), true);
        // The button receives the panel's background at its own position, so that it can be drawn
        // over the matching piece of the picture.
        if (made)
            button.Images().SetBackdrop(Images().GetBitmap(0), at.x(), at.y());
        ok = made && ok;
    }
    for (int l = 0; l < kLabelCount; ++l) {
        const LabelSpec& s = kLabels[l];
        // The call stands before "&& ok" on purpose: the other way round, one earlier failure
        // would keep all further labels from being created.
        ok = CreateStaticLabel(m_labels[static_cast<size_t>(l)], translated(s.text), QRect(s.x, s.y, s.width, s.height),
                               this) &&
             ok;
    }
    if (CQtWindowPoster* poster = CQtWindowPoster::instance())
        m_handle = poster->registerWindow(this);
    m_observer.setTarget(m_handle, kMsgTreeChanged, 0, 0);
    if (!ok)
        showMessage(Translate("BackupPanel: Graphics not complete!"), Translate("Fatal error!"), MsgButtons::eOk,
                    MsgIcon::eError);
    return ok;
}

// The caller must hold the tree lock. Calling it twice does no harm, as m_observing is cleared
// after the first removal.
void COxP03SubPanelBackup::detach()
{
    if (m_observing)
        CDataTree::instance().removeInterface(&m_observer);
    m_observing = false;
}

// Skips the write when the text is unchanged, which spares needless repaints during frequent
// refreshes; always forces it.
void COxP03SubPanelBackup::setLabel(Label l, const QString& text, bool always)
{
    COxPStatic& label = m_labels[static_cast<size_t>(l)];
    if (always || label.text() != text)
        label.setText(text);
}

// Changes the state only when the button crosses between disabled and not disabled. An enabled
// button that is just being pressed therefore keeps its pressed state when a refresh comes in.
void COxP03SubPanelBackup::setButtonState(Button b, bool enabled)
{
    COxPButton& button = m_buttons[static_cast<size_t>(b)];
    const int state = enabled ? COxPButtonLogic::kNormal : COxPButtonLogic::kDisabled;
    if (enabled ? button.GetState() == COxPButtonLogic::kDisabled : button.GetState() != COxPButtonLogic::kDisabled)
        button.SetState(state, true);
}

// Works in two locked passes. The first takes over the split's position report and repairs the
// stored range; the second reads what the controls show. Between them the lock is free, since the
// last step of an automatic backup may open message boxes. Runs on tree changes and directly after
// the panel's own commands.
void COxP03SubPanelBackup::Refresh()
{
    CDataTree& tree = CDataTree::instance();
    int64_t ts = 0, te = 0, bs = 0, be = 0, partSize = 0;
    int sp = 0, ep = 0, maxPictureSize = 0, pf = 0;
    bool usable = true, running = false, autoNames = false, gops = false;
    std::string path;
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* split = m_host.GetCurrentSplitNode();
        if (!split) {
            for (Button b : {kStartTime, kStopTime, kTargetFolder, kSplitBackup, kStartBackup})
                setButtonState(b, false);
            for (COxPStatic& label : m_labels)
                label.setText(QString());
            return;
        }
        ts = int64At(split, "TrackInfo/TimeStart");
        te = int64At(split, "TrackInfo/TimeEnd");
        const int64_t tp = int64At(split, "TrackInfo/PosTime");
        const int m = intAt(split, "TrackInfo/TrackMaxPos");
        m_host.UpdateInfoBlock();
        pf = intAt(split, "TrackInfo/PositionFlag");
        // The report is consumed here, so a later refresh doesn't store the same position again.
        // Both flags must be cleared before GotoTime below, which writes a new CommandFlag that
        // would otherwise be lost.
        setIntPlain(split, "TrackInfo/PositionFlag", 0);
        setIntPlain(split, "CommandFlag", 0);
        const bool pictureMode = (intAt(split, "TrackInfo/TrackFlags") & 1) != 0;
        // A start time of 0 means no range was chosen yet, so the whole track becomes the range.
        if (int64At(split, "Backup/BackupStartTime") == 0) {
            setInt64Plain(split, "Backup/BackupStartTime", ts);
            setInt64Plain(split, "Backup/BackupEndTime", te);
        }
        // With dates, a start outside the track falls back to the track's beginning: for a track
        // from 1000 to 5000, a stored start of 6000 becomes 1000 and picture 0. In picture mode
        // the times don't decide the range, so they aren't checked against the track.
        if (!pictureMode) {
            const int64_t start = int64At(split, "Backup/BackupStartTime");
            if (start < ts || start > te) {
                setIntPlain(split, "Backup/StartPicture", 0);
                setInt64Plain(split, "Backup/BackupStartTime", ts);
            }
        }
        const int64_t end = int64At(split, "Backup/BackupEndTime");
        // An end time of 0 is replaced in both modes; the comparison with the track's limits
        // applies to dates alone.
        if (end == 0 || (!pictureMode && (end < ts || end > te))) {
            setIntPlain(split, "Backup/StopPicture", m);
            setInt64Plain(split, "Backup/BackupEndTime", te);
        }
        // In picture mode, two zeros count as a range not chosen yet and become the whole track, 0
        // to TrackMaxPos.
        if (pictureMode && intAt(split, "Backup/StartPicture") == 0 && intAt(split, "Backup/StopPicture") == 0) {
            setIntPlain(split, "Backup/StopPicture", m);
            setInt64Plain(split, "Backup/BackupStartTime", ts);
            setInt64Plain(split, "Backup/BackupEndTime", te);
        }
        // Comes after the defaults above, so that a position the split has just reported wins over
        // them.
        if (pf == kFlagStartStep || pf == kFlagStartReported) {
            setIntPlain(split, "Backup/StartPicture", intAt(split, "TrackInfo/TrackPos"));
            setInt64Plain(split, "Backup/BackupStartTime", tp);
        } else if (pf == kFlagEndStep || pf == kFlagEndReported) {
            setIntPlain(split, "Backup/StopPicture", intAt(split, "TrackInfo/TrackPos"));
            setInt64Plain(split, "Backup/BackupEndTime", tp);
        }
        // The end position of a sequence only writes; its start waits for
        // the lock to be free, as it may ask the operator.
        if (pf == kFlagStartReported)
            GotoTime(kAutoGoToEnd);
    }
    // Must stay outside the lock: this step runs StartBackup, which may wait for an answer from
    // the operator. GotoTime ignores the call unless the automatic sequence stands at this step,
    // so a stop time set by hand starts nothing.
    if (pf == kFlagEndReported)
        GotoTime(kAutoStart);
    {
        // Everything shown is read after the automatic step, as StartBackup may just have changed
        // the path and DoBackup. The current split is fetched again because the lock was released
        // in between.
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* split = m_host.GetCurrentSplitNode();
        if (!split)
            return;
        const int localFlags = intAt(split, "LocalTrackFlags");
        if (intAt(split, "Connection/isMPEG") != 0 && intAt(split, "State") == kSplitStateLocal && (localFlags & 1) &&
            !(localFlags & 2))
            usable = false;
        path = textAt(split, "Backup/Path");
        partSize = int64At(split, "Backup/BackupPartSize");
        running = intAt(split, "Backup/DoBackup") > 0;
        autoNames = intAt(tree.root(), kBackupAuto) != 0;
        sp = intAt(split, "Backup/StartPicture");
        ep = intAt(split, "Backup/StopPicture");
        maxPictureSize = intAt(split, "Backup/MaxPictureSize");
        gops = intAt(split, "Connection/isMPEG") != 0;
        bs = int64At(split, "Backup/BackupStartTime");
        be = int64At(split, "Backup/BackupEndTime");
    }

    const int index = std::max(0, m_host.GetCurrentIndex());
    if (m_refreshTimes.size() <= static_cast<size_t>(index))
        m_refreshTimes.resize(static_cast<size_t>(index) + 1, 0);
    int64_t& last = m_refreshTimes[static_cast<size_t>(index)];
    const int64_t now = m_clock();
    // While a backup runs, labels and buttons are updated at most about once a second per split:
    // after an update at 5000, calls up to 6000 return here and 6001 goes through. Position
    // reports were already handled above and are never held back. Without a running backup there
    // is no limit.
    if (running && now <= last + kRefreshLimitMs)
        return;
    last = now;
    ++m_textRefreshes;

    setLabel(kTrackBegin, QString::fromStdString(labelWithTime("Spuranfang", ts)), true);
    setLabel(kTrackEnd, QString::fromStdString(labelWithTime("Spurende", te)), false);
    const std::string free = path.empty() ? "-" : BackupFreeSpaceText(path);
    setLabel(kFreeSpace, QString::fromStdString(format(Translate("Freier Speicher: %s"), free.c_str())), false);
    setLabel(kStart, QString::fromStdString(rangeEnd("Start", sp + 1, bs)), false);
    setLabel(kStop, QString::fromStdString(rangeEnd("Ende", ep + 1, be)), false);
    char text[512];
    // The translated text is itself the format string, so it must keep exactly one conversion for
    // a double.
    std::snprintf(text, sizeof text, Translate("Max. Speicherbedarf: %0.1lf MB"),
                  static_cast<double>(BackupSpaceNeeded(sp, ep, maxPictureSize, partSize, gops)) / 1048576.0);
    setLabel(kSpaceNeeded, QString::fromUtf8(text), false);
    setLabel(kBackupFile, QString::fromStdString(format(Translate("Backup Datei: %s"), BackupFileText(path).c_str())),
             false);
    m_buttons[kTargetFolder].SetToolTip(
        path.empty() ? translated("Zielordner festlegen")
                     : QString::fromStdString(format(Translate("Zielordner festlegen \n(%s)"), path.c_str())),
        true);
    if (partSize != 0) {
        // Bytes to whole megabytes: 734003200 / 1048576 gives 700.
        std::snprintf(text, sizeof text, Translate("Aufteilung: %d MB"), static_cast<int>(partSize / 1048576));
        setLabel(kSplitting, QString::fromUtf8(text), true);
    } else {
        setLabel(kSplitting, translated("Keine Aufteilung"), true);
    }

    setButtonState(kStartTime, usable && !running);
    setButtonState(kStopTime, !running);
    setButtonState(kSplitBackup, !running);
    setButtonState(kFilter, !running);
    setButtonState(kTargetFolder, !autoNames && !running);
    // A start needs a target: either a path already chosen or automatic names, where StartBackup
    // builds the path itself. The button stays enabled while a backup runs, because the same
    // button stops it.
    setButtonState(kStartBackup, !(path.empty() && !autoNames));
    if (m_buttons[kStartBackup].GetCheck() != running)
        m_buttons[kStartBackup].SetCheck(running, true);
    // Ends the automatic sequence, so that StartAutoBackup accepts a new request. This also covers
    // a start that StartBackup gave up, since DoBackup then never became positive.
    if (!running && m_autoStep == kAutoRunning)
        m_autoStep = kAutoIdle;
}

// Fills the request under the lock, shows the dialog without it, then sends the split to the
// chosen place. The picture number of the range end isn't stored here: it follows when the split
// reports back and Refresh copies TrackPos.
void COxP03SubPanelBackup::askTime(bool start)
{
    CDataTree& tree = CDataTree::instance();
    DateTimeRequest request;
    request.caption = Translate(start ? "Startzeit festlegen" : "Endzeit festlegen");
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* split = m_host.GetCurrentSplitNode();
        if (!split)
            return;
        // The dialog shows whole seconds.
        const int64_t t = int64At(split, start ? "Backup/BackupStartTime" : "Backup/BackupEndTime");
        // Rounds to the nearest second: 12499 becomes 12000 and 12500 becomes 13000.
        request.timeMs = (t + 500) / 1000 * 1000;
        // The dialog counts pictures from 1 and the tree from 0, hence the + 1 here and for the
        // limits below, and the - 1 when the answer is written.
        request.pictureNumber = intAt(split, start ? "Backup/StartPicture" : "Backup/StopPicture") + 1;
        request.dateMode = (intAt(split, "TrackInfo/TrackFlags") & 1) == 0;
        if (request.dateMode) {
            request.currentTimeMs = int64At(split, "TrackInfo/PosTime");
            request.trackStartMs = int64At(split, "TrackInfo/TimeStart");
            request.trackEndMs = int64At(split, "TrackInfo/TimeEnd");
        } else {
            request.lowestPicture = 1;
            request.highestPicture = intAt(split, "TrackInfo/TrackMaxPos") + 1;
            request.currentPicture = intAt(split, "TrackInfo/TrackPos") + 1;
        }
    }
    if (dialogHost().trackDateTime(request) != kDialogOk)
        return;
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* split = m_host.GetCurrentSplitNode();
        if (!split)
            return;
        const int flag = start ? kFlagStartReported : kFlagEndReported;
        if (!request.dateMode) {
            const int64_t picture = request.pictureNumber <= 0 ? 0 : request.pictureNumber - 1;
            setIntTold(split, "TrackInfo/TrackPos", static_cast<int32_t>(picture));
            setIntTold(split, "Command", moxial::eCmdGoToPosition14);
            setIntTold(split, "CommandFlag", flag);
        } else {
            setInt64Told(split, start ? "Backup/BackupStartTime" : "Backup/BackupEndTime", request.timeMs);
            setInt64Told(split, "TrackInfo/TimePosition", request.timeMs);
            // Command and its flag are first set quietly, then Command is written once more with
            // notification, so whoever reacts to it already finds the right flag.
            setIntPlain(split, "Command", moxial::eCmdGoToTime);
            setIntPlain(split, "CommandFlag", flag);
            setIntTold(split, "Command", moxial::eCmdGoToTime);
        }
        tree.flushChanges();
    }
    Refresh();
}

// With automatic names the target isn't the operator's to choose, so nothing opens. Otherwise the
// stored path is split for the chooser: "/data/backup/a.mpg" gives the folder "/data/backup/" and
// the name "a.mpg". Cancelling leaves the path as it was.
void COxP03SubPanelBackup::ChooseTarget()
{
    CDataTree& tree = CDataTree::instance();
    FileChoice choice;
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        if (intAt(tree.root(), kBackupAuto) != 0)
            return;
        const std::string path = textAt(m_host.GetCurrentSplitNode(), "Backup/Path");
        const size_t slash = path.rfind('/');
        choice.folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        choice.fileName = slash == std::string::npos ? path : path.substr(slash + 1);
    }
    choice.title = Translate("Zielordner festlegen");
    choice.filters = {"(*.*)"};
    const std::optional<std::string> chosen = fileChooser().save(choice);
    if (!chosen)
        return;
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        if (CTreeNode* n = nodeAt(m_host.GetCurrentSplitNode(), "Backup/Path"))
            n->setTextNotify(chosen->c_str());
        tree.flushChanges();
    }
    Refresh();
}

// Moves one end of the range by a single picture: the split first goes to the stored time, then
// steps forward or back from there. Both commands carry the step flag, so Refresh takes the
// position reached as the new start or end.
void COxP03SubPanelBackup::SeekToRangeEnd(bool end, bool forward)
{
    CDataTree& tree = CDataTree::instance();
    const int flag = end ? kFlagEndStep : kFlagStartStep;
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* split = m_host.GetCurrentSplitNode();
        if (!split)
            return;
        setInt64Told(split, "TrackInfo/TimePosition",
                     int64At(split, end ? "Backup/BackupEndTime" : "Backup/BackupStartTime"));
        setIntTold(split, "Command", moxial::eCmdGoToTimeFields);
        setIntTold(split, "CommandFlag", flag);
        tree.flushChanges();
    }
    {
        // Both commands go through the same Command node, so the first is flushed and the lock
        // released before the second overwrites it.
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* split = m_host.GetCurrentSplitNode();
        setIntTold(split, "Command", forward ? moxial::eCmdPictureForward : moxial::eCmdPictureBack);
        setIntTold(split, "CommandFlag", flag);
        tree.flushChanges();
    }
    Refresh();
}

// Hot keys act through the buttons, which keeps the toggle state and the clicks in step. Start and
// stop share one toggle button, so its check state decides whether the key applies. A key that
// does nothing for this reason still returns 1; 0 is for codes the panel doesn't know.
int COxP03SubPanelBackup::DoButtonCommand(int32_t code, bool down)
{
    switch (code) {
    case kKeyStop:
        if (m_buttons[kStartBackup].GetCheck())
            m_buttons[kStartBackup].OnButtonEvent(down);
        break;
    case kKeyStartOneBack: SeekToRangeEnd(false, false); break;
    case kKeyStartTime: m_buttons[kStartTime].OnButtonEvent(down); break;
    case kKeyEndOneForward: SeekToRangeEnd(true, true); break;
    case kKeyStopTime: m_buttons[kStopTime].OnButtonEvent(down); break;
    case kKeyFilter: m_buttons[kFilter].OnButtonEvent(down); break;
    case kKeyTarget: m_buttons[kTargetFolder].OnButtonEvent(down); break;
    case kKeyStart:
        if (!m_buttons[kStartBackup].GetCheck())
            m_buttons[kStartBackup].OnButtonEvent(down);
        break;
    case kKeyEndOneBack: SeekToRangeEnd(true, false); break;
    case kKeyStartOneForward: SeekToRangeEnd(false, true); break;
    case kKeySplitBackup: m_buttons[kSplitBackup].OnButtonEvent(down); break;
    default: return 0;
    }
    return 1;
}

void COxP03SubPanelBackup::Retranslate()
{
    for (int b = 0; b < kButtonCount; ++b)
        m_buttons[static_cast<size_t>(b)].SetToolTip(translated(kButtons[b].tip), true);
    for (int l = 0; l < kLabelCount; ++l)
        m_labels[static_cast<size_t>(l)].setText(translated(kLabels[l].text));
}

// The start button is missing here because a toggle reports through OnSwitchedOn and
// OnSwitchedOff.
void COxP03SubPanelBackup::OnClicked(int ctrlId, QWidget*, const OxPMessage&)
{
    switch (ctrlId) {
    case kIdStartTime: SetStartTime(); break;
    case kIdStopTime: SetStopTime(); break;
    case kIdTargetFolder: ChooseTarget(); break;
    case kIdSplitBackup: {
        CTreeNode* split = nullptr;
        {
            // The lock covers just the lookup, so the tree isn't held while the dialog is open.
            oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
            split = m_host.GetCurrentSplitNode();
        }
        if (split)
            dialogHost().backupSplit(split, m_host.CurrentSplitWindow(), this);
        break;
    }
    case kIdFilter: m_host.PostFrameCommand(kFrameFilter); break;
    default: break;
    }
}

void COxP03SubPanelBackup::OnSwitchedOn(int ctrlId, QWidget*, const OxPMessage&)
{
    if (ctrlId == kButtons[kStartBackup].id)
        StartBackup();
}

void COxP03SubPanelBackup::OnSwitchedOff(int ctrlId, QWidget*, const OxPMessage&)
{
    if (ctrlId == kButtons[kStartBackup].id)
        StopBackup();
}

// Size and marker are filled in before ReadInfoHeader gets the block, and if that call fails
// nothing is published. The value is put in afterwards, so the other fields go out as they were
// read.
void COxP03SubPanelBackup::publishBackup(uint32_t running)
{
    uint8_t header[132] = {};
    const uint32_t size = 132, marker = kInfoMarker;
    std::memcpy(header + kInfoSizeOffset, &size, 4);
    std::memcpy(header + kInfoMarkerOffset, &marker, 4);
    if (!m_host.ReadInfoHeader(header))
        return;
    std::memcpy(header + kInfoBackupOffset, &running, 4);
    m_host.PublishInfoHeader(kInfoBackupValue, header);
}

// Collects and checks everything under the lock, releases it for the file checks and questions,
// then takes it again to set DoBackup. Each refusal or "no" returns before DoBackup is written.
// Called by the toggle button and by the last step of an automatic backup, in both cases without
// the lock held.
void COxP03SubPanelBackup::StartBackup()
{
    CDataTree& tree = CDataTree::instance();
    std::string path;
    int state = 0;
    int64_t needed = 0, partSize = 0;
    bool noSplit = false;
    // True when the range is reversed.
    const bool reversed = [&] {
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* split = m_host.GetCurrentSplitNode();
        noSplit = split == nullptr;
        if (noSplit)
            return false;
        const bool pictureMode = (intAt(split, "TrackInfo/TrackFlags") & 1) != 0;
        const int sp = intAt(split, "Backup/StartPicture");
        const int ep = intAt(split, "Backup/StopPicture");
        const int64_t bs = int64At(split, "Backup/BackupStartTime");
        const int64_t be = int64At(split, "Backup/BackupEndTime");
        // A reversed range is judged by picture numbers or by times, depending on the mode: start
        // 20 and stop 10 gives -10 and is refused. Equal ends pass.
        if (pictureMode ? ep - sp < 0 : be - bs < 0)
            return true;
        if (pictureMode)
            setIntPlain(split, "Backup/iTimeNoNumber", 0);
        const bool mpeg = intAt(split, "Connection/isMPEG") != 0;
        CTreeNode* settings = nodeAt(tree.root(), kBackupSettings);
        state = intAt(split, "State");
        // With automatic names the path is built anew for every start and stored in the split,
        // where Refresh picks it up for the label. The source name goes in when FileNameTemplate
        // is 1, which is also the default.
        if (intAt(settings, "BackupAuto") != 0) {
            const bool withSource = intAt(settings, "FileNameTemplate", 1) == 1;
            std::string source;
            if (withSource) {
                if (state == 2)
                    source = textAt(split, "LocalMedium");
                else if (CTreeNode* entry = m_host.GetCurrentRecorderEntry())
                    source = textAt(entry, "Name");
            }
            path = AutoBackupPath(textAt(settings, "BackupAutoPath"), withSource, source, CTimeStamp(m_clock()), mpeg);
            if (CTreeNode* n = nodeAt(split, "Backup/Path"))
                n->setText(path.c_str());
        } else {
            path = textAt(split, "Backup/Path");
        }
        partSize = int64At(split, "Backup/BackupPartSize");
        needed = BackupSpaceNeeded(sp, ep, intAt(split, "Backup/MaxPictureSize"), partSize, mpeg);
        return false;
    }();
    if (noSplit)
        return;
    if (reversed) {
        showMessage(Translate("Backupende liegt vor dem Beginn! Bitte korrigieren."), Translate("Fehler"),
                    MsgButtons::eOk, MsgIcon::eError);
        return;
    }
    if (!BackupTargetWritable(path)) {
        showMessage(Translate("Der Pfad fuer das Backup ist ungueltig"), Translate("Fehler"), MsgButtons::eOk,
                    MsgIcon::eError);
        return;
    }
    if (!BackupPartSizeAllowed(partSize)) {
        Trace("Backup: part size of %lld bytes refused, below 1 MB\n", static_cast<long long>(partSize));
        return;
    }
    // A target with less free space than the backup may need: the user
    // decides whether it starts.
    if (const int64_t free = m_freeBytes ? m_freeBytes(path) : -1; free >= 0 && free < needed) {
        Trace("Backup: %lld bytes free on the target, up to %lld needed\n", static_cast<long long>(free),
              static_cast<long long>(needed));
        if (showMessage(FreeSpaceWarning(free, needed), Translate("Information"), MsgButtons::eYesNo,
                        MsgIcon::eWarning) != MsgAnswer::eYes)
            return;
    }
    // A part counts as existing when it can be opened for reading. The operator is asked once for
    // all the parts found.
    const std::vector<std::string> existing = BackupPartNames(path, partSize, needed, [](const std::string& name) {
        FILE* f = std::fopen(name.c_str(), "rb");
        if (f)
            std::fclose(f);
        return f != nullptr;
    });
    if (!existing.empty() && showMessage(OverwriteQuestion(existing), Translate("Information"), MsgButtons::eYesNo,
                                         MsgIcon::eWarning) != MsgAnswer::eYes)
        return;
    // Placed after the last question, so a start the operator declines leaves the picture's freeze
    // untouched.
    if (state == 3)
        if (CPictureOutput* output = m_host.SplitPictureOutput(m_host.GetCurrentIndex())) {
            output->lock(false);
            output->freeze = 0;
            output->unlock(false);
        }
    oxp::ScopedLock<CDataTree> lock(tree);
    CTreeNode* split = m_host.GetCurrentSplitNode();
    // Checked again because the lock was free during the questions and a backup may have begun
    // meanwhile; it must not be started a second time.
    if (intAt(split, "Backup/DoBackup") <= 0) {
        publishBackup(1);
        setIntTold(split, "Backup/DoBackup", 1);
        tree.flushChanges();
    }
}

void COxP03SubPanelBackup::StopBackup()
{
    CDataTree& tree = CDataTree::instance();
    int running = 0;
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        running = intAt(m_host.GetCurrentSplitNode(), "Backup/DoBackup");
    }
    // No backup is running according to the tree, so there is nothing to cancel and the command
    // goes to the frame instead of a question to the operator.
    if (running <= 0) {
        m_host.PostFrameCommand(kCmdBackup);
        return;
    }
    if (showMessage(Translate("Soll das Backup wirklich abgebrochen werden?"), Translate("Backup"),
                    MsgButtons::eYesNo, MsgIcon::eQuestion) != MsgAnswer::eYes)
        return;
    publishBackup(0);
    oxp::ScopedLock<CDataTree> lock(tree);
    setIntTold(m_host.GetCurrentSplitNode(), "Backup/DoBackup", 0);
    tree.flushChanges();
}

// Begins the automatic sequence: go to the start, go to the end, start the backup. A request is
// ignored while another one is under way. The end time waits in m_autoEnd until the split has
// reported reaching the start.
void COxP03SubPanelBackup::StartAutoBackup(int64_t startMs, int64_t endMs, int64_t partSize)
{
    if (m_autoStep != kAutoIdle)
        return;
    if (!BackupPartSizeAllowed(partSize)) {
        Trace("Backup: automatic backup refused, part size of %lld bytes below 1 MB\n",
              static_cast<long long>(partSize));
        return;
    }
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* split = m_host.GetCurrentSplitNode();
        setInt64Told(split, "Backup/BackupStartTime", startMs);
        setInt64Told(split, "Backup/BackupPartSize", partSize);
    }
    m_autoEnd = endMs;
    // Must be set before the call, as GotoTime ignores any step other than the current one.
    m_autoStep = kAutoGoToStart;
    GotoTime(kAutoGoToStart);
}

// Carries out one step and sets m_autoStep to the one expected next; the split's report then
// brings Refresh back here. Reports from times set by hand arrive with the same flags, and the
// comparison with m_autoStep filters them out.
void COxP03SubPanelBackup::GotoTime(int step)
{
    if (step != m_autoStep)
        return;
    CDataTree& tree = CDataTree::instance();
    int flag = 0;
    const char* key = nullptr;
    switch (step) {
    case kAutoGoToStart:
        key = "Backup/BackupStartTime";
        m_autoStep = kAutoGoToEnd;
        flag = kFlagStartReported;
        break;
    case kAutoGoToEnd: {
        // Refresh already holds the tree lock when it asks for this step, so the lock has to allow
        // nested locking by the same thread.
        oxp::ScopedLock<CDataTree> lock(tree);
        setInt64Told(m_host.GetCurrentSplitNode(), "Backup/BackupEndTime", m_autoEnd);
        key = "Backup/BackupEndTime";
        m_autoStep = kAutoStart;
        flag = kFlagEndReported;
        break;
    }
    case kAutoStart:
        StartBackup();
        m_autoStep = kAutoRunning;
        return;
    default:
        m_autoStep = kAutoIdle;
        return;
    }
    oxp::ScopedLock<CDataTree> lock(tree);
    CTreeNode* split = m_host.GetCurrentSplitNode();
    setInt64Told(split, "TrackInfo/TimePosition", int64At(split, key));
    setIntPlain(split, "Command", moxial::eCmdGoToTime);
    setIntPlain(split, "CommandFlag", flag);
    setIntTold(split, "Command", moxial::eCmdGoToTime);
    tree.flushChanges();
}

// Tree changes arrive as a posted window message, so Refresh runs from the panel's event handling
// and not inside the tree's notification.
bool COxP03SubPanelBackup::event(QEvent* event)
{
    if (event->type() == CWindowMessageEvent::eventType() &&
        static_cast<CWindowMessageEvent*>(event)->message() == kMsgTreeChanged) {
        Refresh();
        return true;
    }
    return COxPPanel::event(event);
}

void COxP03SubPanelBackup::showEvent(QShowEvent* event)
{
    COxPPanel::showEvent(event);
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        if (CTreeNode* split = m_host.GetCurrentSplitNode()) {
            // Removes an earlier attachment first, so that showing the panel again doesn't attach
            // the observer twice and a changed split is followed instead of the old one.
            detach();
            // The track's range may come after the panel opened (its end is
            // written last): the texts and the default range follow it.
            for (const char* key : {"TrackInfo/PositionFlag", "Backup/BackupPartSize", "TrackInfo/TimeEnd"})
                if (CTreeNode* n = nodeAt(split, key)) {
                    tree.attachObserver(n, &m_observer, true, nullptr, "COxP03SubPanelBackup::OnShowWindow");
                    m_observing = true;
                }
        }
    }
    lower();
}

// A hidden panel doesn't follow the tree; showEvent attaches the observer again for the split that
// is current then.
void COxP03SubPanelBackup::hideEvent(QHideEvent* event)
{
    COxPPanel::hideEvent(event);
    {
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        detach();
    }
    lower();
}

} // namespace ox
