// The panel base: its outline takes the mouse only where the picture is
// opaque enough, one enter and one leave report, creation, and the popup
// manager.
#include <gtest/gtest.h>

#include <QTest>
#include <QWindow>

#include "EntitiesSupport.h"
#include "Panel/Controls/OxPButton.h"
#include "Panel/Controls/OxPPanel.h"
#include "Panel/Skin/ImageServer.h"

namespace ox_p_panel_test {

using namespace entitiestest;
using ox::COxPPanel;

namespace {

// A panel that counts the presses it takes.
class CountingPanel : public COxPPanel {
public:
    // Counts each press that reaches the panel and each run of OnInit. Both overrides pass the
    // call on, so the panel behaves as it would without the counters.
    int presses = 0;
    int inits = 0;
    bool OnInit() override
    {
        ++inits;
        return COxPPanel::OnInit();
    }

protected:
    void mousePressEvent(QMouseEvent* e) override
    {
        ++presses;
        COxPPanel::mousePressEvent(e);
    }
};

// A point of the picture whose alpha lies in (low, high].
QPoint pointWithAlpha(const QImage& picture, int low, int high)
{
    // Looks row by row through the right half of the picture. low is excluded and high included,
    // so (224, 255] finds 225 to 255 and full transparency needs low -1; (-1, -1) means there is
    // no such pixel.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = picture.width() / 2; x < picture.width(); ++x) {
            const int a = qAlpha(picture.pixel(x, y));
            if (a > low && a <= high)
                return QPoint(x, y);
        }
    return QPoint(-1, -1);
}

TEST(Panel, Threshold224TakesClicksOnlyAboveIt)
{
    QWidget host;
    host.resize(800, 100);
    CountingPanel panel;
    const QPoint origin(20, 10);
    ASSERT_TRUE(panel.Create(&host, 594, false, 224, origin, QStringLiteral("RecConfig"), 3009, nullptr, true));
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    const QImage& face = *panel.Images().GetBitmap(0);
    const struct {
        // With threshold 224 the limit itself is not taken: alpha 225 takes the click, 224 lets it
        // through to the host.
        int low, high;
        bool taken;
    } cases[] = {{224, 255, true}, {192, 224, false}, {0, 192, false}, {-1, 0, false}};
    for (const auto& c : cases) {
        const QPoint p = pointWithAlpha(face, c.low, c.high);
        ASSERT_NE(p, QPoint(-1, -1)) << "the artwork has alpha in (" << c.low << ", " << c.high << "]";
        const int before = panel.presses;
        // The click goes to the host's window and not straight to the panel, so Qt has to choose
        // the widget by the panel's outline. Sent to the panel itself, it would arrive at any
        // alpha.
        QTest::mouseClick(host.windowHandle(), Qt::LeftButton, {}, origin + p);
        EXPECT_EQ(panel.presses - before, c.taken ? 1 : 0) << "alpha " << qAlpha(face.pixel(p));
        EXPECT_EQ(host.childAt(origin + p) == &panel, c.taken);
    }
}

TEST(Panel, OneEnterAndOneLeave)
{
    QWidget host;
    host.resize(200, 200);
    RecordingListener listener;
    listener.withIds = true;
    COxPPanel panel;
    ASSERT_TRUE(panel.Create(&host, 596, false, 0, QPoint(10, 10), QStringLiteral("Clip"), 3000, &listener, true));
    host.show();
    // Moves at four different points must count as one visit. Both reports carry the control id
    // 3000 because the listener writes ids here.
    for (int i = 0; i < 4; ++i)
        move(&panel, QPoint(20 + i, 20));
    leave(&panel);
    EXPECT_EQ(listener.reports, (std::vector<std::string>{"enter:3000", "leave:3000"}));
    EXPECT_FALSE(panel.IsHovered());
}

TEST(Panel, CreatedInvisibleComesToTheTopWhenShown)
{
    QWidget host;
    host.resize(900, 200);
    CountingPanel hidden;
    ASSERT_TRUE(hidden.Create(&host, 597, false, 224, QPoint(0, 0), QStringLiteral("RecConfig"), 3008, nullptr, false));
    COxPPanel other;
    ASSERT_TRUE(other.Create(&host, 598, false, 224, QPoint(0, 0), QStringLiteral("RecConfig"), 3007, nullptr, true));
    host.show();
    EXPECT_FALSE(hidden.isVisible());
    // Qt lists child widgets in stacking order, the topmost last. Of two panels at the same place
    // the later one lies above until show() raises the hidden one.
    EXPECT_EQ(host.children().last(), &other);
    hidden.show();
    EXPECT_EQ(host.children().last(), &hidden);
    EXPECT_EQ(hidden.geometry(), QRect(0, 0, 745, 80));
    EXPECT_TRUE(hidden.Init());
    // Create, show and Init together must run OnInit exactly once.
    EXPECT_EQ(hidden.inits, 1);
}

TEST(Panel, CreationErrors)
{
    QWidget host;
    // Three ways to come without a picture, all reported as code 6: a picture number that does not
    // exist, a null picture set, and a creation record with no image filled in.
    COxPPanel missing;
    EXPECT_FALSE(missing.Create(&host, 601, false, 0, QPoint(), QString(), 1, nullptr, true));
    EXPECT_EQ(missing.GetCode(), 6) << "the picture 601 does not exist";
    COxPPanel borrowed;
    EXPECT_FALSE(borrowed.CreateFromSet(&host, nullptr, false, 0, QPoint(), QString(), 1, nullptr, true));
    EXPECT_EQ(borrowed.GetCode(), 6);
    COxPPanel fromNothing;
    COxPPanel::ImageCreation none;
    none.parent = &host;
    EXPECT_FALSE(fromNothing.CreateFromImage(none));
    EXPECT_EQ(fromNothing.GetCode(), 6);
    ASSERT_TRUE(ox::InitImgSrvCommon());
    COxPPanel popup;
    COxPPanel::ImageCreation c;
    c.parent = &host;
    c.image = ox::ImageServer().GetImage(44);
    c.threshold = 192;
    c.origin = QPoint(873, 0);
    c.name = QStringLiteral("subpanel relais");
    c.ctrlId = 3011;
    EXPECT_TRUE(popup.CreateFromImage(c));
    EXPECT_EQ(popup.size(), QSize(43, 140));
    EXPECT_TRUE(popup.Images().IsShared());
}

TEST(PopupManager, HoldersAreASet)
{
    ox::COxPPopupManager manager;
    QWidget holder;
    // The same holder added twice is held once, so a single removal empties the set and a double
    // add cannot keep a popup open.
    manager.AddHolder(&holder);
    manager.AddHolder(&holder);
    manager.RemoveHolder(&holder);
    EXPECT_TRUE(manager.Holders().empty());
}

TEST(PopupManager, VisibilityFollowsTheHoldersAndRefreshesOnlyOnAChange)
{
    QWidget host;
    host.resize(300, 200);
    COxPPanel popup;
    ASSERT_TRUE(popup.Create(&host, 589, false, 192, QPoint(100, 0), QStringLiteral("ID_POPUPSLIDER_FORWARD"), 3003,
                             nullptr, false));
    ox::COxPButton owner;
    ASSERT_TRUE(owner.CreateFromResources(&host, QPoint(100, 120), QStringLiteral("ID_BUTTON_FORWARD"), 2114, nullptr,
                                          696, 695, 698, 697, true, 0, QString(), true));
    host.show();
    // Drawing the button fills its back buffer, and the loss of that buffer is how this test sees
    // a refresh. The button is therefore drawn again after a refresh, before the next check.
    owner.grab();
    ASSERT_TRUE(owner.Images().HasBackBuffer());
    ox::COxPPopupManager manager;
    manager.SetWindow(&popup, &owner);
    manager.UpdateVisibility();
    EXPECT_FALSE(popup.isVisible());
    EXPECT_TRUE(owner.Images().HasBackBuffer()) << "no change, no refresh";
    manager.AddHolder(&owner);
    manager.UpdateVisibility();
    EXPECT_TRUE(popup.isVisible());
    EXPECT_FALSE(owner.Images().HasBackBuffer()) << "the picture under the button changed";
    owner.grab();
    // The holder is still there and the popup already shown, so this call changes nothing and the
    // new buffer must stay.
    manager.UpdateVisibility();
    EXPECT_TRUE(owner.Images().HasBackBuffer());
    manager.RemoveHolder(&owner);
    manager.UpdateVisibility();
    EXPECT_FALSE(popup.isVisible());
    EXPECT_FALSE(owner.Images().HasBackBuffer());
}

// A window under the panel that writes down the mouse events it gets, as
// the main panel's host starts its rubber band or hides the panel on them.
class MouseWitness : public QWidget {
public:
    // Qt passes a mouse event that a child did not accept on to its parent, so an entry here means
    // that the panel or the button let one through.
    std::vector<QEvent::Type> seen;

protected:
    void mousePressEvent(QMouseEvent* e) override { seen.push_back(e->type()); }
    void mouseMoveEvent(QMouseEvent* e) override { seen.push_back(e->type()); }
    void mouseReleaseEvent(QMouseEvent* e) override { seen.push_back(e->type()); }
    void mouseDoubleClickEvent(QMouseEvent* e) override { seen.push_back(e->type()); }
};

// toggle concerns the button, which is created in each case but is the target only when where is
// not "face".
struct LeakCase {
    const char* name;
    const char* where; // "face", "button" or "disabled"
    bool toggle;
};

class MouseStaysInThePanel : public ::testing::TestWithParam<LeakCase> {};

// Presses, held moves, releases and double clicks on the panel's face, on a
// button and on a greyed button reach no window under the panel.
TEST_P(MouseStaysInThePanel, NothingReachesTheWindowUnderIt)
{
    const LeakCase& c = GetParam();
    MouseWitness host;
    host.resize(1000, 200);
    // Without tracking, the host would get moves only with a button held, and a leaked hover move
    // would go unseen.
    host.setMouseTracking(true);
    COxPPanel panel;
    ASSERT_TRUE(panel.Create(&host, 576, false, 0, QPoint(0, 0), QStringLiteral("OxlenMainPanel"), 1, nullptr, true));
    RecordingListener listener;
    ox::COxPButton button;
    ASSERT_TRUE(button.CreateFromResources(&panel, QPoint(498, 120), QStringLiteral("ID_BUTTON_STOP"), 2112, &listener,
                                           789, 788, 791, 790, c.toggle,
                                           std::string(c.where) == "disabled" ? 1 : 0, QString(), true));
    host.show();
    QWidget* target = std::string(c.where) == "face" ? static_cast<QWidget*>(&panel) : &button;
    const QPoint at = std::string(c.where) == "face" ? QPoint(300, 60) : QPoint(8, 8);
    move(target, at);
    press(target, at);
    // The shift takes the point off the target, from (8, 8) to (-192, -92) on the button, so the
    // held move and the release run as a drag out.
    move(target, at + QPoint(-200, -100), Qt::LeftButton);
    release(target, at + QPoint(-200, -100));
    press(target, at);
    doubleClick(target, at);
    release(target, at);
    EXPECT_EQ(host.seen, std::vector<QEvent::Type>{});
    // A mouse grab belongs to the whole application, so one left by this sequence must not reach
    // the next test.
    if (QWidget* grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
}

const LeakCase kLeakCases[] = {
    {"Face", "face", false},
    {"PushButton", "button", false},
    {"ToggleButton", "button", true},
    {"DisabledButton", "disabled", false},
};

INSTANTIATE_TEST_SUITE_P(Panel, MouseStaysInThePanel, ::testing::ValuesIn(kLeakCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

}  // namespace ox_p_panel_test
