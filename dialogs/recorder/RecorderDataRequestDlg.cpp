/*
 * Asks a recorder for its data behind a progress bar, and holds the entry dialog for a user group
 * and password. The request runs as a state machine: OnInitDialog attaches an observer to split 0
 * and starts the timer, the first tick writes the request into the data tree and connects, and
 * later ticks count towards the timeout. Tree changes come back as posted window messages that
 * event() hands to OnAnswer. Timeout, failure, answer and cancel all meet in done(), which stops
 * the timer and undoes the connection through closeDown. Tree nodes are touched only with the tree
 * locked.
 */
#include "dialogs/recorder/RecorderDataRequestDlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/Translate.h"
#include "core/tree/DataTree.h"
#include "core/tree/SplitFolders.h"
#include "core/tree/TreeNode.h"
#include "ui/SplitOperations.h"
#include "platform/kernel/Mutex.h"
#include "windowing/QtWindowPoster.h"
#include "core/tree/TreeValues.h"
#include "protocol/SplitCommands.h"

namespace ox {

namespace {

constexpr uint32_t kAnswerMessage = kWmUser + 5;
// The run goes from kStart to kWaiting and from there to kDone or kFailed; a refused connection
// goes straight from kStart to kFailed. Cancelling leads to kStopped from whichever state is
// current.
constexpr int kStart = 2, kWaiting = 3, kFailed = 4, kDone = 5, kStopped = 6;

} // namespace

CDialogRequestRecorderData::CDialogRequestRecorderData(CDataTree& tree, ISplitOperations& splits, std::string recorder,
                                                       QWidget* parent)
    : QDialog(parent), m_tree(tree), m_splits(splits), m_recorder(std::move(recorder)),
      m_progress(new QProgressBar(this)), m_timer(new QTimer(this))
{
    setWindowTitle(QStringLiteral("Rekorderdaten abfragen"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Es wird nun versucht die Rekorderdaten abzufragen..."), this));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    layout->addWidget(m_progress);
    auto* cancel = new QPushButton(QStringLiteral("Abbrechen"), this);
    layout->addWidget(cancel, 0, Qt::AlignHCenter);
    // reject is virtual, so the button reaches the override below, as do Escape and the window's
    // close button.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_timer->setInterval(kTickMs);
    connect(m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
    if (CQtWindowPoster* poster = CQtWindowPoster::instance())
        m_handle = poster->registerWindow(this);
    m_observer.setTarget(m_handle, kAnswerMessage);
}

CDialogRequestRecorderData::~CDialogRequestRecorderData()
{
    // Takes the observer out of the tree before the window handle it posts to is given back.
    closeDown();
    if (m_handle != 0)
        if (CQtWindowPoster* poster = CQtWindowPoster::instance())
            poster->unregisterWindow(m_handle);
}

int CDialogRequestRecorderData::DoModal()
{
    OnInitDialog();
    exec();
    return m_endCode;
}

void CDialogRequestRecorderData::OnInitDialog()
{
    TranslateWindowTexts(this);
    CentreOver(*this, m_splits.currentSplitRect());
    // The observer and OnAnswer address split 0 by number while OnTimer and closeDown go through
    // the current split, so the two must be the same from here on.
    m_splits.SelectSplit(0);
    m_state = kStart;
    {
        oxp::ScopedLock<CDataTree> lock(m_tree);
        if (CTreeNode* split = m_splits.folders().GetSplitNode(0))
            m_tree.attachObserver(split, &m_observer, true, nullptr, "CDialogRequestRecorderData::OnInitDialog");
    }
    m_timer->start();
}

void CDialogRequestRecorderData::OnTimer()
{
    // Connecting waits for the first tick because exec() is running by then: a failure can end the
    // dialog through done(), which would have no lasting effect before exec().
    if (m_state == kStart) {
        m_counter = 0;
        {
            oxp::ScopedLock<CDataTree> lock(m_tree);
            CTreeNode* split = m_splits.folders().GetCurrentSplitNode();
            if (CTreeNode* n = findNodeByPath(split, "Command"))
                n->setIntNotify(moxial::eCmdSeries);
            // The mode is stored silently and announced only after InvalidateMe is back to 0, so
            // whoever reacts finds both values in place and a leftover 1 is not taken for the
            // answer.
            if (CTreeNode* n = findNodeByPath(split, "MoxialData/InvalidateMode")) {
                n->setInt(moxial::eSeriesLoggedIn);
                if (CTreeNode* me = findNodeByPath(split, "InvalidateMe"))
                    me->setInt(0);
                n->notifyChanged();
            }
        }
        if (m_splits.ConnectSplit(m_splits.folders().GetCurrentIndex(), m_recorder)) {
            m_state = kWaiting;
        } else {
            m_state = kFailed;
            end(kConnectFailed);
        }
        return;
    }
    if (m_state == kWaiting) {
        m_progress->setValue(m_counter);
        // The old count is compared, so waiting lasts kTicks ticks: with kTicks at 3 the bar would
        // get 0, 1 and 2 and the third tick would give up.
        if (m_counter++ == kTicks - 1) {
            m_state = kFailed;
            end(kNoAnswer);
        }
    }
}

void CDialogRequestRecorderData::OnAnswer()
{
    // Drops messages caused by this dialog's own writes before the connection stands, and those
    // still queued after the end.
    if (m_state != kWaiting)
        return;
    int32_t invalidateMe = 0;
    int32_t initialized = 0;
    {
        oxp::ScopedLock<CDataTree> lock(m_tree);
        CTreeNode* split = m_splits.folders().GetSplitNode(0);
        invalidateMe = ox::intAt(split, "InvalidateMe");
        initialized = ox::intAt(split, "Connection/isInitialized");
    }
    // The observer covers the whole subtree, so many changes are not the answer; the timeout keeps
    // running.
    if (invalidateMe != 1)
        return;
    if (initialized == 1) {
        m_state = kDone;
        end(kAnswered);
    } else {
        m_state = kFailed;
        end(kNotInitialized);
    }
}

bool CDialogRequestRecorderData::event(QEvent* event)
{
    if (event->type() == CWindowMessageEvent::eventType()) {
        if (static_cast<CWindowMessageEvent*>(event)->message() == kAnswerMessage)
            OnAnswer();
        // Window messages with another number are consumed too and do not reach QDialog.
        return true;
    }
    return QDialog::event(event);
}

void CDialogRequestRecorderData::end(int code)
{
    done(code);
}

void CDialogRequestRecorderData::reject()
{
    m_state = kStopped;
    done(kCancelled);
}

void CDialogRequestRecorderData::done(int code)
{
    m_endCode = code;
    m_timer->stop();
    closeDown();
    QDialog::done(code);
}

// Called from done() and again from the destructor; m_closed lets the stop command and the
// disconnect happen once.
void CDialogRequestRecorderData::closeDown()
{
    if (m_closed)
        return;
    m_closed = true;
    {
        oxp::ScopedLock<CDataTree> lock(m_tree);
        CTreeNode* split = m_splits.folders().GetCurrentSplitNode();
        if (CTreeNode* n = findNodeByPath(split, "Command"))
            n->setInt(moxial::eCmdStop);
        if (CTreeNode* n = findNodeByPath(split, "MoxialData/InvalidateMode"))
            n->setInt(moxial::eSeriesPictures);
        m_tree.removeInterface(&m_observer);
    }
    // Only the split this dialog connected; its group keeps its connections.
    m_splits.DisconnectSplit(0);
}

// ---- CDialogRecorderPassword

CDialogRecorderPassword::CDialogRecorderPassword(QWidget* parent)
    : QDialog(parent), m_group(new QSpinBox(this)), m_password(new QLineEdit(this)), m_confirmation(new QLineEdit(this)),
      m_ok(nullptr)
{
    setWindowTitle(QStringLiteral("Rekorderpasswort"));
    auto* form = new QFormLayout(this);
    m_group->setRange(0, 99);
    m_password->setEchoMode(QLineEdit::Password);
    m_confirmation->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Benutzergruppe:"), m_group);
    form->addRow(QStringLiteral("Passwort eingeben:"), m_password);
    form->addRow(QStringLiteral("Passwort bestaetigen: "), m_confirmation);
    auto* buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    form->addRow(buttons);
    m_ok->setEnabled(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_group, &QSpinBox::valueChanged, this, [this] { OnGroupChange(); });
    connect(m_password, &QLineEdit::textEdited, this, [this] { OnPasswordChange(); });
    connect(m_confirmation, &QLineEdit::textEdited, this, [this] { OnConfirmationChange(); });
    TranslateWindowTexts(this);
}

void CDialogRecorderPassword::OnGroupChange()
{
    // Groups above 3 are pulled down to 3: typing 7 stores 3 and shows 3. The blocker is needed
    // because setValue would emit valueChanged and call this method again.
    group = std::min(m_group->value(), 3);
    const QSignalBlocker quiet(m_group);
    m_group->setValue(group);
}

// Writing the trimmed text back does not recurse, since textEdited, unlike textChanged, is not
// emitted by setText.
void CDialogRecorderPassword::OnPasswordChange()
{
    password = m_password->text().trimmed().toStdString();
    m_password->setText(QString::fromStdString(password));
}

void CDialogRecorderPassword::OnConfirmationChange()
{
    confirmation = m_confirmation->text().trimmed().toStdString();
    m_confirmation->setText(QString::fromStdString(confirmation));
    // Tested after trimming, so blanks alone leave OK disabled.
    m_ok->setEnabled(!confirmation.empty());
}

} // namespace ox
