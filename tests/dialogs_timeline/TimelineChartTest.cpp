// The timeline chart window, offscreen: the rendered picture, the drag and
// the notifications of the mouse.
#include <gtest/gtest.h>

#include <QTest>
#include <ctime>

#include "core/data/TimeStamp.h"
#include "dialogs/backup/TimelineChart.h"
#include "tests/support/TestSupport.h"

namespace timeline_chart_test {

namespace {

constexpr int64_t kHourMs = 3600000;
constexpr int64_t kDayMs = 86400000;
constexpr int kWidth = 480;
constexpr int kHeight = 120;

class Listener : public ox::ITimelineListener {
public:
    void OnCursorTime(int64_t t) override { cursor = t; }
    void OnContextClick(int64_t, const std::vector<int>& jobs, const std::vector<int>&, int32_t, int32_t) override
    {
        contextJobs = jobs;
        ++contexts;
    }
    void OnHover(int32_t, int32_t jobId, int64_t, const std::string& label) override
    {
        hoverJob = jobId;
        hoverLabel = label;
    }
    int64_t cursor = 0;
    std::vector<int> contextJobs;
    int contexts = 0;
    int32_t hoverJob = -2;
    std::string hoverLabel;
};

class TimelineChartWindowTest : public ::testing::Test {
protected:
    TimelineChartWindowTest()
    {
        chart.resize(kWidth, kHeight);
        chart.SetListener(&listener);
        chart.SetRange(noon, kDayMs); // 180 s per pixel
        // Marks at columns 120, 240 and 360 (and 0, the range start).
        chart.AddJobBar(ox::TimelineJobBar{noon, 6 * kHourMs, 0, 5, "Job"});
        chart.show();
    }
    QImage grabbed() { return chart.grab().toImage().convertToFormat(QImage::Format_RGB32); }

    oxtest::ScopedTimeZone zone{"Europe/Berlin"};
    const int64_t noon = oxtest::UtcMs1601(2024, 6, 4, 10);
    CTimelineChart chart;
    Listener listener;
};

TEST_F(TimelineChartWindowTest, PictureShowsMarksAxisAndBand)
{
    const QImage image = grabbed();
    ASSERT_EQ(image.size(), QSize(kWidth, kHeight));
    // Marks are black lines in the bar area; between them the picture is white.
    for (int x : {120, 240, 360})
        EXPECT_EQ(image.pixel(x, 10), qRgb(0, 0, 0)) << x;
    EXPECT_EQ(image.pixel(180, 10), qRgb(255, 255, 255));
    // The row order agrees with the window: the axis line is near the bottom.
    int blackRows = 0;
    for (int y = kHeight / 2; y < kHeight; ++y)
        if (image.pixel(300, y) == qRgb(0, 0, 0) && image.pixel(301, y) == qRgb(0, 0, 0) &&
            image.pixel(302, y) == qRgb(0, 0, 0))
            ++blackRows;
    EXPECT_GE(blackRows, 2);
    EXPECT_EQ(image.pixel(300, 5), qRgb(255, 255, 255));
}

TEST_F(TimelineChartWindowTest, DisabledIsGreyed)
{
    chart.setEnabled(false);
    const QImage image = grabbed();
    const QRgb white = image.pixel(180, 10);
    EXPECT_LT(qRed(white), 255);
    EXPECT_GT(qRed(white), 128);
}

TEST_F(TimelineChartWindowTest, MouseReportsAndDrags)
{
    QTest::mouseMove(&chart, QPoint(241, 10));
    EXPECT_EQ(listener.cursor, noon + 241 * 180000);
    EXPECT_EQ(listener.hoverJob, 5);
    EXPECT_EQ(listener.hoverLabel, "Job");
    QTest::mouseClick(&chart, Qt::RightButton, {}, QPoint(239, 10));
    EXPECT_EQ(listener.contexts, 1);
    EXPECT_EQ(listener.contextJobs, std::vector<int>{0});

    QTest::mousePress(&chart, Qt::LeftButton, {}, QPoint(100, 10));
    QTest::mouseMove(&chart, QPoint(140, 10));
    EXPECT_EQ(chart.start(), noon - 40 * 180000);
    QTest::mouseRelease(&chart, Qt::LeftButton, {}, QPoint(140, 10));
    // After the drag the picture follows: the mark of noon + 6 h moved right.
    const QImage image = grabbed();
    EXPECT_EQ(image.pixel(160, 10), qRgb(0, 0, 0));
}

} // namespace

}  // namespace timeline_chart_test
