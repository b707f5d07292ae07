/*
 * Lets the user set a period and pick a user for the event log. The period is kept in m_period as
 * four separate moments, one per picker. A changed picker passes its value to the matching setter
 * in changed(), and loadControls then writes all four back, so that whatever the setters stored is
 * what the pickers show.
 */
#include "dialogs/eventlog/DialogProtocolFilter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>

#include <ctime>

#include "ui/Translate.h"
#include "ui/DateFormat.h"

namespace ox {

namespace {

// The values index m_pickers, the names and the array in loadControls, so all must keep this
// order. Even numbers are dates and odd ones times, which the constructor relies on.
enum Picker { kStartDate, kStartTime, kEndDate, kEndTime };
const char* const kPickerNames[4] = {"startDate", "startTime", "endDate", "endTime"};

} // namespace

CDialogProtocolFilter::CDialogProtocolFilter(QWidget* parent) : QDialog(parent)
{
    // Set first, because the constructor itself reads the clock through it further down.
    now = [] { return static_cast<int64_t>(std::time(nullptr)); };
    setWindowTitle(QStringLiteral("Protokoll"));
    m_active = new QCheckBox(QStringLiteral("Aktiv"), this);
    m_active->setObjectName(QStringLiteral("active"));
    m_user = new QComboBox(this);
    m_user->setObjectName(QStringLiteral("user"));
    m_user->addItem(QStringLiteral("<Alle>"));
    auto* layout = new QGridLayout(this);
    layout->addWidget(m_active, 0, 0, 1, 3);
    layout->addWidget(new QLabel(QStringLiteral("Startzeitpunkt:"), this), 1, 0);
    layout->addWidget(new QLabel(QStringLiteral("Endzeitpunkt"), this), 2, 0);
    const int64_t opened = now();
    m_period = {opened, opened, opened, opened};
    for (int i = 0; i < 4; ++i) {
        m_pickers[i] = new QDateTimeEdit(this);
        m_pickers[i]->setObjectName(QString::fromLatin1(kPickerNames[i]));
        m_pickers[i]->setDisplayFormat(i % 2 == 0 ? DatePickerFormat() : QStringLiteral("HH:mm:ss"));
        // For i = 3, the end time, this gives row 1 + 1 = 2 and column 1 + 1 = 2.
        layout->addWidget(m_pickers[i], 1 + i / 2, 1 + i % 2);
        QDateTimeEdit* picker = m_pickers[i];
        connect(picker, &QDateTimeEdit::dateTimeChanged, this, [this, i, picker] { changed(i, picker); });
    }
    auto* kinds = new QHBoxLayout;
    for (const char* kind : {"Info", "Warnung", "Fehler"})
        kinds->addWidget(new QCheckBox(QString::fromLatin1(kind), this));
    layout->addLayout(kinds, 3, 0, 1, 3);
    layout->addWidget(new QLabel(QStringLiteral("Name:"), this), 4, 0);
    layout->addWidget(m_user, 4, 1, 1, 2);
    TranslateWindowTexts(this);
    m_user->setItemText(0, TrText("<Alle>"));
    // Toggling leaves the period as it is; the reload enables or disables the pickers.
    connect(m_active, &QCheckBox::toggled, this, [this] { loadControls(); });
    connect(m_user, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) { m_selectedUser = index; });
    loadControls();
}

void CDialogProtocolFilter::changed(int which, QDateTimeEdit* picker)
{
    if (m_loading)
        return;
    // A full date and time, even from a picker that displays one half of it.
    const int64_t value = picker->dateTime().toSecsSinceEpoch();
    switch (which) {
    case kStartDate: m_period.setStartDate(value, now()); break;
    // The one setter that is not given the current time.
    case kStartTime: m_period.setStartTime(value); break;
    case kEndDate: m_period.setEndDate(value, now()); break;
    default: m_period.setEndTime(value, now()); break;
    }
    loadControls();
}

void CDialogProtocolFilter::loadControls()
{
    // Setting a picker emits dateTimeChanged; without the flag, changed() would take the loaded
    // values for input and call this method again.
    m_loading = true;
    const int64_t values[4] = {m_period.startDate, m_period.startTime, m_period.endDate, m_period.endTime};
    for (int i = 0; i < 4; ++i) {
        m_pickers[i]->setDateTime(QDateTime::fromSecsSinceEpoch(values[i]));
        m_pickers[i]->setEnabled(m_active->isChecked());
    }
    m_loading = false;
}

} // namespace ox
