// Small tool dialogs: a point in time checked against a track (or a picture
// number), the offsets of synchronised splits, and a new name. Callers fill
// the public members, run the dialog and read them after OK. GUI thread.
#pragma once

#include <QDialog>

#include <cstdint>
#include <string>

#include "dialogs/tools/ToolDialogRules.h"

class CDataTree;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimeEdit;

namespace ox {

class CTimeCodeEdit;
class ISplitOperations;

// Dialog 368 "Datum/Uhrzeit". Times are ms since 1601-01-01 UTC, shown in
// local time.
class CDialogDateTime : public QDialog {
public:
    // splits: to centre over the current split; may be null.
    explicit CDialogDateTime(ISplitOperations* splits = nullptr, QWidget* parent = nullptr);

    std::string caption;
    int64_t timeMs = 0;
    // What "aktuell" puts back; 0 means the initial time.
    int64_t currentTimeMs = 0;
    int64_t trackEndMs = 0;
    int64_t trackStartMs = 0;
    int64_t pictureNumber = 0;
    int64_t lowestPicture = 0;
    int64_t highestPicture = 0;
    int64_t currentPicture = 0;
    bool rangeCheck = true;
    // true: date and time; false: picture number.
    bool dateMode = true;

    // Opens (OnInitDialog) and runs modally; kDialogOk or kDialogCancel.
    int DoModal();
    void OnInitDialog();
    void OnCurrent();
    // True when the dialog may close.
    bool Validate();
    void accept() override;

    QDateEdit* datePicker() const { return m_date; }
    QTimeEdit* timePicker() const { return m_time; }
    QLineEdit* pictureEdit() const { return m_picture; }
    QPushButton* currentButton() const { return m_current; }

private:
    void showMembers();

    ISplitOperations* m_splits;
    QLabel* m_dateLabel;
    QLabel* m_timeLabel;
    QLabel* m_pictureLabel;
    QDateEdit* m_date;
    QTimeEdit* m_time;
    QLineEdit* m_picture;
    QPushButton* m_current;
};

// Dialog 421 "Zeitversetzte Synchronisation" over splits 0..31 of the tree.
class CDialogSyncDelay : public QDialog {
public:
    CDialogSyncDelay(CDataTree& tree, ISplitOperations& splits, QWidget* parent = nullptr);
    ~CDialogSyncDelay() override;

    int DoModal();
    void OnInitDialog();
    // The layout control picked a split.
    void OnSplitChosen();
    void OnApplyToAll();
    void OnResetAll();
    void accept() override;

    int shownSplit() const { return m_shown; }
    const SyncOffsets& offsets() const { return m_offsets; }
    CTimeCodeEdit* timeCodeEdit() const { return m_edit; }
    QWidget* layoutPicker() const { return m_picker; }
    QPushButton* applyToAllButton() const { return m_applyAll; }
    QPushButton* resetAllButton() const { return m_resetAll; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The shown value back into the shown split's offset, when the operator
    // changed it.
    void takeShownValue();

    CDataTree& m_tree;
    ISplitOperations& m_splits;
    int m_shown = -1;
    SyncOffsets m_offsets;
    QWidget* m_picker;
    CTimeCodeEdit* m_edit;
    QPushButton* m_applyAll;
    QPushButton* m_resetAll;
};

// Dialog 396 "Name aendern".
class CDialogRename : public QDialog {
public:
    explicit CDialogRename(QWidget* parent = nullptr);

    std::string name;
    std::string caption;

    int DoModal();
    void OnInitDialog();
    void OnNameChange();
    void accept() override;

    QLineEdit* nameEdit() const { return m_edit; }
    QPushButton* okButton() const { return m_ok; }

private:
    QLineEdit* m_edit;
    QPushButton* m_ok;
};

} // namespace ox
