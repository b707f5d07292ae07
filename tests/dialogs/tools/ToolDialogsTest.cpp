// The time-code edit, the date and time, synchronisation and rename dialogs,
// offscreen with QTest.
#include <gtest/gtest.h>

#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>

#include <string>

#include "RecordingPresenter.h"
#include "SplitOpsFixture.h"
#include "ui/DialogHost.h"
#include "ui/DateFormat.h"
#include "core/data/TimeStamp.h"
#include "dialogs/tools/TimeCodeEdit.h"
#include "dialogs/tools/ToolDialogs.h"
#include "dialogs/ProgramDialogHost.h"
#include "support/qt/DialogClicks.h"

namespace tool_dialogs_test {

namespace {

using ox::CTimeCodeEdit;

// Runs the time-code edit and the date, synchronisation and rename dialogs as real widgets, with
// key presses, clicks and direct calls. Input goes in through the controls, and results are read
// from the dialog's public members, from the split nodes in the tree or from the message boxes the
// presenter records. Most cases call OnInitDialog and then Validate or accept themselves. Where a
// dialog runs modally, its actions are registered with whenShown first, because DoModal does not
// return until they have closed it. Times are local times converted to CTimeStamp's milliseconds.
QString shown(CTimeCodeEdit& edit)
{
    return edit.text();
}

struct EditKeyCase {
    const char* name;
    std::vector<int> keys;
    const char* text;
};

TEST(TimeCodeEdit, KeysOnTheWidget)
{
    // The typing rules are the ones of the text class, here reached through real key events. In
    // the last row Backspace, Delete, a letter and the minus sign are swallowed, so the typed 1
    // stays, still with its blank in front.
    const EditKeyCase cases[] = {
        {"19", {Qt::Key_1, Qt::Key_9}, "19:00:00:00"},
        {"25", {Qt::Key_2, Qt::Key_5}, " 5:00:00:00"},
        {"minutes 61", {Qt::Key_Right, Qt::Key_6, Qt::Key_1}, "00: 1:00:00"},
        {"hours 23 up", {Qt::Key_2, Qt::Key_3, Qt::Key_Up}, "00:00:00:00"},
        {"minutes down", {Qt::Key_Right, Qt::Key_Down}, "00:59:00:00"},
        {"left wraps", {Qt::Key_Left, Qt::Key_Up}, "00:00:00:01"},
        {"backspace and letters", {Qt::Key_1, Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_A, Qt::Key_Minus}, " 1:00:00:00"},
    };
    for (const EditKeyCase& c : cases) {
        // A new widget per row, so that neither the selected field nor a half-typed number carries
        // over.
        CTimeCodeEdit edit;
        edit.show();
        for (int key : c.keys)
            QTest::keyClick(&edit, static_cast<Qt::Key>(key));
        EXPECT_EQ(shown(edit), QString::fromLatin1(c.text)) << c.name;
    }
}

TEST(TimeCodeEdit, LeftOnFieldZeroSelectsTheHundredths)
{
    CTimeCodeEdit edit;
    edit.show();
    QTest::keyClick(&edit, Qt::Key_Left);
    EXPECT_EQ(edit.currentField(), 3);
    // A field takes two digits and a colon, so field 3 starts at character 9.
    EXPECT_EQ(edit.selectionStart(), 9);
    EXPECT_EQ(edit.selectedText(), QStringLiteral("00"));
    QTest::keyClick(&edit, Qt::Key_Right);
    EXPECT_EQ(edit.currentField(), 0);
}

TEST(TimeCodeEdit, ValuesArrowsAndClicks)
{
    CTimeCodeEdit edit;
    edit.resize(160, 24);
    edit.show();
    EXPECT_TRUE(edit.setValueMs(5));
    EXPECT_EQ(shown(edit), QStringLiteral("00:00:00:00"));
    EXPECT_TRUE(edit.setValueMs(86400000));
    EXPECT_EQ(shown(edit), QStringLiteral("00:00:00:00"));
    ASSERT_TRUE(edit.setFields4(1, 2, 3, 4));
    EXPECT_FALSE(edit.setFields4(24, 0, 0, 0));
    EXPECT_FALSE(edit.setFields4(0, 60, 0, 0));
    EXPECT_FALSE(edit.setFields4(0, 0, 0, 100));
    EXPECT_EQ(shown(edit), QStringLiteral("01:02:03:04"));
    // Setting values from code, refused or not, does not count as editing. The synchronisation
    // dialog needs this to tell a typed value from a shown one.
    EXPECT_FALSE(edit.edited());
    QTest::mouseClick(edit.upArrow(), Qt::LeftButton);
    EXPECT_EQ(shown(edit), QStringLiteral("02:02:03:04"));
    QTest::mouseClick(edit.downArrow(), Qt::LeftButton);
    QTest::mouseClick(edit.downArrow(), Qt::LeftButton);
    // No field was chosen, so the arrows step the hours: 01 goes up to 02 and then down twice to
    // 00.
    EXPECT_EQ(shown(edit), QStringLiteral("00:02:03:04"));
    EXPECT_TRUE(edit.edited());
    // A click into the seconds selects them.
    const int x = edit.fontMetrics().horizontalAdvance(QStringLiteral("00:00:0")) + 3;
    QTest::mouseClick(&edit, Qt::LeftButton, {}, QPoint(x, edit.height() / 2));
    // The click lands just behind "00:00:0", inside the seconds, and must select field 2.
    EXPECT_EQ(edit.currentField(), 2);
    // 2 min and 3 s are 123000 ms, and 4 hundredths add 40. The hours were stepped down to 0
    // above.
    EXPECT_EQ(edit.getValueMs(), (2 * 60 + 3) * 1000 + 40);
}

class ToolDialogTest : public dialogtest::SplitTreeFixture {
protected:
    // Qt counts from 1970, so the offset to CTimeStamp's epoch is added. The parts are read in the
    // machine's time zone, which keeps the expectations valid wherever the tests run.
    static int64_t local(int y, int mo, int d, int h, int mi, int s, int ms = 0)
    {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms)).toMSecsSinceEpoch() + CTimeStamp::kUnixEpochMs;
    }
    static std::string dateText(int64_t ms) { return CTimeStamp::fromUs(ms * 1000).formatDate(0).c_str(); }

    // Collects the message boxes the dialogs raise, so a refusal can be checked by its text, title
    // and icon. It lasts for a whole test, so loops over several cases clear it first.
    dialogtest::RecordingPresenter presenter;
};

TEST_F(ToolDialogTest, DateAndTimeAcceptsTheTrackBoundsAndSnapsBeyondThem)
{
    // The bounds carry odd milliseconds on purpose: an untouched time must come back with its 250
    // or 750, although the message and the picker's text checked below go down to seconds only.
    const int64_t start = local(2024, 3, 5, 10, 0, 0, 250);
    const int64_t end = local(2024, 3, 5, 11, 0, 0, 750);
    struct Case {
        const char* name;
        int64_t initial;
        QTime typed; // invalid: keep what is shown
        bool accepted;
        int64_t result;
        std::string message;
    };
    const Case cases[] = {
        {"start", start, {}, true, start, ""},
        {"end", end, {}, true, end, ""},
        {"inside", start, QTime(10, 30, 0), true, local(2024, 3, 5, 10, 30, 0), ""},
        {"earlier", start, QTime(9, 59, 59), false, start, "Spuranfang: " + dateText(start) + " 10:00:00"},
        {"later", start, QTime(11, 0, 1), false, end, "Spurende: " + dateText(end) + " 11:00:00"},
    };
    for (const Case& c : cases) {
        presenter.boxes.clear();
        ox::CDialogDateTime dlg(&ops);
        dlg.timeMs = c.initial;
        dlg.trackStartMs = start;
        dlg.trackEndMs = end;
        dlg.OnInitDialog();
        // A default QTime is invalid and means that the case types nothing.
        if (c.typed.isValid())
            dlg.timePicker()->setTime(c.typed);
        EXPECT_EQ(dlg.Validate(), c.accepted) << c.name;
        // A refusal still changes the value: 09:59:59 is replaced by the track's start and
        // 11:00:01 by its end, so pressing OK again would pass.
        EXPECT_EQ(dlg.timeMs, c.result) << c.name;
        if (c.message.empty()) {
            EXPECT_TRUE(presenter.boxes.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(presenter.boxes.size(), 1u) << c.name;
        EXPECT_EQ(presenter.boxes[0].text, c.message);
        EXPECT_EQ(presenter.boxes[0].title, "Fehler");
        EXPECT_EQ(presenter.boxes[0].icon, ox::MsgIcon::eError);
        // The message ends in HH:mm:ss, eight characters, and the picker must have moved to that
        // same time.
        EXPECT_EQ(dlg.timePicker()->time().toString(QStringLiteral("HH:mm:ss")).toStdString(),
                  c.message.substr(c.message.size() - 8))
            << c.name;
    }
}

TEST_F(ToolDialogTest, PictureNumbersAreClampedSilently)
{
    struct Case {
        const char* typed;
        int64_t result;
    };
    // 77 is cut to the highest picture and 0 raised to the lowest. Text that is no number also
    // ends at 1 and does not fall back to the 3 the dialog opened with.
    for (const Case& c : {Case{"77", 50}, Case{"0", 1}, Case{"abc", 1}, Case{"12", 12}}) {
        ox::CDialogDateTime dlg;
        dlg.dateMode = false;
        dlg.lowestPicture = 1;
        dlg.highestPicture = 50;
        dlg.pictureNumber = 3;
        dlg.OnInitDialog();
        EXPECT_FALSE(dlg.datePicker()->isEnabled());
        EXPECT_TRUE(dlg.pictureEdit()->isEnabled());
        dlg.pictureEdit()->setText(QString::fromLatin1(c.typed));
        EXPECT_TRUE(dlg.Validate()) << c.typed;
        EXPECT_EQ(dlg.pictureNumber, c.result) << c.typed;
    }
    EXPECT_TRUE(presenter.boxes.empty());
}

TEST_F(ToolDialogTest, CurrentOfZeroPutsBackTheInitialTime)
{
    const int64_t initial = local(2031, 7, 1, 8, 15, 30);
    // Built without split operations, so there is no current position to fetch, and the button
    // falls back to the time the dialog opened with.
    ox::CDialogDateTime dlg;
    dlg.timeMs = initial;
    // No track bounds are set here, so the check against them is switched off.
    dlg.rangeCheck = false;
    dlg.OnInitDialog();
    dlg.timePicker()->setTime(QTime(20, 0, 0));
    // A date beyond what signed 32-bit Unix seconds can hold; it must be neither refused nor
    // wrapped.
    dlg.datePicker()->setDate(QDate(2040, 1, 2)); // past 2038
    QTest::mouseClick(dlg.currentButton(), Qt::LeftButton);
    EXPECT_EQ(dlg.timePicker()->time(), QTime(8, 15, 30));
    EXPECT_EQ(dlg.datePicker()->date(), QDate(2031, 7, 1));
    dlg.datePicker()->setDate(QDate(2040, 1, 2));
    EXPECT_TRUE(dlg.Validate());
    // The date was changed again after the button was pressed but the time was not, so the result
    // joins the new date with the restored 08:15:30.
    EXPECT_EQ(dlg.timeMs, local(2040, 1, 2, 8, 15, 30));
}

TEST_F(ToolDialogTest, DateAndTimeRunsModallyWithItsCaption)
{
    const int64_t start = local(2024, 3, 5, 10, 0, 0);
    ox::CDialogDateTime dlg(&ops);
    dlg.caption = "Zeitpunkt festlegen";
    dlg.timeMs = start;
    dlg.trackStartMs = start;
    dlg.trackEndMs = start + 60000;
    // Registered before DoModal, which blocks until this code accepts the dialog.
    oxtest::whenShown<ox::CDialogDateTime>([](ox::CDialogDateTime& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Zeitpunkt festlegen"));
        d.timePicker()->setTime(QTime(10, 0, 30));
        d.accept();
    });
    EXPECT_EQ(dlg.DoModal(), ox::kDialogOk);
    EXPECT_EQ(dlg.timeMs, start + 30000);
}

// A track that has not reported its time range reads 0-0 and gives no
// time: the program's date dialog opens with an empty date, not 1970, and
// checks no range (it would refuse every time as after the range's end).
// OK with the date left empty is refused with a message, the dialog stays
// open, and the date typed afterwards is taken.
TEST_F(ToolDialogTest, WithoutATimeOrARangeTheDateIsEmptyAndAnyTimeIsTaken)
{
    ops.rangeStart = 0;
    ops.rangeEnd = 0;
    ox::ISplitOperations* before = ox::ProgramSplitOperations();
    // The host is given no operations of its own, so the program-wide ones are swapped for the
    // fixture's and put back at the end; otherwise later tests would be left with a pointer to a
    // destroyed fixture.
    ox::SetProgramSplitOperations(&ops);
    ox::CProgramDialogHost host;
    const struct {
        const char* name;
        int64_t opensAt;
        QDate date; // shown when it opens; none: an empty field
        bool okWithTheDateShown; // OK pressed first with the date as it opened
    } cases[] = {
        {"no time", 0, QDate(), false},
        {"no time, OK on the empty date", 0, QDate(), true},
        {"a time", local(2024, 3, 5, 10, 0, 0), QDate(2024, 3, 5), false},
    };
    for (const auto& c : cases) {
        presenter.boxes.clear();
        std::string shownDate;
        bool refused = false;
        oxtest::whenShown<ox::CDialogDateTime>([&](ox::CDialogDateTime& d) {
            // Read while the dialog is open, because the host creates it and it cannot be reached
            // after dateTime returns.
            shownDate = d.datePicker()->text().trimmed().toStdString();
            d.timePicker()->setTime(QTime(8, 9, 10));
            if (c.okWithTheDateShown) {
                d.accept();
                // A refused OK must leave the dialog on screen without an accepted result, so that
                // the date can still be typed.
                refused = d.isVisible() && d.result() != QDialog::Accepted;
            }
            d.datePicker()->setDate(QDate(2025, 6, 7));
            d.accept();
        });
        // Passed in as the opening time and overwritten with the chosen one, hence a fresh copy
        // per case.
        int64_t time = c.opensAt;
        EXPECT_EQ(host.dateTime(time, true, "Zeitpunkt festlegen"), ox::kDialogOk) << c.name;
        EXPECT_EQ(shownDate, c.date.isValid() ? c.date.toString(ox::DatePickerFormat()).toStdString() : "")
            << c.name;
        EXPECT_EQ(time, local(2025, 6, 7, 8, 9, 10)) << c.name;
        if (!c.okWithTheDateShown) {
            // The streamed text is evaluated only if the expectation fails, that is when a box
            // exists, so boxes[0] is not touched on an empty list.
            EXPECT_TRUE(presenter.boxes.empty()) << c.name << ": " << presenter.boxes[0].text;
            continue;
        }
        EXPECT_TRUE(refused) << c.name;
        ASSERT_EQ(presenter.boxes.size(), 1u) << c.name;
        EXPECT_EQ(presenter.boxes[0].text, "Bitte geben Sie ein Datum ein.");
        EXPECT_EQ(presenter.boxes[0].title, "Fehler");
        EXPECT_EQ(presenter.boxes[0].icon, ox::MsgIcon::eError);
    }
    ox::SetProgramSplitOperations(before);
}

// Six splits to build synchronised groups from. The dialog turns the delays stored in the tree
// into offsets when it opens and back into delays on accept.
class SyncDelayTest : public ToolDialogTest {
protected:
    void SetUp() override
    {
        ToolDialogTest::SetUp();
        makeSplits(6);
    }
    // Puts the listed splits into one group by giving them the same ID. The others are left out of
    // it, even when their index lies between two members.
    void group(std::initializer_list<std::pair<int, int32_t>> splits)
    {
        for (const auto& [split, delay] : splits) {
            setSplitInt(split, "View/DecomSyncID", 7);
            setSplitInt(split, "View/DecomSyncDelay", delay);
        }
    }
    std::vector<int32_t> delays(std::initializer_list<int> splits)
    {
        std::vector<int32_t> out;
        for (int s : splits)
            out.push_back(splitInt(s, "View/DecomSyncDelay"));
        return out;
    }
    // Chooses a split without a mouse: ops.picked has to be set first, since OnSplitChosen takes
    // the choice from there.
    void pick(ox::CDialogSyncDelay& dlg, int split)
    {
        ops.picked = split;
        dlg.OnSplitChosen();
    }
};

TEST_F(SyncDelayTest, OpensAsOffsetsAndWritesTheDelaysBack)
{
    group({{0, 0}, {2, 2000}, {3, 5000}});
    ox::CDialogSyncDelay dlg(tree, ops);
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.offsets().offsetMs[2], 2000);
    // Split 3 is stored with 5000 from the reference but is shown with 3000, its distance from
    // split 2.
    EXPECT_EQ(dlg.offsets().offsetMs[3], 3000);
    pick(dlg, 3);
    EXPECT_EQ(dlg.timeCodeEdit()->text(), QStringLiteral("00:00:03:00"));
    // Changed while the dialog is open, to show that accept writes the reference too: the 400 must
    // be replaced by 0.
    setSplitInt(0, "View/DecomSyncDelay", 400); // the reference's own delay becomes 0
    dlg.accept();
    EXPECT_EQ(delays({0, 2, 3}), (std::vector<int32_t>{0, 2000, 5000}));
}

TEST_F(SyncDelayTest, ApplyToAllGivesStepsOfTheShownValue)
{
    group({{1, 0}, {2, 0}, {4, 0}, {5, 0}});
    ox::CDialogSyncDelay dlg(tree, ops);
    dlg.OnInitDialog();
    pick(dlg, 2);
    dlg.timeCodeEdit()->setValueMs(1000);
    QTest::mouseClick(dlg.applyToAllButton(), Qt::LeftButton);
    dlg.accept();
    // Split 3 is not in the group and takes no step, so split 4 follows split 2 with 2000, not
    // 3000.
    EXPECT_EQ(delays({1, 2, 4, 5}), (std::vector<int32_t>{0, 1000, 2000, 3000}));
    // The dialog object keeps working after accept, and a second accept writes the reset offsets
    // over the first result.
    QTest::mouseClick(dlg.resetAllButton(), Qt::LeftButton);
    dlg.accept();
    EXPECT_EQ(delays({1, 2, 4, 5}), (std::vector<int32_t>{0, 0, 0, 0}));
}

TEST_F(SyncDelayTest, TypedValueIsTakenBackOnOkAndCancelWritesNothing)
{
    group({{0, 0}, {1, 2000}});
    {
        ox::CDialogSyncDelay dlg(tree, ops);
        dlg.OnInitDialog();
        pick(dlg, 1);
        dlg.timeCodeEdit()->setFocus();
        // Two steps to the right reach the seconds, where 4 and 2 replace the shown 02 with 42.
        for (Qt::Key key : {Qt::Key_Right, Qt::Key_Right, Qt::Key_4, Qt::Key_2})
            QTest::keyClick(dlg.timeCodeEdit(), key);
        dlg.reject();
    }
    // The typed 42 seconds must not have reached the tree, because reject discards them.
    EXPECT_EQ(delays({0, 1}), (std::vector<int32_t>{0, 2000}));
    ox::CDialogSyncDelay dlg(tree, ops);
    dlg.OnInitDialog();
    pick(dlg, 1);
    for (Qt::Key key : {Qt::Key_Right, Qt::Key_Right, Qt::Key_4, Qt::Key_2})
        QTest::keyClick(dlg.timeCodeEdit(), key);
    // The value is still just typed text at this point, as no other split was chosen since. accept
    // has to fetch it from the edit before writing, giving 42000.
    dlg.accept();
    EXPECT_EQ(delays({0, 1}), (std::vector<int32_t>{0, 42000}));
}

TEST_F(SyncDelayTest, OffsetOfADayOrMoreSurvivesAnUntouchedOk)
{
    const int32_t hours25 = 25 * 3600 * 1000;
    group({{0, 0}, {1, hours25}});
    ox::CDialogSyncDelay dlg(tree, ops);
    dlg.OnInitDialog();
    pick(dlg, 1);
    // The edit wraps at 24 hours, so 25 hours are shown as 1. Taking the shown value back without
    // an edit would cut the offset to 3600000, so an untouched field must leave it alone.
    EXPECT_EQ(dlg.timeCodeEdit()->text(), QStringLiteral("01:00:00:00"));
    pick(dlg, 0); // switching away untouched keeps it too
    pick(dlg, 1);
    dlg.accept();
    EXPECT_EQ(delays({0, 1}), (std::vector<int32_t>{0, hours25}));
}

TEST_F(SyncDelayTest, AClickInTheLayoutControlChoosesTheSplit)
{
    group({{0, 0}, {1, 1500}});
    ox::CDialogSyncDelay dlg(tree, ops);
    dlg.OnInitDialog();
    dlg.show();
    ops.picked = 1;
    // Goes through the layout control itself, unlike pick. The choice may take effect only once
    // events are processed, so the test waits for it.
    QTest::mouseClick(dlg.layoutPicker(), Qt::LeftButton);
    ASSERT_TRUE(oxtest::eventually([&] { return dlg.shownSplit() == 1; })) << ::testing::PrintToString(dlg.shownSplit());
    EXPECT_EQ(dlg.timeCodeEdit()->text(), QStringLiteral("00:00:01:50"));
}

TEST_F(ToolDialogTest, RenameNeedsANameAndTrimsIt)
{
    ox::CDialogRename dlg;
    dlg.name = "Eingang";
    dlg.caption = "Kamera umbenennen";
    // A name made of blanks counts as empty and disables OK. The blanks around a real name are
    // removed when it is taken, so "  Hof " becomes "Hof".
    oxtest::whenShown<ox::CDialogRename>([](ox::CDialogRename& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Kamera umbenennen"));
        EXPECT_EQ(d.nameEdit()->selectedText(), QStringLiteral("Eingang"));
        EXPECT_TRUE(d.okButton()->isEnabled());
        d.nameEdit()->setText(QStringLiteral("   "));
        EXPECT_FALSE(d.okButton()->isEnabled());
        d.nameEdit()->setText(QStringLiteral("  Hof "));
        ASSERT_TRUE(d.okButton()->isEnabled());
        QTest::mouseClick(d.okButton(), Qt::LeftButton);
    });
    EXPECT_EQ(dlg.DoModal(), ox::kDialogOk);
    EXPECT_EQ(dlg.name, "Hof");
}

} // namespace

}  // namespace tool_dialogs_test
