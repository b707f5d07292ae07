// Dialog 430: the editor of one automatic backup job. The caller fills
// `settings`, runs the dialog and reads `settings` back after OK; OK is only
// enabled while the settings are complete. GUI thread.
#pragma once

#include <QDialog>

#include <array>
#include <cstdint>
#include <string>

#include "core/tree/AutoBackupJob.h"

class CDataTree;
class CRecorderTreeCtrl;
class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTimeEdit;

namespace ox {

class CBackupJobDlg : public QDialog {
public:
    explicit CBackupJobDlg(CDataTree& tree, QWidget* parent = nullptr);
    ~CBackupJobDlg() override;

    autobackup::BackupJobSettings settings;

    void OnInitDialog();
    int DoModal();

    // Path and extension of the settings from a full file name.
    void SplitFileName(const std::string& fullName);
    std::string JoinFileName() const;

    // The handlers of the controls; tests call them after typing.
    void OnRepeat();
    void OnIntervalChanged();
    void OnPeriodChanged();
    void OnWholeTrack(bool whole);
    void OnContinue();
    void OnChooseFile();
    void OnFileEdited();
    void OnTreeSelection();
    void OnCameras();
    void OnFileCountDone();
    void Validate(bool resetPassword = false);
    void UpdateExecutionTexts(bool nextStart);
    void ShowPeriod();
    void ReadPeriod();

    // The pickers' local date and time (ms since 1601 UTC).
    int64_t PickerTime() const;

    QDateEdit* datePicker() const { return m_date; }
    QTimeEdit* timePicker() const { return m_time; }
    QCheckBox* repeatBox() const { return m_repeat; }
    QLineEdit* intervalField(int i) const { return m_interval[static_cast<size_t>(i)]; }
    QCheckBox* nextRegularBox() const { return m_nextRegular; }
    QLabel* nextStartText() const { return m_nextStart; }
    QLineEdit* pathEdit() const { return m_path; }
    QLineEdit* extensionEdit() const { return m_extension; }
    QRadioButton* fileModeRadio(int mode) const { return m_mode[static_cast<size_t>(mode)]; }
    QLineEdit* fileCountEdit() const { return m_fileCount; }
    QCheckBox* splitBox() const { return m_split; }
    QSpinBox* splitSize() const { return m_splitSize; }
    CRecorderTreeCtrl* recorderTree() const { return m_tree; }
    QLabel* connectionText() const { return m_connection; }
    QRadioButton* standardPassword() const { return m_standardPassword; }
    QRadioButton* otherPassword() const { return m_otherPassword; }
    QLineEdit* passwordEdit() const { return m_password; }
    QPushButton* camerasButton() const { return m_cameras; }
    QRadioButton* wholeTrackRadio() const { return m_whole; }
    QRadioButton* periodRadio() const { return m_period; }
    // 0..2: period start days, hours, minutes; 3..5: period end.
    QLineEdit* periodField(int i) const { return m_periodFields[static_cast<size_t>(i)]; }
    QCheckBox* continueBox() const { return m_continue; }
    // 0, 1: first run start and end; 2, 3: next run start and end.
    QLabel* executionText(int i) const { return m_execution[static_cast<size_t>(i)]; }
    QPushButton* okButton() const { return m_ok; }

protected:
    void accept() override;

private:
    void setPickers(int64_t ms);
    void readInterval();
    void setFileMode(int mode);
    void updateNextStart();
    bool recorderHasStandardPassword(const std::string& name) const;
    static int fieldValue(const QLineEdit* edit);

    CDataTree& m_data;
    CRecorderTreeCtrl* m_tree;
    QDateEdit* m_date;
    QTimeEdit* m_time;
    QCheckBox* m_repeat;
    std::array<QLineEdit*, 3> m_interval{};
    QCheckBox* m_nextRegular;
    QLabel* m_nextStart;
    QLineEdit* m_path;
    QLineEdit* m_extension;
    std::array<QRadioButton*, 3> m_mode{};
    QLineEdit* m_fileCount;
    QCheckBox* m_split;
    QSpinBox* m_splitSize;
    QLabel* m_connection;
    QRadioButton* m_standardPassword;
    QRadioButton* m_otherPassword;
    QLineEdit* m_password;
    QPushButton* m_cameras;
    QRadioButton* m_whole;
    QRadioButton* m_period;
    std::array<QLineEdit*, 6> m_periodFields{};
    QCheckBox* m_continue;
    std::array<QLabel*, 4> m_execution{};
    QPushButton* m_ok;
    QPushButton* m_cancel;
    bool m_initialising = false;
};

} // namespace ox
