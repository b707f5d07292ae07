// The skinned standard controls: natural insertion, item colours on the
// panel colour, one default font, the right-click hook.
#include <gtest/gtest.h>

#include <QTest>

#include "Panel/Controls/OxPStandardControls.h"
#include "core/text/NaturalCompare.h"
#include "core/data/TimeStamp.h"
#include "windowing/ProgramFont.h"

namespace ox_p_standard_controls_test {

using ox::COxPListBox;

namespace {

// Drives the skinned list box, edit, combo box and date-time controls directly, without a panel.
// Sorted insertion is checked against a table and then against a separate stable sort of the rows
// that texts reads back; colours are checked by grabbing the list's viewport and reading pixels.
// The picker tests compare the shown text with that of CTimeStamp, whose formatDate also changes
// the date style the pickers follow, so the style in force before has to be put back.
QStringList texts(const COxPListBox& list)
{
    QStringList out;
    for (int i = 0; i < list.count(); ++i)
        out << list.item(i)->text();
    return out;
}

// before has to be in natural order already, because the test appends it as it stands. at is both
// the index InsertSorted returns and the row where the text must be found.
struct InsertCase {
    const char* name;
    QStringList before;
    QString text;
    int at;
};

// Numbers compare by value, so 10 goes after 9, and case is ignored: "kamera 3" lands at 2, where
// a case-sensitive order would put it last. An equal text goes in front of the one already there,
// as "A2" takes index 1 from "a2".
const InsertCase kInserts[] = {
    {"IntoEmpty", {}, QStringLiteral("Kamera 1"), 0},
    {"Kamera10Last", {"Kamera 1", "Kamera 2", "Kamera 9"}, QStringLiteral("Kamera 10"), 3},
    {"kamera3BetweenKamera2And9", {"Kamera 1", "Kamera 2", "Kamera 9"}, QStringLiteral("kamera 3"), 2},
    {"First", {"Kamera 1", "Kamera 2", "Kamera 9"}, QStringLiteral("Kamera 0"), 0},
    {"IntoOne", {"b"}, QStringLiteral("a"), 0},
    {"AfterOne", {"b"}, QStringLiteral("c"), 1},
    {"MiddleOfMany", {"a1", "a2", "a3", "a5", "a6", "a7", "a8"}, QStringLiteral("a4"), 3},
    {"SecondOfMany", {"a1", "a3", "a4", "a5", "a6", "a7", "a8"}, QStringLiteral("a2"), 1},
    {"EqualGoesBeside", {"a1", "a2", "a3"}, QStringLiteral("A2"), 1},
};

class ListBoxInsert : public ::testing::TestWithParam<InsertCase> {};

TEST_P(ListBoxInsert, NaturalOrder)
{
    COxPListBox list;
    for (const QString& t : GetParam().before)
        list.AddItem(t, 0);
    EXPECT_EQ(list.InsertSorted(GetParam().text), GetParam().at);
    EXPECT_EQ(list.item(GetParam().at)->text(), GetParam().text);
    QStringList sorted = texts(list);
    // A stable sort leaves equal texts such as "A2" and "a2" in the order the list has them, so a
    // tie cannot fail the comparison.
    std::stable_sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
        return ox::NaturalCompare(a.toStdString(), b.toStdString()) < 0;
    });
    EXPECT_EQ(texts(list), sorted);
}

INSTANTIATE_TEST_SUITE_P(Lists, ListBoxInsert, ::testing::ValuesIn(kInserts),
                         [](const auto& info) { return std::string(info.param.name); });

// One exact match is enough, because where the strokes of a text fall depends on the font. bottom
// and right are inclusive in QRect, hence the <= in both loops.
bool hasColor(const QImage& image, const QRect& area, const QColor& color)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (QColor(image.pixel(x, y)) == color)
                return true;
    return false;
}

TEST(ListBox, ColouredItemStaysOnThePanelColourWhenSelected)
{
    COxPListBox list;
    list.resize(200, 100);
    list.SetDefaultFont();
    // 255 has its bits in the lowest byte, which is red here, as the pixel check below expects.
    // The second item's 0 leaves it drawn as a normal item.
    EXPECT_EQ(list.AddItem(QStringLiteral("Alarm"), 255), 0);
    EXPECT_EQ(list.AddItem(QStringLiteral("Normal"), 0), 1);
    EXPECT_EQ(list.ItemColor(0), 255u);
    list.show();
    const QColor panel(225, 225, 235);
    for (int row : {0, 1}) {
        list.setCurrentRow(row);
        // visualItemRect gives viewport coordinates, so the viewport is grabbed and not the whole
        // list with its frame.
        const QImage shown = list.viewport()->grab().toImage();
        const QRect red = list.visualItemRect(list.item(0));
        const QRect normal = list.visualItemRect(list.item(1));
        // Two pixels from the right edge the short text does not reach, so this reads the
        // background.
        EXPECT_EQ(QColor(shown.pixel(red.right() - 2, red.center().y())), panel) << "row " << row;
        EXPECT_TRUE(hasColor(shown, red, QColor(255, 0, 0))) << "row " << row;
        // The normal item does take the highlight when selected, which shows that the selection is
        // drawn at all and that the coloured item alone is exempt.
        const QColor normalBackground = row == 1 ? list.palette().color(QPalette::Highlight) : panel;
        EXPECT_EQ(QColor(shown.pixel(normal.right() - 2, normal.center().y())), normalBackground) << "row " << row;
    }
}

TEST(ListBox, ItemHeightIsTheFontPlusFour)
{
    COxPListBox list;
    list.SetDefaultFont();
    list.AddItem(QStringLiteral("x"), 0);
    list.show();
    EXPECT_EQ(list.visualItemRect(list.item(0)).height(), QFontMetrics(*list.DefaultFont()).height() + 4);
}

TEST(StandardControls, SetDefaultFontTwiceMakesOneFont)
{
    ox::COxPEdit edit;
    ox::COxPComboBox combo;
    ox::COxPDateTimeCtrl date(ox::COxPDateTimeCtrl::Kind::kDate);
    ox::COxPListBox list;
    edit.SetDefaultFont();
    // Keeping the pointer shows that the second call reuses the font object; equal fonts at two
    // addresses would fail.
    const QFont* first = edit.DefaultFont();
    ASSERT_NE(first, nullptr);
    edit.SetDefaultFont();
    EXPECT_EQ(edit.DefaultFont(), first);
    EXPECT_EQ(edit.font().family(), ox::ProgramFontFamily()) << "the program font stands for the 9-point sans serif";
    // 9 points at 96 dots per inch are 9 * 96 / 72 = 12 pixels.
    EXPECT_EQ(edit.font().pixelSize(), 12);
    for (ox::COxPDefaultFont* holder : std::initializer_list<ox::COxPDefaultFont*>{&combo, &date, &list})
        EXPECT_EQ(holder->DefaultFont(), nullptr) << "made on demand";
    // The panel colour is in place although SetDefaultFont was not called on these two.
    EXPECT_EQ(combo.palette().color(QPalette::Base), QColor(225, 225, 235));
    EXPECT_EQ(date.palette().color(QPalette::Base), QColor(225, 225, 235));
}

class RightClicks : public ox::IListBoxRightClick {
public:
    void OnListRightClick(Qt::MouseButtons, Qt::KeyboardModifiers, int x, int y) override { points.emplace_back(x, y); }
    std::vector<QPoint> points;
};

TEST(ListBox, RightClickReachesTheHookAtTheScreenPoint)
{
    COxPListBox list;
    list.resize(100, 100);
    RightClicks hook;
    list.rightClickHook = &hook;
    list.show();
    // Item views receive the mouse on their viewport, so the click is sent there and the expected
    // point is mapped from it.
    QTest::mouseClick(list.viewport(), Qt::RightButton, {}, QPoint(10, 12));
    ASSERT_EQ(hook.points.size(), 1u);
    EXPECT_EQ(hook.points[0], list.viewport()->mapToGlobal(QPoint(10, 12)));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(10, 12));
    EXPECT_EQ(hook.points.size(), 1u);
}

} // namespace

// A date picker shows a date in the form of every other date text of the
// program, under either date style.
TEST(StandardControls, DatePickerShowsTheProgramsDateForm)
{
    const int before = CTimeStamp::dateStyle();
    // Day and month differ, so a swapped order shows in the text.
    const struct {
        int style;
        const char* shown;
    } cases[] = {{1, "05.03.2024"}, {2, "03/05/2024"}};
    for (const auto& c : cases) {
        CTimeStamp stamp;
        // setDate takes the day first, while QDate below takes the year first.
        stamp.setDate(5, 3, 2024, 12, 0, 0, 0, false);
        EXPECT_STREQ(stamp.formatDate(c.style).c_str(), c.shown) << c.style;
        // Made after formatDate has set the style, and anew for each style.
        ox::COxPDateTimeCtrl date(ox::COxPDateTimeCtrl::Kind::kDate);
        date.setDate(QDate(2024, 3, 5));
        EXPECT_EQ(date.text().toStdString(), c.shown) << c.style;
    }
    // Formatting once more puts the earlier style back for the tests that follow; an earlier 0
    // goes in as 1.
    CTimeStamp().formatDate(before == 0 ? 1 : before);
}

// A date picker given no date, or one before its range (a track without a
// time range gives a stamp of 0), shows an empty field, not its lowest
// date; a real date shows again.
TEST(StandardControls, DatePickerWithoutADateIsEmpty)
{
    ox::COxPDateTimeCtrl date(ox::COxPDateTimeCtrl::Kind::kDate);
    // 1601-01-01 is the zero of Windows file times; the second date is the lowest the picker
    // itself allows.
    for (const QDate& none : {QDate(1601, 1, 1), date.minimumDate()}) {
        // A real date goes in first, so that the empty field comes from the next call and is not
        // left over from construction.
        date.setDate(QDate(2024, 3, 5));
        date.setDate(none);
        // Trimmed, so a field that holds nothing but a blank counts as empty.
        EXPECT_TRUE(date.text().trimmed().isEmpty()) << date.text().toStdString();
    }
    date.setDate(QDate(2024, 3, 5));
    EXPECT_FALSE(date.text().trimmed().isEmpty());
    // The time picker keeps midnight.
    ox::COxPDateTimeCtrl time(ox::COxPDateTimeCtrl::Kind::kTime);
    // Midnight is the lowest time as minimumDate is the lowest date, but it is a real time and
    // must not be blanked.
    time.setTime(QTime(0, 0, 0));
    EXPECT_EQ(time.text().toStdString(), "00:00:00");
}

}  // namespace ox_p_standard_controls_test
