// Dialog 445 "Fast Search": moves the selected splits by 1, 5, 10 or 30
// days, hours, minutes or seconds, steps back and forward, and shows the
// current split's position while it changes. Modal, GUI thread.
#pragma once

#include <QDialog>

#include <cstdint>

#include "core/tree/TreeObserver.h"
#include "dialogs/tools/ToolDialogRules.h"

class CDataTree;
class QLabel;
class QPushButton;
class QRadioButton;

namespace ox {

class ISplitOperations;

// The message the tree observer posts when PosTime changed.
constexpr uint32_t kPositionChangedMessage = kWmUser + 5;

// Split commands of the playback step buttons.
constexpr int32_t kSplitCommandStepBack = 4;
constexpr int32_t kSplitCommandStepForward = 5;

class CDialogQuickSearch : public QDialog {
public:
    CDialogQuickSearch(CDataTree& tree, ISplitOperations& splits, QWidget* parent = nullptr);
    ~CDialogQuickSearch() override;

    int DoModal();
    void OnInitDialog();
    void OnSpin(QuickSearchUnit unit, int32_t delta);
    void ShiftTime(int64_t seconds);
    void OnPositionChanged();
    void done(int result) override;

    int32_t stepWidth() const { return m_step; }
    QWidget* spin(QuickSearchUnit unit) const { return m_spins[static_cast<int>(unit)]; }
    QRadioButton* stepButton(int index) const { return m_stepButtons[index]; }
    QPushButton* previousButton() const { return m_previous; }
    QPushButton* nextButton() const { return m_next; }
    QLabel* positionLabel() const { return m_position; }
    bool observing();

protected:
    bool event(QEvent* event) override;

private:
    // Takes the observer off the tree and the window off the poster.
    void detach();

    CDataTree& m_tree;
    ISplitOperations& m_splits;
    int32_t m_step = 1;
    CTreeWindowObserver m_observer;
    WindowHandle m_handle = 0;
    QWidget* m_spins[4];
    QRadioButton* m_stepButtons[4];
    QPushButton* m_previous;
    QPushButton* m_next;
    QLabel* m_position;
};

} // namespace ox
