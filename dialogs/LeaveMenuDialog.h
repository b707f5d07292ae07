// The question asked when a camera's on-screen menu is left: leave without
// saving (0) or save the settings (1).
#pragma once

#include <QDialog>

class QRadioButton;
class QPushButton;

namespace ox {

class CLeaveMenuDialog : public QDialog {
public:
    static constexpr int kDialogId = 537;
    static constexpr int kFirstRadioId = 1754;

    explicit CLeaveMenuDialog(QWidget* parent = nullptr);
    // The choice: -1 until the dialog opens, then 0 or 1.
    int choice() const { return m_choice; }
    // Runs it modally, centred over the owner; 1 for OK, 2 for cancel.
    int DoModal();

    QRadioButton* radio(int index) const { return m_radio[index]; }
    QPushButton* okButton() const { return m_ok; }
    QPushButton* cancelButton() const { return m_cancel; }

    void accept() override;

private:
    void OnInitDialog();

    int m_choice = -1;
    QRadioButton* m_radio[2];
    QPushButton* m_ok;
    QPushButton* m_cancel;
};

} // namespace ox
