/*
 * Runs the dialogs that send commands to the current split's recorder: setting its clock,
 * restarting it, copying files, deleting tracks and choosing a track for temporary recording.
 * Apart from the restart dialog they derive from CRecorderAnswerDialog, whose tree observers post
 * a window message that event turns into OnAnswer. The usual path is to write parameters into the
 * split's MoxialData under the tree lock, release the lock, send the command and wait for a
 * watched node to change. Observers are attached before the request goes out, so an early answer
 * is not missed.
 */
#include "dialogs/recorder/RecorderCommandDlgs.h"

#include <QDateEdit>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <optional>

#include "ui/DialogHost.h"
#include "ui/Translate.h"
#include "core/files/AtomicFile.h"
#include "core/tree/DataTree.h"
#include "core/services/EventLogHook.h"
#include "core/services/MessagePresenter.h"
#include "core/security/Security.h"
#include "core/tree/SplitFolders.h"
#include "core/data/TimeStamp.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeValues.h"
#include "protocol/SplitCommands.h"
#include "ui/SplitOperations.h"
#include "platform/kernel/Mutex.h"
#include "windowing/FileChooser.h"
#include "windowing/QtWindowPoster.h"
#include "ui/DateFormat.h"

namespace ox {

namespace {

constexpr const char* kDeleteTrackRight = "Recht - Rekorder Spur loeschen";

// Fills the placeholders of the translated text from left to right and stops when none is left, so
// a format with one %s uses only the first value. Translating first lets a translation word the
// sentence around the values differently, but their order is fixed.
std::string formatted(const char* germanFormat, const std::string& a, const std::string& b = {},
                      const std::string& c = {})
{
    std::string text = Translate(germanFormat);
    for (const std::string* value : {&a, &b, &c}) {
        const size_t at = text.find("%s");
        if (at == std::string::npos)
            break;
        text.replace(at, 2, *value);
    }
    return text;
}

std::string stampText(int64_t ms)
{
    // The stamp is built from microseconds, hence the factor 1000. The input counts milliseconds
    // from the same origin as NowMs(), not from 1970.
    const CTimeStamp stamp = CTimeStamp::fromUs(ms * 1000);
    return std::string(stamp.formatDate(0).c_str()) + " " + stamp.formatTime(false).c_str();
}

// Moves the origin to 1970, as Qt expects: an input equal to kUnixEpochMs is the start of 1970 in
// UTC, returned as local time. OnSetTime does the reverse.
QDateTime localOf(int64_t ms1601)
{
    return QDateTime::fromMSecsSinceEpoch(ms1601 - CTimeStamp::kUnixEpochMs);
}

} // namespace

// ---- CRecorderAnswerDialog

CRecorderAnswerDialog::CRecorderAnswerDialog(CDataTree& tree, ISplitOperations& splits, QWidget* parent)
    : QDialog(parent), m_tree(tree), m_splits(splits)
{
    if (CQtWindowPoster* poster = CQtWindowPoster::instance())
        m_handle = poster->registerWindow(this);
    // Both observers post the same message; the last number comes back as wParam and tells
    // OnAnswer which watched node changed.
    m_observers[0].setTarget(m_handle, kRecorderAnswerMessage, 0);
    m_observers[1].setTarget(m_handle, kRecorderAnswerMessage, 1);
}

CRecorderAnswerDialog::~CRecorderAnswerDialog()
{
    // The observers are members of this dialog and post to its handle, so they leave the tree
    // before the handle is unregistered.
    stopWatching();
    if (m_handle != 0)
        if (CQtWindowPoster* poster = CQtWindowPoster::instance())
            poster->unregisterWindow(m_handle);
}

// The caller holds the tree lock. A null node is ignored, so a dialog whose node is missing simply
// gets no answers; the range check protects the two-element array.
void CRecorderAnswerDialog::watch(CTreeNode* node, const char* tag, int which)
{
    if (node && (which == 0 || which == 1))
        m_tree.attachObserver(node, &m_observers[which], true, nullptr, tag);
}

// Takes the lock itself and asks for both observers to be removed, whether or not they were
// attached. That lets the destructor call it again after OnAnswer has done so.
void CRecorderAnswerDialog::stopWatching()
{
    oxp::ScopedLock<CDataTree> lock(m_tree);
    for (CTreeWindowObserver& observer : m_observers)
        m_tree.removeInterface(&observer);
}

// Looks the node up again from whatever split is current at the time, so the caller must hold the
// lock while it uses the result. The name does not hide the namespace of the command constants:
// before :: the language looks only for namespaces and types.
CTreeNode* CRecorderAnswerDialog::moxial(const char* key) const
{
    return findNodeByPath(m_splits.folders().GetCurrentSplitNode(), (std::string("MoxialData/") + key).c_str());
}

// Returns a copy of the text, which callers take under the lock and use for the log after
// releasing it.
std::string CRecorderAnswerDialog::connectionName() const
{
    return textAt(m_splits.folders().GetCurrentSplitNode(), "Connection/Name");
}

bool CRecorderAnswerDialog::event(QEvent* event)
{
    if (event->type() == CWindowMessageEvent::eventType()) {
        const auto* message = static_cast<CWindowMessageEvent*>(event);
        // The message carries only the observer's number. Subclasses read the data from the tree
        // in OnAnswer, so they see its state at that time, not at the moment of the change.
        if (message->message() == kRecorderAnswerMessage)
            OnAnswer(message->wParam());
        return true;
    }
    return QDialog::event(event);
}

// ---- CDialogSetRecorderTime

CDialogSetRecorderTime::CDialogSetRecorderTime(CDataTree& tree, ISplitOperations& splits, QWidget* parent)
    : CRecorderAnswerDialog(tree, splits, parent), m_date(new QDateEdit(this)), m_time(new QTimeEdit(this)),
      m_recorderText(new QLabel(QStringLiteral("Rekorder Zeit"), this)),
      m_systemText(new QLabel(QStringLiteral("System Zeit"), this)),
      m_system(new QPushButton(QStringLiteral("Systemzeit setzen"), this)), m_timer(new QTimer(this))
{
    setWindowTitle(QStringLiteral("Rekorderzeit"));
    m_date->setCalendarPopup(true);
    m_date->setDisplayFormat(DatePickerFormat());
    m_time->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    auto* layout = new QGridLayout(this);
    layout->addWidget(m_recorderText, 0, 0, 1, 2);
    layout->addWidget(m_systemText, 1, 0, 1, 2);
    layout->addWidget(m_date, 2, 0);
    layout->addWidget(m_time, 2, 1);
    auto* set = new QPushButton(QStringLiteral("Zeit setzen"), this);
    auto* close = new QPushButton(QStringLiteral("Schliessen"), this);
    auto* row = new QHBoxLayout;
    row->addWidget(set);
    row->addWidget(m_system);
    row->addWidget(close);
    layout->addLayout(row, 3, 0, 1, 2);
    connect(set, &QPushButton::clicked, this, [this] { OnSetTime(); });
    connect(m_system, &QPushButton::clicked, this, [this] { OnSetSystemTime(); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    m_timer->setInterval(kPollMs);
    connect(m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
}

// The dialog acts while it is open and can only be closed, so the caller is told cancel in any
// case.
int CDialogSetRecorderTime::DoModal()
{
    OnInitDialog();
    exec();
    return kDialogCancel;
}

void CDialogSetRecorderTime::OnInitDialog()
{
    TranslateWindowTexts(this);
    CentreOver(*this, m_splits.currentSplitRect());
    // The pickers stay disabled until the first answer fills them, so the user cannot start from a
    // date that did not come from the recorder.
    m_date->setEnabled(false);
    m_time->setEnabled(false);
    m_date->setDateRange(QDate(1970, 1, 1), QDate(2037, 12, 31));
    m_timer->start();
    {
        oxp::ScopedLock<CDataTree> lock(m_tree);
        watch(moxial("KestTime"), "CDialogSetRecorderTime::OnInitDialog");
    }
    // Asks at once, so the first answer need not wait for the timer. The lock taken for watch has
    // already been released.
    m_splits.SendCommandCurrent(moxial::eCmdReadClock, 0);
}

void CDialogSetRecorderTime::OnTimer()
{
    // Each poll asks for the clock again; the reply comes back through the watched node and
    // OnAnswer refreshes both labels.
    m_splits.SendCommandCurrent(moxial::eCmdReadClock, 0);
}

void CDialogSetRecorderTime::OnAnswer(uint64_t)
{
    int64_t recorder = 0;
    {
        oxp::ScopedLock<CDataTree> lock(m_tree);
        if (CTreeNode* n = moxial("KestTime"))
            recorder = ox::int64Of(n);
    }
    m_date->setEnabled(true);
    m_time->setEnabled(true);
    // The computer's time is read with each answer, so the two labels can be compared side by
    // side.
    m_systemText->setText(QString::fromStdString(stampText(NowMs())));
    m_recorderText->setText(QString::fromStdString(stampText(recorder)));
    // Only the first answer sets the pickers. Later polls would otherwise overwrite what the user
    // is typing.
    if (m_firstAnswer) {
        const QDateTime local = localOf(recorder);
        m_date->setDate(local.date());
        // Rebuilt from hour, minute and second to drop the milliseconds.
        m_time->setTime(QTime(local.time().hour(), local.time().minute(), local.time().second()));
        m_firstAnswer = false;
    }
}

void CDialogSetRecorderTime::setClock(int64_t kestTimeMs)
{
    // The work is done in two timed steps without blocking the window: after one wait the time is
    // stored and the command sent, after a second the log is written. With this dialog as the
    // context object, Qt drops a pending step once the dialog is destroyed.
    QTimer::singleShot(kSetWaitMs, this, [this, kestTimeMs] {
        std::string name;
        {
            oxp::ScopedLock<CDataTree> lock(m_tree);
            if (CTreeNode* n = moxial("KestTime"))
                n->setInt64(kestTimeMs);
            // Read together with the write under one lock, so the name in the log belongs to the
            // split whose node was set. The inner step captures it by value because this local is
            // gone by then.
            name = connectionName();
        }
        m_splits.SendCommandCurrent(moxial::eCmdSetRecorderTime, 0);
        QTimer::singleShot(kSetWaitMs, this, [name] {
            writeEventLog("INF", formatted("Die Zeit von Rekorder %s wurde gesetzt", name).c_str());
        });
    });
}

void CDialogSetRecorderTime::OnSetTime()
{
    // The pickers hold local time. Converting through QDateTime applies the computer's time zone,
    // and the added constant moves the origin from 1970 to the one the tree uses.
    const QDateTime local(m_date->date(), QTime(m_time->time().hour(), m_time->time().minute(), m_time->time().second()));
    setClock(local.toMSecsSinceEpoch() + CTimeStamp::kUnixEpochMs);
}

void CDialogSetRecorderTime::OnSetSystemTime()
{
    // The computer's time when the clock is set, after the first wait.
    QTimer::singleShot(kSetWaitMs, this, [this] {
        std::string name;
        {
            oxp::ScopedLock<CDataTree> lock(m_tree);
            // NowMs() is called inside the delayed step. Going through setClock would fix the
            // value at the click and make it late by the length of the wait.
            if (CTreeNode* n = moxial("KestTime"))
                n->setInt64(NowMs());
            name = connectionName();
        }
        m_splits.SendCommandCurrent(moxial::eCmdSetRecorderTime, 0);
        QTimer::singleShot(kSetWaitMs, this, [name] {
            writeEventLog("INF", formatted("Die Zeit von Rekorder %s wurde gesetzt", name).c_str());
        });
    });
}

// ---- CDialogRecorderRestart

CDialogRecorderRestart::CDialogRecorderRestart(CDataTree& tree, ISplitOperations& splits, QWidget* parent)
    : QDialog(parent), hasRight([](const char* right) { return CSecurity::instance().hasRight(right); }), m_tree(tree),
      m_splits(splits)
{
    setWindowTitle(QStringLiteral("Rekorder neu starten"));
    auto* layout = new QVBoxLayout(this);
    static const char* const kKinds[] = {"Rekorder Programm neu starten",
                                         "Rekorder Programm neu starten mit Initialisierung",
                                         "Rekorder System neu starten"};
    // The button's index is the restart kind used in OnInitDialog and accept, so the texts, the
    // buttons and the mode table there must keep the same order.
    for (int i = 0; i < 3; ++i) {
        m_kinds[i] = new QRadioButton(QString::fromLatin1(kKinds[i]), this);
        layout->addWidget(m_kinds[i]);
    }
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    // accept is virtual, so the connection through QDialog reaches this class's own accept, which
    // sends the command.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

int CDialogRecorderRestart::DoModal()
{
    OnInitDialog();
    return exec() == QDialog::Accepted ? kDialogOk : kDialogCancel;
}

void CDialogRecorderRestart::OnInitDialog()
{
    TranslateWindowTexts(this);
    CentreOver(*this, m_splits.currentSplitRect());
    // The plain program restart is the one choice open to everyone. It is preselected, so a user
    // without the right still has a checked button when the other two are hidden.
    m_kinds[0]->setChecked(true);
    const bool right = hasRight && hasRight(kDeleteTrackRight);
    m_kinds[1]->setVisible(right);
    m_kinds[2]->setVisible(right);
}

void CDialogRecorderRestart::accept()
{
    // The right is asked for again at this point; hiding the buttons alone does not decide the
    // mode. An unset hasRight counts as no right.
    const bool right = hasRight && hasRight(kDeleteTrackRight);
    const int kind = m_kinds[2]->isChecked() ? 2 : m_kinds[1]->isChecked() ? 1 : 0;
    // Kind 1 also deletes the tracks, so it needs a confirmation. Any answer but yes returns with
    // the dialog still open and nothing written or sent.
    if (kind == 1 && showMessage(Translate("Wollen Sie wirklich alle Spuren loeschen?"), Translate("Loeschen"),
                                 MsgButtons::eYesNo, MsgIcon::eQuestion) != MsgAnswer::eYes)
        return;
    static constexpr int32_t kModes[] = {0, 1, 4};
    // The kinds 0, 1 and 2 become the modes 0, 1 and 4. Without the right the mode is 0 whatever
    // is checked.
    const int32_t mode = right ? kModes[kind] : 0;
    std::string name;
    {
        oxp::ScopedLock<CDataTree> lock(m_tree);
        CTreeNode* split = m_splits.folders().GetCurrentSplitNode();
        // The mode has to be in the tree before the command is sent, since the command itself does
        // not carry it.
        if (CTreeNode* n = findNodeByPath(split, "MoxialData/RestartMode"))
            n->setInt(mode);
        if (CTreeNode* n = findNodeByPath(split, "Connection/Name"))
            name = ox::textOf(n);
    }
    m_splits.SendCommandCurrent(moxial::eCmdRestart, 0);
    writeEventLog("INF", formatted("Der Rekorder %s wurde neu gestartet", name).c_str());
    QDialog::accept();
}

// ---- CDialogRecorderFiles

CDialogRecorderFiles::CDialogRecorderFiles(CDataTree& tree, ISplitOperations& splits, QWidget* parent)
    : CRecorderAnswerDialog(tree, splits, parent), m_recorderPath(new QLineEdit(this)), m_localPath(new QLineEdit(this)),
      m_status(new QLabel(this)), m_browse(new QPushButton(QStringLiteral("..."), this)), m_ok(nullptr),
      m_recorderGroup(new QGroupBox(QStringLiteral("Datei Pfad auf Recorder"), this)),
      m_localGroup(new QGroupBox(QStringLiteral("Datei Pfad auf diesem Computer"), this))
{
    setWindowTitle(QStringLiteral("Rekorder Datei senden/empfangen"));
    auto* layout = new QVBoxLayout(this);
    (new QHBoxLayout(m_recorderGroup))->addWidget(m_recorderPath);
    auto* localRow = new QHBoxLayout(m_localGroup);
    localRow->addWidget(m_localPath);
    localRow->addWidget(m_browse);
    layout->addWidget(m_recorderGroup);
    layout->addWidget(m_localGroup);
    layout->addWidget(m_status);
    auto* buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    m_ok->setDefault(true);
    buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The paths are plain text fields; the chooser only fills in the local one, and accept checks
    // both for being empty.
    connect(m_browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
}

CDialogRecorderFiles::~CDialogRecorderFiles() = default;

// The modes 2 and 3 concern the configuration and 4 the protocol; their file names are fixed and
// depend on the protocol version, with a change at 20. Version 19 in mode 3 gives "tank.par",
// version 20 gives "recorder.cfg". Other modes return an empty name, and the user types the path.
std::string CDialogRecorderFiles::FixedRecorderFile(int mode, int32_t protocolVersion)
{
    const bool old = protocolVersion < 20;
    if (mode == 2 || mode == 3)
        return old ? "tank.par" : "recorder.cfg";
    if (mode == 4)
        return old ? "protocol.txt" : "MPGProtocol.log";
    return {};
}

bool CDialogRecorderFiles::OnInitDialog(int mode)
{
    m_mode = mode;
    // Runs before the title and status text are set below, since those pass through TrText
    // themselves.
    TranslateWindowTexts(this);
    CentreOver(*this, m_splits.currentSplitRect());
    m_status->hide();
    m_status->setText(TrText("Datei Uebertragung..."));
    // Stays 0 when the recorder entry has no version, which selects the older file names.
    int32_t version = 0;
    {
        oxp::ScopedLock<CDataTree> lock(m_tree);
        ISplitFolders& folders = m_splits.folders();
        CTreeNode* entry = folders.GetRecorderEntry(folders.GetCurrentIndex(), false);
        // Without a recorder entry there is nobody to exchange files with. DoModalFor then returns
        // cancel and the dialog is never shown.
        if (!entry)
            return false;
        if (CTreeNode* n = entry->child("ProtocolVersion"))
            version = ox::intOf(n);
    }
    // Indexed by mode: 0 and 2 send, 1, 3 and 4 receive. The range check below keeps an unknown
    // mode from reading past the table.
    static const char* const kTitles[] = {"Datei an Rekorder senden", "Datei vom Rekorder empfangen",
                                          "Konfiguration an Rekorder senden", "Konfiguration vom Rekorder empfangen",
                                          "Protokoll vom Rekorder empfangen"};
    if (m_mode >= 0 && m_mode <= 4)
        setWindowTitle(TrText(kTitles[m_mode]));
    if (m_mode >= 2 && m_mode <= 4) {
        m_recorderPath->setText(QString::fromStdString(FixedRecorderFile(m_mode, version)));
        m_recorderPath->setEnabled(false);
    }
    return true;
}

int CDialogRecorderFiles::DoModalFor(int mode)
{
    if (!OnInitDialog(mode))
        return kDialogCancel;
    return exec() == QDialog::Accepted ? kDialogOk : kDialogCancel;
}

void CDialogRecorderFiles::OnBrowse()
{
    FileChoice choice;
    choice.fileName = m_localPath->text().toStdString();
    choice.filters = {"(*.*) (*.*)"};
    const bool fetch = m_mode == 1 || m_mode == 3;
    const std::optional<std::string> chosen = fetch ? fileChooser().save(choice) : fileChooser().open(choice);
    // A cancelled chooser returns no value and leaves the path as it was.
    if (chosen)
        m_localPath->setText(QString::fromStdString(*chosen));
}

void CDialogRecorderFiles::accept()
{
    // Accepting again while a file is on its way would start a second transfer, so it is ignored
    // until OnAnswer has cleared the flag.
    if (m_waiting)
        return;
    const std::string recorderPath = m_recorderPath->text().toStdString();
    const std::string localPath = m_localPath->text().toStdString();
    // The recorder's path is checked first, so with both fields empty only that message appears.
    // The dialog stays open for correction.
    const char* missing = recorderPath.empty() ? "Sie muessen eine Datei am Rekorder angeben."
                          : localPath.empty()  ? "Sie muessen eine Datei am System angeben."
                                               : nullptr;
    if (missing) {
        showMessage(Translate(missing), Translate("Fehler"), MsgButtons::eOk, MsgIcon::eError);
        return;
    }
    m_status->show();
    m_ok->setEnabled(false);
    for (QWidget* w : {static_cast<QWidget*>(m_browse), static_cast<QWidget*>(m_recorderPath),
                       static_cast<QWidget*>(m_localPath), static_cast<QWidget*>(m_recorderGroup),
                       static_cast<QWidget*>(m_localGroup)})
        w->hide();
    // Set before the request goes out, because OnAnswer discards messages that arrive while no
    // transfer is pending.
    m_waiting = true;
    std::string name;
    const bool send = m_mode == 0 || m_mode == 2;
    {
        oxp::ScopedLock<CDataTree> lock(m_tree);
        name = connectionName();
        // Source and target are seen from the transfer: when sending, the local file is the source
        // and the recorder's file the target. When receiving, only the source goes into the tree;
        // the local path stays in its field until OnAnswer writes the file.
        if (send) {
            if (CTreeNode* n = moxial("PathSource"))
                n->setTextNotify(localPath.c_str());
            if (CTreeNode* n = moxial("PathTarget"))
                n->setTextNotify(recorderPath.c_str());
            m_tree.flushChanges();
        } else {
            if (CTreeNode* n = moxial("PathSource"))
                n->setText(recorderPath.c_str());
            watch(moxial("ReceivedFile"), "CDialogRecorderFiles::OnOK");
        }
    }
    if (send) {
        m_splits.SendCommandCurrent(moxial::eCmdSourceAndTarget, 0);
        writeEventLog("INF", formatted("Zum Rekorder %s wurde die Datei %s (dort als %s )uebertragen", name, localPath,
                                       recorderPath)
                                 .c_str());
        // Sending does not wait for a reply; the dialog closes as soon as the command is out.
        QDialog::accept();
        return;
    }
    // From here the dialog stays open with its status line, and OnAnswer decides how it ends.
    m_splits.SendCommandCurrent(moxial::eCmdSourcePath, 0);
    writeEventLog("INF", formatted("Vom Rekorder %s wurde die Datei %s geholt", name, recorderPath).c_str());
}

void CDialogRecorderFiles::OnAnswer(uint64_t)
{
    if (!m_waiting)
        return;
    // Cleared before anything else, so a second message already in the queue is ignored, even one
    // delivered while the error box is open.
    m_waiting = false;
    std::vector<uint8_t> bytes;
    {
        oxp::ScopedLock<CDataTree> lock(m_tree);
        // The bytes are copied so that the file can be written after the lock is released; disk
        // access would otherwise hold up other users of the tree.
        if (CTreeNode* n = moxial("ReceivedFile"); n && n->valueLength() > 0)
            bytes.assign(n->value(), n->value() + n->valueLength());
    }
    stopWatching();
    const char* error = nullptr;
    // An empty value is taken as a failed transfer, so an empty file on the recorder ends in this
    // message too.
    if (bytes.empty())
        error = "Die Datei konnte nicht vom Rekorder uebertragen werden.";
    else if (!writeFileAtomically(m_localPath->text().toStdString(), bytes.data(), bytes.size(), BackupMode::None))
        error = "Die Datei konnte nicht geschrieben werden.";
    if (error) {
        showMessage(Translate(error), Translate("Fehler"), MsgButtons::eOk, MsgIcon::eError);
        reject();
        return;
    }
    // Calls the base class on purpose: this class's own accept would start another transfer, now
    // that the waiting flag is cleared.
    QDialog::accept();
}

// ---- CDialogRecorderDeleteTrack

namespace {

// The items of the current split's recorder TrackList (tree locked), each
// as name and id; `keep` filters them.
template <class Keep>
std::vector<std::pair<std::string, int32_t>> trackItems(ISplitOperations& splits, Keep keep)
{
    std::vector<std::pair<std::string, int32_t>> out;
    ISplitFolders& folders = splits.folders();
    CTreeNode* entry = folders.GetRecorderEntry(folders.GetCurrentIndex(), false);
    CTreeNode* tracks = entry ? entry->child("TrackList") : nullptr;
    // The test for tracks sits in the loop condition, so a missing recorder or list gives an empty
    // result.
    for (int i = 0; tracks && i < tracks->childCount(); ++i) {
        CTreeNode* track = tracks->childAt(i);
        CTreeNode* name = track->child("Name");
        CTreeNode* id = track->child("TrackID");
        // A track without an id is still listed, with -1 in its place.
        if (keep(track))
            out.emplace_back(ox::textOf(name), ox::intOf(id, -1));
    }
    return out;
}

CTreeNode* recorderTrackList(ISplitOperations& splits)
{
    ISplitFolders& folders = splits.folders();
    CTreeNode* entry = folders.GetRecorderEntry(folders.GetCurrentIndex(), false);
    return entry ? entry->child("TrackList") : nullptr;
}

} // namespace

CDialogRecorderDeleteTrack::CDialogRecorderDeleteTrack(CDataTree& tree, ISplitOperations& splits, QWidget* parent)
    : CRecorderAnswerDialog(tree, splits, parent), m_list(new QListWidget(this)),
      m_delete(new QPushButton(QStringLiteral("Loeschen"), this)), m_end(new QPushButton(QStringLiteral("Beenden"), this))
{
    setWindowTitle(QStringLiteral("Spur zum Loeschen auswaehlen"));
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Rows are sorted by text and so lose the order of the tree, which is why each item carries
    // its track id.
    m_list->setSortingEnabled(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    auto* row = new QHBoxLayout;
    row->addWidget(m_delete);
    row->addWidget(m_end);
    layout->addLayout(row);
    connect(m_delete, &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(m_end, &QPushButton::clicked, this, [this] { OnEnd(); });
    // While a run is going on, selecting rows must not enable the button, since OnDelete would
    // replace the queue in use.
    connect(m_list, &QListWidget::itemSelectionChanged, this,
            [this] { m_delete->setEnabled(!m_busy && !m_list->selectedItems().isEmpty()); });
}

int CDialogRecorderDeleteTrack::DoModal()
{
    OnInitDialog();
    exec();
    return kDialogCancel;
}

void CDialogRecorderDeleteTrack::OnInitDialog()
{
    TranslateWindowTexts(this);
    CentreOver(*this, m_splits.currentSplitRect());
    m_delete->setEnabled(false);
    {
        oxp::ScopedLock<CDataTree> lock(m_tree);
        // Observer 0 reports changes of the track list and observer 1 the result of a deletion;
        // OnAnswer tells them apart by these numbers.
        watch(recorderTrackList(m_splits), "CDialogRecorderDeleteTrack::OnInitDialog1", 0);
        watch(moxial("TrackDeleteResult"), "CDialogRecorderDeleteTrack::OnInitDialog2", 1);
    }
    // Shows what the tree already holds, then asks for a fresh list, which arrives as answer 0 and
    // fills the rows again.
    fillList();
    RequestTrackList();
}

void CDialogRecorderDeleteTrack::RequestTrackList()
{
    m_splits.SendCommandCurrent(moxial::eCmdTrackList, 0);
}

void CDialogRecorderDeleteTrack::fillList()
{
    m_delete->setEnabled(false);
    m_list->clear();
    oxp::ScopedLock<CDataTree> lock(m_tree);
    for (const auto& [name, id] : trackItems(m_splits, [](CTreeNode*) { return true; })) {
        auto* item = new QListWidgetItem(QString::fromStdString(name));
        item->setData(Qt::UserRole, id);
        m_list->addItem(item);
    }
}

void CDialogRecorderDeleteTrack::OnAnswer(uint64_t which)
{
    // The list may be rebuilt in the middle of a run. That does no harm to the queue, which holds
    // track ids and not list items.
    if (which == 0) {
        fillList();
        return;
    }
    // Only 0 counts as a failure, so a missing result node leaves this at success.
    int32_t result = 1;
    {
        oxp::ScopedLock<CDataTree> lock(m_tree);
        if (CTreeNode* n = moxial("TrackDeleteResult"))
            result = ox::intOf(n);
    }
    if (m_deleting < 0)
        return; // no deletion in flight
    m_deleting = -1;
    // One failure marks the whole run, but the remaining tracks are still tried.
    if (result == 0)
        m_allDeleted = false;
    // The next deletion starts only after the previous answer, so one track at most is in flight
    // and a result belongs to m_deleting.
    if (!m_queue.empty()) {
        DeleteNext();
        return;
    }
    // The state is reset before the message box opens, so the dialog is already usable again for
    // events handled meanwhile.
    m_busy = false;
    m_list->setEnabled(true);
    if (m_allDeleted) {
        showMessage(Translate("Die gewaehlten Spuren wurden erfolgreich geloescht."), Translate("Information"),
                    MsgButtons::eOk, MsgIcon::eNone);
    } else {
        // The button can be enabled here with nothing selected, a case OnDelete checks for itself.
        m_delete->setEnabled(true);
        showMessage(Translate("Nicht alle gewaelten Spuren konnten geloescht werden!"), Translate("Information"),
                    MsgButtons::eOk, MsgIcon::eWarning);
    }
}

void CDialogRecorderDeleteTrack::OnDelete()
{
    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty()) {
        m_delete->setEnabled(false);
        return;
    }
    if (showMessage(Translate("Wollen Sie die ausgewaehlten Spuren wirklich loeschen?"), Translate("Loeschen"),
                    MsgButtons::eYesNo, MsgIcon::eQuestion) != MsgAnswer::eYes)
        return;
    m_delete->setEnabled(false);
    m_list->setEnabled(false);
    m_busy = true;
    // Ids are collected before the first command because the list may be refilled during the run.
    // With ids 7, 3 and 9 selected from top to bottom, 7 is sent first and 3 and 9 wait in the
    // queue.
    m_queue.clear();
    for (int i = 0; i < m_list->count(); ++i) // top to bottom
        if (m_list->item(i)->isSelected())
            m_queue.push_back(m_list->item(i)->data(Qt::UserRole).toInt());
    m_allDeleted = true;
    DeleteNext();
}

void CDialogRecorderDeleteTrack::DeleteNext()
{
    if (m_queue.empty())
        return;
    // Marks the deletion as in flight before the command is sent; OnAnswer ignores results while
    // this is negative.
    m_deleting = m_queue.front();
    m_queue.pop_front();
    {
        oxp::ScopedLock<CDataTree> lock(m_tree);
        // The command carries no track, so the id must be in the tree before it is sent.
        if (CTreeNode* n = moxial("TrackID"))
            n->setIntNotify(m_deleting);
    }
    m_splits.SendCommandCurrent(moxial::eCmdDeleteTrack, 0);
}

void CDialogRecorderDeleteTrack::OnEnd()
{
    // When idle the button closes the dialog. During a run it only stops the rest: m_busy stays
    // set until the pending answer finds the queue empty and finishes the run, after which the
    // button closes again.
    if (!m_busy) {
        reject();
        return;
    }
    // Queued tracks are not deleted any more; the one in flight reports.
    m_queue.clear();
    m_list->setEnabled(true);
    RequestTrackList();
}

// ---- CEnableTempTrackRecordingDlg

namespace {

// A bit mask: flags of 17 contain it and hide the track from the list, flags of 15 do not.
constexpr int32_t kTrackFlagNoTempRecording = 16;

} // namespace

CEnableTempTrackRecordingDlg::CEnableTempTrackRecordingDlg(CDataTree& tree, ISplitOperations& splits, QWidget* parent)
    : CRecorderAnswerDialog(tree, splits, parent), m_list(new QListWidget(this)), m_ok(nullptr)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Aufzeichnende Spuren:"), this));
    layout->addWidget(m_list);
    auto* buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

int CEnableTempTrackRecordingDlg::DoModal()
{
    OnInitDialog();
    return exec() == QDialog::Accepted ? kDialogOk : kDialogCancel;
}

void CEnableTempTrackRecordingDlg::OnInitDialog()
{
    TranslateWindowTexts(this);
    CentreOver(*this, m_splits.currentSplitRect());
    {
        oxp::ScopedLock<CDataTree> lock(m_tree);
        watch(recorderTrackList(m_splits), "EnableTempTrackRecording/oninit", 0);
    }
    // The list is not filled from the tree beforehand; it stays empty, with OK disabled, until the
    // first answer.
    m_splits.SendCommandCurrent(moxial::eCmdTrackList, 0);
    m_ok->setEnabled(false);
    // Set last because it depends on switchOn, which the caller must set before DoModal.
    setWindowTitle(TrText(switchOn ? "Aufzeichnung einer Spur temporaer aktivieren"
                                   : "Aufzeichnung einer Spur temporaer deaktivieren"));
}

void CEnableTempTrackRecordingDlg::OnAnswer(uint64_t)
{
    // Each answer rebuilds the list from the tree, so an earlier selection is lost.
    m_list->clear();
    oxp::ScopedLock<CDataTree> lock(m_tree);
    const auto tracks = trackItems(m_splits, [](CTreeNode* track) {
        CTreeNode* flags = track->child("Flags");
        return (ox::intOf(flags) & kTrackFlagNoTempRecording) == 0;
    });
    for (const auto& [name, id] : tracks) {
        auto* item = new QListWidgetItem(QString::fromStdString(name));
        item->setData(Qt::UserRole, id);
        m_list->addItem(item);
    }
    // OK needs only a non-empty list, not a selection; accept deals with the case that nothing is
    // selected.
    m_ok->setEnabled(!tracks.empty());
}

void CEnableTempTrackRecordingDlg::accept()
{
    QListWidgetItem* item = m_list->currentItem();
    // The current item can be one that is not selected, so both are checked. Without a selection
    // the dialog still returns OK with chosenTrack at -1, which the caller has to expect.
    chosenTrack = item && item->isSelected() ? item->data(Qt::UserRole).toInt() : -1;
    QDialog::accept();
}

} // namespace ox
