// The skinned slider: its mappings as tables on the toolkit-free logic, and
// the widget's mouse, wheel, tip and picture.
#include <gtest/gtest.h>

#include <QWheelEvent>

#include "EntitiesSupport.h"
#include "Panel/BlendReference.h"
#include "Panel/Controls/OxPPanel.h"
#include "Panel/Controls/OxPSlider.h"
#include "Panel/Skin/ImageServer.h"

namespace ox_p_slider_test {

using namespace entitiestest;
using ox::COxPSlider;
using ox::COxPSliderLogic;

namespace {

// Checks the slider on two levels. logicOf sets up a bare COxPSliderLogic, and a table of ranges
// and lengths is run through its mappings from value to position and back. The Slider fixture then
// builds a real widget on a panel, sends it mouse and wheel events, and reads the outcome from
// ThumbPos, GetPos and a recording listener. The fixture has no SetUp, so a widget test has to
// call make with its range before anything else.
COxPSliderLogic logicOf(int min, int max, bool log, int length, bool vertical = false)
{
    COxPSliderLogic l;
    l.setRange(min, max, log);
    l.setLength(length);
    l.setVertical(vertical);
    return l;
}

// length is the travel of the thumb, so a position runs from 0 to length. readBack is kept apart
// from value because clamping and rounding lose information: 1 in 0..200 over 100 pixels lies at
// 0.5, goes to pixel 1, and pixel 1 reads as 2.
struct MappingCase {
    const char* name;
    int min, max;
    bool log, vertical;
    int length;
    int value;    // SetPos with this value ...
    int position; // ... puts the thumb here ...
    int readBack; // ... and GetPos reads this.
};

// A vertical slider counts from the top, so position 0 reads as the maximum. Where the range or
// the travel is empty or negative, the thumb rests at 0 and reads as the minimum: 7 in the range
// 10..3 gives position 0, which reads as 10.
const MappingCase kMappings[] = {
    {"Linear42", 0, 100, false, false, 100, 42, 42, 42},
    {"LinearClampedLow", 0, 100, false, false, 100, -5, 0, 0},
    {"LinearClampedHigh", 0, 100, false, false, 100, 500, 100, 100},
    {"LinearHalfRoundsAway", 0, 200, false, false, 100, 1, 1, 2},
    {"LogLeftEnd", 1, 2000, true, false, 200, 1, 0, 1},
    {"LogRightEnd", 1, 2000, true, false, 200, 2000, 200, 2000},
    {"VerticalTopIsMaximum", 0, 255, false, true, 100, 255, 0, 255},
    {"VerticalBottomIsMinimum", 0, 255, false, true, 100, 0, 100, 0},
    {"EmptyRange", 5, 5, false, false, 100, 5, 0, 5},
    {"ReversedRange", 10, 3, false, false, 100, 7, 0, 10},
    {"EmptyLogRange", 7, 7, true, false, 100, 7, 0, 7},
    {"SliderNoLongerThanThumb", 0, 100, false, false, 0, 50, 0, 0},
    {"SliderShorterThanThumb", 0, 100, true, false, -9, 50, 0, 0},
};

class SliderMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(SliderMapping, PositionAndValue)
{
    const MappingCase& c = GetParam();
    const COxPSliderLogic l = logicOf(c.min, c.max, c.log, c.length, c.vertical);
    EXPECT_EQ(l.positionOf(c.value), c.position);
    // Fed with the table's position, not with the result above, so a wrong positionOf does not
    // fail this check as well.
    EXPECT_EQ(l.valueAt(c.position), c.readBack);
}

INSTANTIATE_TEST_SUITE_P(Ranges, SliderMapping, ::testing::ValuesIn(kMappings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SliderMapping, RoundsHalvesAwayFromZero)
{
    EXPECT_EQ(COxPSliderLogic::Round(2.5), 3);
    // Adding 0.5 and taking the floor would give -2 here.
    EXPECT_EQ(COxPSliderLogic::Round(-2.5), -3);
    EXPECT_EQ(COxPSliderLogic::Round(2.49), 2);
    EXPECT_EQ(COxPSliderLogic::Round(-0.4), 0);
}

TEST(SliderMapping, LogarithmicRoundTripWithinOnePixel)
{
    const COxPSliderLogic l = logicOf(1, 2000, true, 200);
    for (int v = 1; v <= 2000; v += 37) {
        const int p = l.positionOf(v);
        const int back = l.valueAt(p);
        // A pixel covers more values at the upper end of a logarithmic scale, so the tolerance is
        // local: the distance in value between the two neighbouring pixels, cut off at 0 and 200.
        const int span = l.valueAt(std::min(p + 1, 200)) - l.valueAt(std::max(p - 1, 0));
        EXPECT_LE(std::abs(back - v), span) << "value " << v;
        EXPECT_LE(std::abs(l.positionOf(back) - p), 1);
    }
}

class Slider : public ::testing::Test {
protected:
    // Returns void because the ASSERT macros need it. The slider starts at its minimum, so in a
    // horizontal test the thumb lies at the left end before the first event.
    void make(int min, int max, bool horizontal = true)
    {
        host.resize(800, 200);
        ASSERT_TRUE(panel.Create(&host, 597, false, 224, QPoint(0, 0), QStringLiteral("RecConfig"), 3008, nullptr, true));
        ASSERT_TRUE(ox::InitImgSrvCommon());
        std::vector<ox::PNGImage*> thumbs;
        // Four consecutive pictures make up the thumb: 33 to 36 for a horizontal slider, 29 to 32
        // for a vertical one.
        for (int i = horizontal ? 33 : 29, n = 0; n < 4; ++n)
            thumbs.push_back(ox::ImageServer().GetImage(i + n));
        const QRect rect = horizontal ? QRect(229, 8, 144, 20) : QRect(10, 6, 20, 109);
        ASSERT_TRUE(slider.Create(horizontal, &panel, rect, QStringLiteral("Slider Contrast"), 1001, &listener, &panel,
                                  thumbs, 0, true));
        slider.SetRange(min, max, false);
        slider.SetPos(min, true);
        host.show();
    }
    // One notch is 120 in Qt's angle delta, positive when the wheel turns forward. The event goes
    // straight to the slider, wherever the real pointer is.
    void wheel(int delta, Qt::MouseButtons buttons = Qt::NoButton)
    {
        QWheelEvent e(QPointF(5, 5), QPointF(slider.mapToGlobal(QPoint(5, 5))), QPoint(), QPoint(0, delta), buttons,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&slider, &e);
    }
    // Members are destroyed in reverse order, so the slider goes before the panel and the panel
    // before the host. A QWidget deletes the children it still has, which must not happen to an
    // object that is a member here.
    QWidget host;
    ox::COxPPanel panel;
    COxPSlider slider;
    RecordingListener listener;
};

TEST_F(Slider, ClickBesideTheThumbCentresItThenDragsAndReleases)
{
    make(0, 115); // 144 - 29: one value per pixel
    press(&slider, QPoint(80, 10));
    // The thumb is 29 wide and is centred by taking off 14, so its left edge lands at 66. With a
    // travel of 115 for the range 0..115 that is also the value.
    EXPECT_EQ(slider.ThumbPos().x(), 80 - 14);
    EXPECT_EQ(slider.VisualStateNow(), COxPSlider::kDragged);
    move(&slider, QPoint(90, 10), Qt::LeftButton);
    release(&slider, QPoint(90, 10));
    EXPECT_EQ(listener.reports, (std::vector<std::string>{"sliderPressed", "sliderMoved", "sliderReleased"}));
    // The press reports 66, the drag by 10 pixels gives 76, and the release repeats the last
    // value.
    EXPECT_EQ(listener.values, (std::vector<int>{66, 76, 76}));
    EXPECT_EQ(slider.GetPos(), 76);
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
}

TEST_F(Slider, DragIsClampedToTheTravel)
{
    make(0, 115);
    // Centring would put the thumb at 130 - 14 = 116, one pixel past the travel, so the press
    // already touches the limit.
    press(&slider, QPoint(130, 10));
    move(&slider, QPoint(400, 10), Qt::LeftButton);
    EXPECT_EQ(slider.ThumbPos().x(), 115);
    EXPECT_EQ(slider.GetPos(), 115);
    move(&slider, QPoint(-300, 10), Qt::LeftButton);
    EXPECT_EQ(slider.GetPos(), 0);
    release(&slider, QPoint(-300, 10));
}

TEST_F(Slider, ValueTipShowsPositionOfCount)
{
    make(0, 100);
    slider.valueTip = true;
    slider.SetToolTip(QStringLiteral("Kontrast"));
    press(&slider, QPoint(10, 10));
    move(&slider, QPoint(20, 10), Qt::LeftButton);
    EXPECT_TRUE(slider.ToolTip().isShown());
    // Both ends of 0..100 count, hence 101, and the value is shown counted from 1. This text has
    // to take the place of the fixed tip set above.
    EXPECT_EQ(slider.ToolTip().text(), QStringLiteral("%1 / 101").arg(slider.GetPos() + 1));
    release(&slider, QPoint(20, 10));
}

// The two ranges lie on either side of the 115-pixel travel. With 0..10000 one pixel is about 87
// values; with 0..10 one value is 11.5 pixels, so a notch of a single pixel could leave the value
// as it was.
struct WheelCase {
    const char* name;
    int min, max;
};

class SliderWheel : public Slider, public ::testing::WithParamInterface<WheelCase> {};

TEST_P(SliderWheel, OneNotchMovesAndChangesTheValue)
{
    make(GetParam().min, GetParam().max);
    // A move without a button puts the mouse over the slider, which the wheel needs.
    move(&slider, QPoint(100, 10));
    const int before = slider.GetPos();
    const int thumb = slider.ThumbPos().x();
    wheel(120);
    EXPECT_GE(slider.ThumbPos().x(), thumb + 1);
    EXPECT_GT(slider.GetPos(), before);
    EXPECT_EQ(listener.reports, (std::vector<std::string>{"sliderPressed"}));
    // With this kind a notch reports as a release instead of a press.
    slider.wheelReportKind = 0;
    wheel(-120);
    EXPECT_EQ(slider.GetPos(), before);
    EXPECT_EQ(listener.reports.back(), "sliderReleased");
}

INSTANTIATE_TEST_SUITE_P(Ranges, SliderWheel,
                         ::testing::Values(WheelCase{"RangeLargerThanLength", 0, 10000},
                                           WheelCase{"RangeSmallerThanLength", 0, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Slider, NotchAfterTheMouseLeftDoesNothing)
{
    make(0, 100);
    move(&slider, QPoint(100, 10));
    // The move before it would let the notch through; the leave event is what blocks it.
    leave(&slider);
    wheel(120);
    EXPECT_EQ(slider.GetPos(), 0);
    EXPECT_TRUE(listener.reports.empty());
    // Unless all three buttons are held.
    wheel(120, Qt::LeftButton | Qt::MiddleButton | Qt::RightButton);
    EXPECT_GT(slider.GetPos(), 0);
}

TEST_F(Slider, VerticalWheelForwardRaisesTheValue)
{
    make(0, 255, false);
    // Starts inside the range, so that a notch taken the wrong way would show as a lower value.
    slider.SetPos(100, true);
    move(&slider, QPoint(5, 50));
    wheel(120);
    EXPECT_GT(slider.GetPos(), 100);
}

TEST_F(Slider, EmptyRangeNeverDividesByZero)
{
    make(0, 100);
    slider.SetRange(50, 50, true);
    slider.SetPos(50, true);
    EXPECT_EQ(slider.ThumbPos().x(), 0);
    EXPECT_EQ(slider.GetPos(), 50);
    // A press far from the thumb still has to report the one value there is.
    press(&slider, QPoint(100, 10));
    EXPECT_EQ(listener.values.back(), 50);
    release(&slider, QPoint(100, 10));
}


TEST_F(Slider, PictureIsThePanelUnderItWithTheThumbBlended)
{
    make(0, 100);
    slider.SetPos(40, true);
    const QImage shown = slider.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage& face = *panel.Images().GetBitmap(0);
    const QImage& thumb = *slider.Thumbs().GetBitmap(0);
    const QPoint t = slider.ThumbPos();
    for (int y = 0; y < slider.height(); ++y)
        for (int x = 0; x < slider.width(); ++x) {
            // 229 and 8 are the slider's place on the panel, as given in make. The alpha is forced
            // to opaque because RGB32 pixels read that way.
            const QRgb under = face.pixel(229 + x, 8 + y) | 0xFF000000u;
            const QPoint inThumb = QPoint(x, y) - t;
            const QRgb want =
                thumb.rect().contains(inThumb) ? skintest::referenceBlend(thumb.pixel(inThumb), under) : under;
            // ASSERT stops at the first wrong pixel instead of reporting up to 2880 of them.
            ASSERT_EQ(shown.pixel(x, y), want) << x << "," << y;
        }
}

} // namespace

}  // namespace ox_p_slider_test
