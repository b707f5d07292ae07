/*
 * Tests the period filter dialog: its check box enables the date and time pickers, and a date
 * outside the rules is corrected both in the period and in the picker.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDateTimeEdit>

#include "dialogs/eventlog/DialogProtocolFilter.h"

namespace dialog_protocol_filter_test {

using namespace ox;

namespace {

TEST(ProtocolFilterDialog, ActiveEnablesTheFourPickers)
{
    CDialogProtocolFilter d;
    const char* names[] = {"startDate", "startTime", "endDate", "endTime"};
    for (const char* name : names)
        EXPECT_FALSE(d.findChild<QDateTimeEdit*>(QString::fromLatin1(name))->isEnabled()) << name;
    d.findChild<QCheckBox*>(QStringLiteral("active"))->setChecked(true);
    for (const char* name : names)
        EXPECT_TRUE(d.findChild<QDateTimeEdit*>(QString::fromLatin1(name))->isEnabled()) << name;
}

// The pickers follow the rules: an end date in the future becomes now.
TEST(ProtocolFilterDialog, PickersApplyTheRules)
{
    CDialogProtocolFilter d;
    // A fixed clock makes the correction predictable: 1900000000 lies after it and is cut to
    // 1700000000.
    d.now = [] { return int64_t{1700000000}; };
    d.findChild<QCheckBox*>(QStringLiteral("active"))->setChecked(true);
    auto* endDate = d.findChild<QDateTimeEdit*>(QStringLiteral("endDate"));
    endDate->setDateTime(QDateTime::fromSecsSinceEpoch(1900000000));
    EXPECT_EQ(d.period().endDate, 1700000000);
    // The corrected value must also be shown, not just kept in the period.
    EXPECT_EQ(endDate->dateTime().toSecsSinceEpoch(), 1700000000);
}

} // namespace

}  // namespace dialog_protocol_filter_test
