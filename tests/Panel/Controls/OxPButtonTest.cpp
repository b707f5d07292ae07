// The skinned button: its rules as a table of event sequences on the
// toolkit-free logic and on the real widget, the drag cursor, hot keys,
// pictures by state and groups.
#include <gtest/gtest.h>

#include <QPixmap>
#include <QTest>

#include "EntitiesSupport.h"
#include "Panel/BlendReference.h"
#include "Panel/Controls/OxPButton.h"
#include "Panel/Controls/OxPPanel.h"
#include "Panel/Skin/ImageServer.h"

namespace ox_p_button_test {

using namespace entitiestest;
using ox::COxPButton;
using ox::COxPButtonLogic;

namespace {

// The toolkit's order for a press dragged off a button: press, moves with
// the button held (out of it), release outside, and only then the leave.
enum class Step { kMove, kMoveHeldOutside, kMoveHeldInside, kPress, kRelease, kReleaseOutside, kLeave, kDoubleClick,
                  kKeyDown, kKeyUp };

// One row of the table. reports lists the expected names over the whole sequence, not per step;
// finalState is the number of the picture painted after the last step. initialState 1 is the
// disabled state.
struct SequenceCase {
    const char* name;
    bool toggle;
    int initialState;
    std::vector<Step> steps;
    std::vector<std::string> reports;
    int finalState;
    bool finalOn;
};

using S = Step;
// Picture numbers in these rows: 0 plain, 1 disabled, 2 under the mouse, 3 switched on. A toggle
// reports on or off where a push button reports clicked. A press that is dragged out yields none
// of the three: PushDragOut gives one pressed and two released, and its second enter is matched by
// the late leave. Hot keys bring no enter, so HotKeyPush ends at 0 where PushClick ends at 2.
const SequenceCase kSequences[] = {
    {"PushClick", false, 0, {S::kMove, S::kPress, S::kRelease}, {"enter", "pressed", "released", "clicked"}, 2, false},
    {"PushClickWithoutMove", false, 0, {S::kPress, S::kRelease}, {"enter", "pressed", "released", "clicked"}, 2, false},
    {"PushMovesReportOneEnter", false, 0, {S::kMove, S::kMove, S::kMove, S::kLeave}, {"enter", "leave"}, 0, false},
    {"ToggleOnThenOff", true, 0, {S::kMove, S::kPress, S::kRelease, S::kPress, S::kRelease}, {"enter", "on", "off"}, 2, false},
    {"ToggleOnStaysOnAfterLeaving", true, 0, {S::kMove, S::kPress, S::kRelease, S::kLeave}, {"enter", "on", "leave"}, 3, true},
    {"PushDragOut", false, 0, {S::kMove, S::kPress, S::kMoveHeldOutside, S::kReleaseOutside, S::kLeave},
     {"enter", "pressed", "released", "leave", "released", "enter", "leave"}, 0, false},
    {"ToggleDragOut", true, 0, {S::kMove, S::kPress, S::kMoveHeldOutside, S::kReleaseOutside, S::kLeave},
     {"enter", "leave", "released", "enter", "leave"}, 0, false},
    {"ToggleOnDragOutStaysOn", true, 0,
     {S::kMove, S::kPress, S::kRelease, S::kPress, S::kMoveHeldOutside, S::kReleaseOutside, S::kLeave},
     {"enter", "on", "leave", "released", "enter", "leave"}, 3, true},
    {"PushDragOutAndBackIsNoClick", false, 0,
     {S::kMove, S::kPress, S::kMoveHeldOutside, S::kMoveHeldInside, S::kRelease},
     {"enter", "pressed", "released", "leave", "released", "enter"}, 2, false},
    {"PushHeldMovesInsideStillClick", false, 0, {S::kMove, S::kPress, S::kMoveHeldInside, S::kRelease},
     {"enter", "pressed", "released", "clicked"}, 2, false},
    {"DoubleClickWithSecondPress", false, 0, {S::kMove, S::kPress, S::kRelease, S::kPress, S::kDoubleClick, S::kRelease},
     {"enter", "pressed", "released", "clicked", "pressed", "released", "clicked"}, 2, false},
    {"DoubleClickAlone", false, 0, {S::kMove, S::kPress, S::kRelease, S::kDoubleClick, S::kRelease},
     {"enter", "pressed", "released", "clicked", "pressed", "released", "clicked"}, 2, false},
    {"HotKeyPush", false, 0, {S::kKeyDown, S::kKeyUp}, {"pressed", "released", "clicked"}, 0, false},
    {"HotKeyToggle", true, 0, {S::kKeyDown, S::kKeyUp, S::kKeyDown, S::kKeyUp}, {"on", "off"}, 0, false},
    {"HotKeyOnDisabledButton", false, 1, {S::kKeyDown, S::kKeyUp}, {}, 1, false},
    {"HotKeyOnDisabledToggle", true, 1, {S::kKeyDown, S::kKeyUp}, {}, 1, false},
};

// Both tests compare words, so the logic's reports are turned into the ones the listener writes
// down. A value outside the cases gives "?", which no row expects, so the sequence fails instead
// of passing by chance.
std::string reportName(COxPButtonLogic::Report r)
{
    switch (r) {
    case COxPButtonLogic::Report::kMouseEnter: return "enter";
    case COxPButtonLogic::Report::kMouseLeave: return "leave";
    case COxPButtonLogic::Report::kClicked: return "clicked";
    case COxPButtonLogic::Report::kSwitchedOn: return "on";
    case COxPButtonLogic::Report::kSwitchedOff: return "off";
    case COxPButtonLogic::Report::kPressed: return "pressed";
    case COxPButtonLogic::Report::kReleased: return "released";
    }
    return "?";
}

class ButtonSequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(ButtonSequence, LogicReportsInOrder)
{
    const SequenceCase& c = GetParam();
    COxPButtonLogic logic;
    logic.setToggle(c.toggle);
    logic.setState(c.initialState);
    std::vector<std::string> reports;
    for (Step step : c.steps) {
        // Declared inside the loop so that a step without effect, such as a double click while the
        // button is already down, adds nothing instead of the previous step's reports again.
        COxPButtonLogic::Effects e;
        switch (step) {
        case S::kMove: e = logic.mouseMove(false); break;
        case S::kMoveHeldOutside: e = logic.mouseMove(true, false); break;
        case S::kMoveHeldInside: e = logic.mouseMove(true, true); break;
        case S::kPress: e = logic.leftDown(); break;
        case S::kRelease: e = logic.leftUp(true); break;
        case S::kReleaseOutside: e = logic.leftUp(false); break;
        case S::kLeave: e = logic.mouseLeave(); break;
        case S::kDoubleClick:
            // A double click counts as the press only when none came before it.
            // DoubleClickWithSecondPress is already down here and must not report pressed a third
            // time; DoubleClickAlone has no second press, so the double click has to supply it.
            if (!logic.isMouseDown())
                e = logic.leftDown();
            break;
        case S::kKeyDown: e = logic.buttonEvent(true); break;
        case S::kKeyUp: e = logic.buttonEvent(false); break;
        }
        for (auto r : e.reports)
            reports.push_back(reportName(r));
    }
    EXPECT_EQ(reports, c.reports);
    EXPECT_EQ(logic.paintState(), c.finalState);
    EXPECT_EQ(logic.isOn(), c.finalOn);
}

// The same sequences on the widget, fed the toolkit's events.
TEST_P(ButtonSequence, WidgetReportsInOrder)
{
    const SequenceCase& c = GetParam();
    // Destruction runs upwards: the button goes first, while its listener and its parent still
    // exist. A parent destroyed first would delete a child that lives on the stack.
    QWidget host;
    host.resize(200, 100);
    RecordingListener listener;
    COxPButton button;
    ASSERT_TRUE(button.CreateFromResources(&host, QPoint(10, 10), QStringLiteral("ID_BUTTON_TEST"), 2101, &listener,
                                           713, 712, 715, 714, c.toggle, c.initialState, QStringLiteral("Tip"), true));
    host.show();
    // Points are in the button's own coordinates: (5, 5) lies on it although it stands at (10, 10)
    // in the host, and (100, 60) lies off it.
    const QPoint inside(5, 5), outside(100, 60);
    for (Step step : c.steps) {
        switch (step) {
        case S::kMove: move(&button, inside); break;
        case S::kMoveHeldOutside: move(&button, outside, Qt::LeftButton); break;
        case S::kMoveHeldInside: move(&button, inside, Qt::LeftButton); break;
        case S::kPress: press(&button, inside); break;
        case S::kRelease: release(&button, inside); break;
        case S::kReleaseOutside: release(&button, outside); break;
        case S::kLeave: leave(&button); break;
        // Unlike the logic test, this one does not look for a press already made: the widget must
        // drop the extra one itself for the same reports to come out.
        case S::kDoubleClick: doubleClick(&button, inside); break;
        case S::kKeyDown: button.OnButtonEvent(true); break;
        case S::kKeyUp: button.OnButtonEvent(false); break;
        }
    }
    EXPECT_EQ(listener.reports, c.reports);
    EXPECT_EQ(button.PaintedPicture(), c.finalState);
    EXPECT_EQ(button.GetCheck(), c.finalOn);
    // Each sequence must end with the capture given back, even when the release was outside; a
    // grab left over would take the mouse events of whatever runs next.
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
}

// Names the tests after the rows. googletest accepts only letters, digits and underscores here and
// needs each name once, so a new row needs a name of its own.
INSTANTIATE_TEST_SUITE_P(Sequences, ButtonSequence, ::testing::ValuesIn(kSequences),
                         [](const auto& info) { return std::string(info.param.name); });

// Gives each test a shown push button in state 0 with all four pictures. If the creation in SetUp
// fails, googletest skips the test body.
class Button : public ::testing::Test {
protected:
    void SetUp() override
    {
        host.resize(300, 120);
        ASSERT_TRUE(button.CreateFromResources(&host, QPoint(10, 10), QStringLiteral("ID_BUTTON_TEST"), 2101,
                                               &listener, 713, 712, 715, 714, false, 0, QString(), true));
        host.show();
    }
    QWidget host;
    RecordingListener listener;
    COxPButton button;
};

TEST_F(Button, DragOutShowsTheDragCursorWhileCaptured)
{
    move(&button, QPoint(5, 5));
    press(&button, QPoint(5, 5));
    move(&button, QPoint(150, 80), Qt::LeftButton);
    EXPECT_EQ(QWidget::mouseGrabber(), &button);
    const QCursor drag = button.cursor();
    EXPECT_EQ(drag.shape(), Qt::BitmapCursor);
    EXPECT_EQ(drag.hotSpot(), QPoint(0, 0));
    EXPECT_EQ(drag.pixmap().toImage(), QPixmap(QStringLiteral(":/app/cursor105.png")).toImage());
    release(&button, QPoint(150, 80));
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    EXPECT_EQ(button.cursor().shape(), Qt::ForbiddenCursor);
    EXPECT_EQ(std::count(listener.reports.begin(), listener.reports.end(), "clicked"), 0);
}

TEST_F(Button, ClickCarriesTheModifiers)
{
    move(&button, QPoint(5, 5));
    press(&button, QPoint(5, 5), Qt::ShiftModifier);
    release(&button, QPoint(5, 5), Qt::ShiftModifier);
    EXPECT_EQ(listener.lastModifiers, Qt::ShiftModifier);
}

TEST_F(Button, SetCheckOnAPushButtonIsRefused)
{
    // State 2 is set first so that the later check can tell a refused call, which leaves 2, from
    // one that moved the button to 0 or 3.
    button.SetState(2, false);
    EXPECT_FALSE(button.SetCheck(true, true));
    EXPECT_EQ(button.GetCode(), ox::COxPLastError::kWrongMode);
    EXPECT_EQ(button.GetState(), 2);
    EXPECT_FALSE(button.GetCheck());
}

TEST_F(Button, DisabledToggleRefusesSetCheck)
{
    // The button is a toggle here, so the refusal comes from state 1 alone. That state also
    // disables the widget; state 0 enables it again, and switching on then gives state 3.
    button.SetToggle(true, false);
    button.SetState(1, false);
    EXPECT_FALSE(button.isEnabled());
    EXPECT_FALSE(button.SetCheck(true, false));
    EXPECT_EQ(button.GetCode(), ox::COxPLastError::kWrongMode);
    button.SetState(0, false);
    EXPECT_TRUE(button.isEnabled());
    EXPECT_TRUE(button.SetCheck(true, false));
    EXPECT_EQ(button.GetState(), 3);
}

TEST_F(Button, OnlyPictureZeroShowsInEveryState)
{
    // Resource number 0 leaves a picture out, so the list holds just one. Each state then falls
    // back to picture 0.
    COxPButton single;
    ASSERT_TRUE(single.CreateFromResources(&host, QPoint(100, 10), QStringLiteral("single"), 7, nullptr, 713, 0, 0, 0,
                                           false, 0, QString(), true));
    EXPECT_EQ(single.Images().GetCount(), 1);
    const QImage first = single.grab().toImage();
    for (int state : {1, 2, 3, 0}) {
        single.SetState(state, true);
        EXPECT_EQ(single.PaintedPicture(), 0);
        EXPECT_EQ(single.grab().toImage(), first) << "state " << state;
    }
}

TEST_F(Button, EmptyImageListIsError6With6)
{
    COxPButton none;
    EXPECT_FALSE(none.CreateFromImages(&host, QPoint(), QString(), 1, nullptr, {}, false, 0, QString(), true));
    // Order matters: GetImageSize on a button without pictures fails too and replaces the stored
    // code, so code 6 has to be read before it.
    EXPECT_EQ(none.GetCode(), 6);
    EXPECT_EQ(none.GetParam(), 6);
    EXPECT_EQ(none.GetImageSize(), QSize(-1, -1));
    EXPECT_EQ(none.GetCode(), ox::COxPLastError::kWrongMode);
}

TEST_F(Button, GroupSelectsOnlyOne)
{
    ASSERT_TRUE(ox::InitImgSrvCommon());
    std::vector<ox::PNGImage*> images;
    for (int i = 37; i <= 40; ++i)
        images.push_back(ox::ImageServer().GetImage(i));
    COxPButton a, b, c;
    ox::COxPButtonGroup group;
    // x serves as position and as id offset: the buttons stand at 0, 123 and 246 and get the ids
    // 2001, 2124 and 2247.
    int x = 0;
    for (COxPButton* button : {&a, &b, &c}) {
        ASSERT_TRUE(button->CreateFromImages(&host, QPoint(x, 50), QString(), 2001 + x, nullptr, images, true, 0,
                                             QString(), true));
        group.Add(button);
        x += 123;
    }
    EXPECT_EQ(group.IndexOfChecked(), -1);
    group.SelectOnly(&b);
    EXPECT_EQ(group.IndexOfChecked(), 1);
    EXPECT_TRUE(b.GetCheck());
    group.SelectOnly(&c);
    EXPECT_EQ(group.IndexOfChecked(), 2);
    EXPECT_FALSE(a.GetCheck());
    EXPECT_FALSE(b.GetCheck());
    EXPECT_TRUE(c.GetCheck());
    // The button that lost the choice returns to state 0; clearing the check flag alone would not
    // be enough.
    EXPECT_EQ(b.GetState(), 0);
}


TEST(ButtonPictures, EachStateIsItsPictureBlendedOverThePanel)
{
    QWidget host;
    host.resize(1000, 145);
    ox::COxPPanel panel;
    ASSERT_TRUE(panel.Create(&host, 576, false, 0, QPoint(0, 0), QStringLiteral("OxlenMainPanel"), 12345, nullptr, true));
    COxPButton button;
    const QPoint origin(498, 120);
    ASSERT_TRUE(button.CreateFromResources(&panel, origin, QStringLiteral("ID_BUTTON_STOP"), 2112, nullptr, 789, 788,
                                           791, 790, false, 0, QString(), true));
    // The backdrop is what the button blends over: the panel's picture from the button's origin
    // on. The loop below reads at the same offset, so button pixel (3, 2) lies over face pixel
    // (501, 122).
    button.Images().SetBackdrop(panel.Images().GetBitmap(0), origin.x(), origin.y());
    host.show();
    const QImage face = *panel.Images().GetBitmap(0);
    const QRegion shape = button.mask();
    for (int state = 0; state < 4; ++state) {
        button.SetState(state, true);
        const QImage shown = button.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage& picture = *button.Images().GetBitmap(state);
        int compared = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                if (!shape.contains(QPoint(x, y)))
                    continue;
                ++compared;
                const QRgb under = face.pixel(origin.x() + x, origin.y() + y);
                // Exact equality includes the rounding of the >> 8: a fully opaque value of 200
                // becomes 51000 >> 8 = 199. The assertion is fatal, so a wrong formula gives one
                // message and not one for each pixel.
                ASSERT_EQ(shown.pixel(x, y), skintest::referenceBlend(picture.pixel(x, y), under))
                    << "state " << state << " at " << x << "," << y;
            }
        // Guards against an empty or tiny mask, with which the loop would compare almost nothing
        // and still pass: more than 390 pixels must have been checked in each state.
        EXPECT_GT(compared, 39 * 20 / 2);
    }
}

} // namespace

namespace {

// Wants an exact match, so softened edge pixels of the text do not count, and one solid pixel is
// enough. QColor built from a QRgb ignores its alpha.
bool showsColour(const QImage& image, QColor colour)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (QColor(image.pixel(x, y)) == colour)
                return true;
    return false;
}

TEST(ButtonCaption, DrawnInItsColourAndGreyWhenDisabled)
{
    QWidget host;
    host.resize(300, 100);
    ASSERT_TRUE(ox::InitImgSrvCommon());
    std::vector<ox::PNGImage*> images;
    for (int i = 37; i <= 40; ++i)
        images.push_back(ox::ImageServer().GetImage(i));
    COxPButton camera;
    ASSERT_TRUE(camera.CreateFromImages(&host, QPoint(256, 35), QString(), 2001, nullptr, images, true, 0, QString(),
                                        true));
    // 0x404040 is 64 in each channel, so the check holds whichever end of the number is red.
    camera.SetTextFont(COxPButton::kAlignCenter, QStringLiteral("MS Sans Serif"), 9, false, false, 0x404040);
    camera.SetWindowText(QStringLiteral("HH Kamera 1"));
    host.show();
    const QImage plain = camera.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_FALSE(showsColour(plain, QColor(64, 64, 64))) << "no caption until it is switched on";
    camera.SetShowCaption(true);
    EXPECT_TRUE(showsColour(camera.grab().toImage().convertToFormat(QImage::Format_RGB32), QColor(64, 64, 64)));
    camera.SetState(1, true);
    EXPECT_TRUE(showsColour(camera.grab().toImage().convertToFormat(QImage::Format_RGB32), QColor(160, 160, 160)));
    camera.SetShowCaption(false);
    camera.update();
    EXPECT_FALSE(showsColour(camera.grab().toImage().convertToFormat(QImage::Format_RGB32), QColor(160, 160, 160)))
        << "the grey comes from the caption, not the picture";
}

} // namespace

}  // namespace ox_p_button_test
