// Dialog 463 "Protokoll": the results of the automatic backup window's
// instance, newest first. It keeps no copy: every cell is read from the
// source's current records. GUI thread.
#pragma once

#include <QDialog>

#include <cstdint>
#include <string>
#include <vector>

class QPushButton;
class QTableView;

namespace ox {

// One result item of an instance, as the backup window loads it.
struct BackupResultRecord {
    std::string filename;
    std::string recorder;
    std::string trackText;
    int32_t resultCode = 0;
    int32_t pictureCount = 0;
    int64_t jobId = 0;
    int64_t startTimeMs = 0;
    int64_t endTimeMs = 0;
    int64_t trackSize = 0;
    int64_t backupFirstTimeMs = 0;
    int64_t backupLastTimeMs = 0;
};

// Where the result list reads its records (the backup window).
class IBackupResultSource {
public:
    virtual ~IBackupResultSource() = default;
    virtual const std::vector<BackupResultRecord>& resultRecords() const = 0;
};

// A byte count in KB, MB, GB or TB: value and unit.
struct BackupSizeText {
    double value = 0;
    const char* unit = "KB";
};
BackupSizeText ScaleBackupSize(int64_t bytes);

class CBackupResultModel;

class CBackupResultDlg : public QDialog {
public:
    explicit CBackupResultDlg(const IBackupResultSource& source, QWidget* parent = nullptr);
    ~CBackupResultDlg() override;

    void OnInitDialog();
    // The text of row r, column c; row 0 is the last record. Empty for a row
    // outside the current records (the list may still hold an older count).
    QString CellText(int row, int column) const;
    int DoModal();

    QTableView* list() const { return m_list; }
    QPushButton* closeButton() const { return m_close; }

private:
    friend class CBackupResultModel;
    const IBackupResultSource& m_source;
    CBackupResultModel* m_model;
    QTableView* m_list;
    QPushButton* m_close;
};

} // namespace ox
