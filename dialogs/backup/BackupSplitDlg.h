// The backup file splitting dialog: whether the current split's backup file
// is split into parts and of which size, whether the connection ends after
// the backup, and the picture format of the backup. Reads and writes the
// split's "Backup" folder and the remembered global part size. Modal, main
// thread only.
#pragma once

#include <QDialog>

class CTreeNode;
class QCheckBox;
class QRadioButton;
class QSpinBox;

class CBackupSplitDlg : public QDialog {
public:
    static constexpr int kMinMegabytes = 1;
    static constexpr int kMaxMegabytes = 99999999;

    // `split`: "Runtime/SplitList/<n>" of the current split; the dialog
    // centres on `splitWindow` when given.
    CBackupSplitDlg(CTreeNode* split, QWidget* splitWindow, QWidget* parent = nullptr);

    // Keeps the part size within 1 .. 99,999,999 MB.
    void Limit();
    // Stores the choice and closes with OK.
    void accept() override;

    QCheckBox* splitBox() const { return m_split; }
    QSpinBox* sizeBox() const { return m_size; }
    QCheckBox* disconnectBox() const { return m_disconnect; }
    QRadioButton* formatButton(int k) const { return m_format[k]; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    CTreeNode* m_splitNode;
    QWidget* m_splitWindow;
    QCheckBox* m_split;
    QSpinBox* m_size;
    QCheckBox* m_disconnect;
    QRadioButton* m_format[3];
};
