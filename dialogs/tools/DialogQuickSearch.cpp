/*
 * Moves the playing position by a chosen step and shows the current time. An arrow of a unit goes
 * through OnSpin to ShiftTime, which reads PosTime of the current split and seeks relative to it.
 * In the other direction a tree observer posts kPositionChangedMessage to this window, and event()
 * has the label redrawn. OnInitDialog sets up handle and observer, and detach undoes both; the
 * tree is read under its lock throughout.
 */
#include "dialogs/tools/DialogQuickSearch.h"

#include <QAbstractSpinBox>
#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <functional>

#include "ui/DialogHost.h"
#include "ui/Translate.h"
#include "core/tree/DataTree.h"
#include "core/tree/SplitFolders.h"
#include "core/data/TimeStamp.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeValues.h"
#include "ui/SplitOperations.h"
#include "platform/kernel/Mutex.h"
#include "windowing/QtWindowPoster.h"

namespace ox {

namespace {

// Arrows only: each step proposes a change of position, -1 for the upper
// arrow.
class CStepSpin : public QAbstractSpinBox {
public:
    // Read-only rules out typing, so the arrows are the one way to use the box.
    CStepSpin(std::function<void(int32_t)> onDelta, QWidget* parent) : QAbstractSpinBox(parent), m_onDelta(std::move(onDelta))
    {
        setButtonSymbols(QAbstractSpinBox::UpDownArrows);
        setReadOnly(true);
        setFixedWidth(40);
    }
    // Qt passes +1 for the upper arrow; the sign is turned so that up goes back in time.
    void stepBy(int steps) override { m_onDelta(-steps); }

protected:
    // The base class offers no steps for a read-only box, so both arrows are enabled explicitly.
    StepEnabled stepEnabled() const override { return StepUpEnabled | StepDownEnabled; }

private:
    std::function<void(int32_t)> m_onDelta;
};

// Looked up anew on each call because the current split can change while the dialog is open. Call
// it with the tree locked; callers must be ready for null.
CTreeNode* posTime(ISplitOperations& splits)
{
    return findNodeByPath(splits.folders().GetCurrentSplitNode(), "TrackInfo/PosTime");
}

} // namespace

CDialogQuickSearch::CDialogQuickSearch(CDataTree& tree, ISplitOperations& splits, QWidget* parent)
    : QDialog(parent), m_tree(tree), m_splits(splits), m_previous(new QPushButton(QStringLiteral("Previous"), this)),
      m_next(new QPushButton(QStringLiteral("Next"), this)), m_position(new QLabel(this))
{
    setWindowTitle(QStringLiteral("Fast Search"));
    auto* layout = new QVBoxLayout(this);
    auto* units = new QGroupBox(QStringLiteral("Time unit to step"), this);
    auto* unitGrid = new QGridLayout(units);
    static const char* const kUnitNames[] = {"Day", "Hour", "Minute", "Second"};
    static const char* const kUnitTips[] = {
        "Increase or decrease time in days by the selected value.",
        "Increase or decrease time in hours by the selected value.",
        "Increase or decrease time in minutes by the selected value.",
        "Increase or decrease time in seconds by the selected value.",
    };
    for (int u = 0; u < 4; ++u) {
        // The loop index doubles as the unit, so names and tips must follow the order of
        // QuickSearchUnit.
        const auto unit = static_cast<QuickSearchUnit>(u);
        m_spins[u] = new CStepSpin([this, unit](int32_t delta) { OnSpin(unit, delta); }, units);
        m_spins[u]->setToolTip(TrText(kUnitTips[u]));
        unitGrid->addWidget(new QLabel(QString::fromLatin1(kUnitNames[u]), units), 0, u);
        unitGrid->addWidget(m_spins[u], 1, u);
    }
    layout->addWidget(units);
    auto* steps = new QGroupBox(QStringLiteral("Step units"), this);
    auto* stepRow = new QHBoxLayout(steps);
    auto* group = new QButtonGroup(this);
    static constexpr int32_t kSteps[] = {1, 5, 10, 30};
    static const char* const kStepTips[] = {
        "Set increment/decrement step to 1.",
        "Set increment/decrement step to 5.",
        "Set increment/decrement step to 10.",
        "Set increment/decrement step to 30",
    };
    for (int i = 0; i < 4; ++i) {
        m_stepButtons[i] = new QRadioButton(QString::number(kSteps[i]), steps);
        m_stepButtons[i]->setToolTip(TrText(kStepTips[i]));
        group->addButton(m_stepButtons[i]);
        stepRow->addWidget(m_stepButtons[i]);
        const int32_t width = kSteps[i];
        // clicked comes from the user alone, not from setChecked, which is why OnInitDialog sets
        // m_step itself.
        connect(m_stepButtons[i], &QRadioButton::clicked, this, [this, width] { m_step = width; });
    }
    layout->addWidget(steps);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_previous);
    buttons->addWidget(m_next);
    layout->addLayout(buttons);
    layout->addWidget(m_position);
    // Both buttons send a split command and ignore the unit and step width.
    connect(m_previous, &QPushButton::clicked, this,
            [this] { m_splits.SendCommandSelected(kSplitCommandStepBack, 0); });
    connect(m_next, &QPushButton::clicked, this,
            [this] { m_splits.SendCommandSelected(kSplitCommandStepForward, 0); });
}

CDialogQuickSearch::~CDialogQuickSearch()
{
    // Covers a dialog destroyed without passing through done().
    detach();
}

int CDialogQuickSearch::DoModal()
{
    OnInitDialog();
    exec();
    // The result is the same however the dialog was closed; there is nothing to confirm.
    return kDialogCancel;
}

void CDialogQuickSearch::OnInitDialog()
{
    CentreOver(*this, m_splits.currentSplitRect());
    TranslateWindowTexts(this);
    // The handle must exist before the observer is given its target. The test for 0 prevents a
    // second registration.
    if (CQtWindowPoster* poster = CQtWindowPoster::instance(); poster && m_handle == 0)
        m_handle = poster->registerWindow(this);
    m_observer.setTarget(m_handle, kPositionChangedMessage);
    // Has to agree with the button checked on the next line, whose step is 1.
    m_step = 1;
    m_stepButtons[0]->setChecked(true);
    {
        oxp::ScopedLock<CDataTree> lock(m_tree);
        if (CTreeNode* node = posTime(m_splits))
            m_tree.attachObserver(node, &m_observer, false, nullptr, "CDialogQuickSearch/oninit");
        // Triggered once by hand so that the label is filled at the start, without waiting for the
        // position to change.
        m_observer.valuesChanged();
    }
}

bool CDialogQuickSearch::observing()
{
    oxp::ScopedLock<CDataTree> lock(m_tree);
    return m_tree.isInterface(&m_observer);
}

void CDialogQuickSearch::OnSpin(QuickSearchUnit unit, int32_t delta)
{
    ShiftTime(QuickSearchShiftSeconds(unit, m_step, delta));
}

// PosTime counts milliseconds, so a shift of -300 seconds adds -300000. The lock is released
// before the seek is sent.
void CDialogQuickSearch::ShiftTime(int64_t seconds)
{
    int64_t position = 0;
    {
        oxp::ScopedLock<CDataTree> lock(m_tree);
        if (CTreeNode* node = posTime(m_splits))
            position = int64Of(node);
    }
    m_splits.SeekSelected(position + seconds * 1000, 0);
}

// The message serves as a mere signal; the position is read fresh, so a late message still shows
// the newest value.
void CDialogQuickSearch::OnPositionChanged()
{
    int64_t position = 0;
    {
        oxp::ScopedLock<CDataTree> lock(m_tree);
        if (CTreeNode* node = posTime(m_splits))
            position = int64Of(node);
    }
    // Milliseconds become microseconds: 1500 turns into 1500000.
    const CTimeStamp stamp = CTimeStamp::fromUs(position * 1000);
    m_position->setText(QStringLiteral("%1: %2  -  %3")
                            .arg(TrText("Actual Time"), QString::fromUtf8(stamp.formatTime(true).c_str()),
                                 QString::fromUtf8(stamp.formatDate(0).c_str())));
}

bool CDialogQuickSearch::event(QEvent* event)
{
    // Posted window messages arrive as Qt events. Those with another message number are consumed
    // too and do not reach QDialog.
    if (event->type() == CWindowMessageEvent::eventType()) {
        if (static_cast<CWindowMessageEvent*>(event)->message() == kPositionChangedMessage)
            OnPositionChanged();
        return true;
    }
    return QDialog::event(event);
}

void CDialogQuickSearch::detach()
{
    {
        // The observer goes first, so it cannot post to a handle that is already unregistered.
        oxp::ScopedLock<CDataTree> lock(m_tree);
        m_tree.removeInterface(&m_observer);
    }
    if (m_handle != 0) {
        if (CQtWindowPoster* poster = CQtWindowPoster::instance())
            poster->unregisterWindow(m_handle);
        // Zero marks the handle as given back: a second detach skips this part, and a later
        // OnInitDialog registers again.
        m_handle = 0;
    }
}

void CDialogQuickSearch::done(int result)
{
    // Accepting, rejecting and closing the window all end in done(), so notifications stop here
    // before the base class ends the modal loop.
    detach();
    QDialog::done(result);
}

} // namespace ox
