// Dialog 398 "SCSI-Geraete": the tracks found on the backup media in the
// computer's drives, one row each; the chosen row goes back to the caller,
// which opens it in the selected splits. GUI thread.
#pragma once

#include <QDialog>

#include <cstdint>
#include <vector>

#include "tracks/drives/BackupMedium.h"

class QPushButton;
class QTableView;

namespace ox {

class CBackupTrackModel;
class ISplitOperations;

class CDialogScsiDevices : public QDialog {
public:
    explicit CDialogScsiDevices(ISplitOperations& splits, QWidget* parent = nullptr);
    ~CDialogScsiDevices() override;

    // Scans the drives and fills the list (wait cursor throughout).
    void OnInitDialog();
    // The text of row r, column c as the list asks for it; empty outside.
    QString CellText(int row, int column) const;
    // A click at a point of the list's viewport: a row under it is
    // remembered and OK enabled; elsewhere nothing changes.
    void OnClick(const QPoint& viewportPos);
    void OnDoubleClick(const QPoint& viewportPos);
    int DoModal();

    // The chosen row after OK, -1 for none.
    int32_t chosenRow = -1;

    QTableView* list() const { return m_list; }
    QPushButton* okButton() const { return m_ok; }
    int32_t clickedRow() const { return m_clicked; }
    const std::vector<BackupTrackEntry>& tracks() const { return m_tracks; }

protected:
    void accept() override;

private:
    ISplitOperations& m_splits;
    std::vector<BackupTrackEntry> m_tracks;
    CBackupTrackModel* m_model;
    QTableView* m_list;
    QPushButton* m_ok;
    int32_t m_clicked = -1;
};

} // namespace ox
