// The second filter dialog of the event log: the viewer's period, user and
// kind controls on their own, keeping start date, start time, end date and
// end time as four values (PeriodPickers). It filters nothing itself, and no
// command opens it.
#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>

#include "dialogs/eventlog/ProtocolRules.h"

class QCheckBox;
class QComboBox;
class QDateTimeEdit;

namespace ox {

class CDialogProtocolFilter : public QDialog {
public:
    explicit CDialogProtocolFilter(QWidget* parent = nullptr);
    const PeriodPickers& period() const { return m_period; }
    int selectedUser() const { return m_selectedUser; }
    // Seconds since 1970 of now; tests set their own clock.
    std::function<int64_t()> now;

private:
    void changed(int which, QDateTimeEdit* picker);
    void loadControls();

    PeriodPickers m_period;
    int m_selectedUser = 0;
    bool m_loading = false;
    QCheckBox* m_active;
    QDateTimeEdit* m_pickers[4];
    QComboBox* m_user;
};

} // namespace ox
