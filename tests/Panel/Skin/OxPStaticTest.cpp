// The label offscreen: layout of its text, blinking, the gradient stripes
// and its links.
#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include <vector>

#include "Panel/Skin/OxPStatic.h"
#include "SkinSupport.h"

namespace ox_p_static_test {

using namespace skintest;
using ox::COxPStatic;

namespace {

// The rectangle holding every pixel of a colour, empty when there is none.
QRect inkOf(const QImage& image, QColor ink)
{
    // A default QRect is null, and uniting it with a pixel gives just that pixel, so the box grows
    // from the first match. The colour must match exactly: pixels blended at the edges of letters
    // are not counted.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (QColor(image.pixel(x, y)) == ink)
                box |= QRect(x, y, 1, 1);
    return box;
}

// Records what the label tells its parent.
class NotifiedParent : public QWidget {
public:
    bool event(QEvent* e) override
    {
        // The event type is registered at run time, so it is compared here before the cast, which
        // is valid only for this type. Other events go on to QWidget, or the parent would no
        // longer show or paint.
        if (e->type() == ox::COxPNotifyEvent::eventType()) {
            const auto* n = static_cast<ox::COxPNotifyEvent*>(e);
            notes.push_back({n->ctrlId(), n->code()});
            return true;
        }
        return QWidget::event(e);
    }
    std::vector<std::pair<int, int>> notes;
};

class StaticLabel : public ::testing::Test {
protected:
    // A black-on-white label of the given style in a shown parent.
    COxPStatic& make(uint32_t style, const QString& text, QSize size)
    {
        parent.resize(400, 200);
        // The parent owns the label and deletes it at the end of the test, so the plain pointer
        // needs no clean-up.
        label = new COxPStatic(&parent);
        // 77 is the control id that the link tests expect back in the notification.
        label->Create(text, style, QRect(QPoint(10, 10), size), &parent, 77);
        label->SetFontSize(10).SetTextColor(Qt::black).SetBkColor(Qt::white);
        parent.show();
        return *label;
    }
    QImage grab() { return label->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    NotifiedParent parent;
    // Null until make() has run, so a test calls make() before it uses label or grab().
    COxPStatic* label = nullptr;
};

TEST_F(StaticLabel, CentreImageStyleDrawsOneCentredLine)
{
    const QString text = QStringLiteral("Zwei Worte mehr");
    make(ox::kSsCenter | ox::kSsCenterImage, text, QSize(300, 40));
    const QRect ink = inkOf(grab(), Qt::black);
    ASSERT_FALSE(ink.isEmpty());
    // The label is 300 by 40, so its middle is at 150, 20. The tolerance allows for the shape of
    // the letters, and more of it is given vertically.
    EXPECT_NEAR(ink.center().x(), 150, 2);
    EXPECT_NEAR(ink.center().y(), 20, 3);
    EXPECT_LT(ink.height(), 20) << "one line";

    // The same text without the centre-image style wraps in a narrow label.
    COxPStatic narrow(&parent);
    narrow.Create(text, ox::kSsCenter, QRect(10, 60, 60, 80), &parent, 78);
    narrow.SetFontSize(10).SetTextColor(Qt::black).SetBkColor(Qt::white);
    const QRect wrapped = inkOf(narrow.grab().toImage().convertToFormat(QImage::Format_RGB32), Qt::black);
    EXPECT_GT(wrapped.height(), 20) << "more than one line";
    // The first label gets the same 60 by 80 pixels in which the other one wrapped, so the style
    // alone makes the difference.
    label->setGeometry(10, 10, 60, 80);
    EXPECT_LT(inkOf(grab(), Qt::black).height(), 20) << "centre-image keeps one line even when narrow";
}

TEST_F(StaticLabel, FlashTextHidesTheTextThenShowsItWhenStopped)
{
    make(ox::kSsLeft, QStringLiteral("Alarm"), QSize(100, 20));
    ASSERT_FALSE(inkOf(grab(), Qt::black).isEmpty());
    // Blinking starts with the hidden phase 0, so the text is gone at once, before the timer has
    // fired.
    label->FlashText(true);
    EXPECT_TRUE(label->isBlinking());
    EXPECT_EQ(label->flashPhase(), 0);
    EXPECT_TRUE(inkOf(grab(), Qt::black).isEmpty()) << "the hidden phase draws in the background colour";
    // One tick of the blink timer shows it again.
    EXPECT_TRUE(QTest::qWaitFor([&] { return label->flashPhase() == 1; }));
    EXPECT_FALSE(inkOf(grab(), Qt::black).isEmpty());
    // Starting again while already blinking must not need a second stop: one FlashText(false) ends
    // it and leaves the text visible.
    label->FlashText(true);
    label->FlashText(false);
    EXPECT_FALSE(label->isBlinking());
    EXPECT_EQ(label->flashKind(), COxPStatic::kNoFlash);
    EXPECT_FALSE(inkOf(grab(), Qt::black).isEmpty()) << "stopped blinking shows the text";
}

TEST_F(StaticLabel, GradientOf50PixelsHas50OnePixelStripes)
{
    make(ox::kSsLeft, QString(), QSize(50, 10));
    const QColor start(10, 200, 40), end(250, 20, 140);
    label->SetBkColor(start, end, true);
    const QImage image = grab();
    EXPECT_EQ(COxPStatic::GradientStripes(50), 50);
    for (int x = 0; x < 50; ++x) {
        // Stripe x: start + x * ((end - start) * 256 / 50), in 8.8 fixed point.
        const auto channel = [&](int s, int e) { return (s * 256 + x * ((e - s) * 256 / 50)) >> 8; };
        // Red as an example: the step is 240 * 256 / 50 = 1228, so stripe 49 has (2560 + 49 *
        // 1228) >> 8 = 245. The end colour's 250 is not reached, because the last stripe is one
        // step short of it. Green falls, with a step of -921 after truncation towards zero.
        const QColor want(channel(10, 250), channel(200, 20), channel(40, 140));
        EXPECT_EQ(QColor(image.pixel(x, 0)), want) << "stripe " << x;
        // Row 9 is the last of the 10 rows.
        EXPECT_EQ(image.pixel(x, 9), image.pixel(x, 0)) << "full height";
    }
    // The stripes do not keep growing with the width: 250 pixels are drawn in 100 stripes, which
    // are then wider than one pixel.
    EXPECT_EQ(COxPStatic::GradientStripes(250), 100);
}

struct LinkCase {
    const char* name;
    bool mail;
    bool notify;
    // Empty means that the label's own text is the address.
    const char* url;
    std::vector<std::string> opened;
    int notes;
};

const LinkCase kLinkCases[] = {
    {"WebLinkOpensItsText", false, false, "", {"www.oxlen.example"}, 0},
    {"WebLinkOpensItsAddress", false, false, "https://other.example/x", {"https://other.example/x"}, 0},
    {"MailLinkOpensMailto", true, false, "", {"mailto:www.oxlen.example"}, 0},
    {"NotifyingWebLinkOnlyNotifies", false, true, "", {}, 1},
    {"NotifyingMailLinkOnlyNotifies", true, true, "", {}, 1},
};

class StaticLabelLinks : public StaticLabel, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(StaticLabelLinks, ClickOpensOrNotifies)
{
    const LinkCase& c = GetParam();
    // Must exist before the click, so that the address is recorded here.
    RecordingOpener opener;
    make(ox::kSsLeft, QStringLiteral("www.oxlen.example"), QSize(150, 20));
    // Both setters take the notify flag second. With it set, a click is reported to the parent and
    // nothing is opened.
    if (c.mail)
        label->SetMailLink(true, c.notify);
    else
        label->SetLink(true, c.notify);
    label->SetLinkURL(QString::fromLatin1(c.url));
    EXPECT_TRUE(label->style() & ox::kSsNotify);
    QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(opener.opened, c.opened);
    // Asserted because the first note is read below when one is expected.
    ASSERT_EQ(int(parent.notes.size()), c.notes);
    if (c.notes) {
        EXPECT_EQ(parent.notes[0].first, 77);
        EXPECT_EQ(parent.notes[0].second, 33280);
    }
    QTest::mouseClick(label, Qt::RightButton, {}, QPoint(5, 5));
    // The list is compared with its size after the left click, so a right click that opened the
    // address again would fail.
    EXPECT_EQ(opener.opened.size(), c.opened.size()) << "only the left button acts";
}

INSTANTIATE_TEST_SUITE_P(Kinds, StaticLabelLinks, ::testing::ValuesIn(kLinkCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StaticLabel, PlainLabelOpensNothing)
{
    RecordingOpener opener;
    make(ox::kSsLeft, QStringLiteral("www.oxlen.example"), QSize(150, 20));
    // Switching the link off must also take back the notify style that switching it on had set,
    // and the label must ignore clicks again.
    label->SetLink(true, false).SetLink(false, false);
    EXPECT_FALSE(label->style() & ox::kSsNotify);
    QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(opener.opened.empty());
    EXPECT_TRUE(parent.notes.empty());
}

TEST_F(StaticLabel, TransparentLabelShowsTheParentUnderIt)
{
    parent.setAutoFillBackground(true);
    parent.setPalette(QPalette(QColor(0, 128, 0)));
    // The text is empty so that the pixel checked in the middle shows background and no letter.
    make(ox::kSsLeft, QString(), QSize(40, 20));
    label->SetTransparent(true);
    // The parent is grabbed over the label's area, because what matters is the label drawn on top
    // of its parent. The label alone would not show that mix.
    const QImage shown = parent.grab(label->geometry()).toImage();
    EXPECT_EQ(QColor(shown.pixel(20, 10)), QColor(0, 128, 0));
    label->SetTransparent(false);
    // Without transparency the white background set in make() covers the parent's green.
    EXPECT_EQ(QColor(parent.grab(label->geometry()).toImage().pixel(20, 10)), QColor(Qt::white));
}

TEST_F(StaticLabel, RaisedTextDrawsTheHighlightOneDownRight)
{
    make(ox::kSsLeft, QStringLiteral("I"), QSize(40, 30));
    label->SetFontSize(20);
    // Measured before the 3D effect is switched on, as the reference for the highlight's position.
    const QRect plain = inkOf(grab(), Qt::black);
    label->SetText3D(true, true).SetText3DHiliteColor(QColor(255, 0, 0));
    const QRect hilite = inkOf(grab(), QColor(255, 0, 0));
    ASSERT_FALSE(hilite.isEmpty());
    // The highlight is the same letter moved by one pixel in both directions, so its top left
    // corner moves by exactly (1, 1).
    EXPECT_EQ(hilite.topLeft(), plain.topLeft() + QPoint(1, 1));
}

TEST_F(StaticLabel, FontSettersKeepTheDescription)
{
    make(ox::kSsLeft, QStringLiteral("x"), QSize(40, 20));
    // Each setter returns the label, so the calls can be chained. The checks below make sure that
    // a later setter does not reset what an earlier one stored.
    label->SetFontName(QStringLiteral("MS Sans Serif")).SetFontSize(9).SetFontBold(true).SetFontItalic(true);
    EXPECT_EQ(label->fontDescription().points, 9);
    EXPECT_TRUE(label->font().bold());
    EXPECT_TRUE(label->font().italic());
    // 9 points at 96 dpi are 9 * 96 / 72 = 12 pixels.
    EXPECT_EQ(label->font().pixelSize(), 12);
    label->SetRotationAngle(90, true);
    // The escapement is kept in tenths of a degree, as in Windows font descriptions, so 90 degrees
    // become 900.
    EXPECT_EQ(label->fontDescription().escapement, 900);
}

} // namespace

}  // namespace ox_p_static_test
