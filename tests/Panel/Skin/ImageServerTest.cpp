// The image server over the program's own artwork, the artwork itself, the
// failure message of the server, the standard label and the panel colour.
#include <gtest/gtest.h>

#include <QWidget>

#include <map>
#include <set>

#include "core/text/TranslationTable.h"
#include "Panel/Skin/ImageServer.h"
#include "Panel/Skin/OxPStatic.h"
#include "Panel/Skin/SkinFont.h"
#include "Panel/Skin/SkinResources.h"
#include "windowing/ProgramFont.h"
#include "SkinSupport.h"

namespace image_server_test {

using namespace skintest;
using ox::BackBufferedPNGImage;

namespace {

// The server's table: positions, ids and sizes.
struct ServerRow {
    // Both ends are inclusive, so a row covers last - first + 1 positions and needs that many ids.
    // Row {4, 7} has four, and position 5 is its second id, 995.
    int first, last;
    std::vector<int> ids;
    int width, height;
};

std::vector<ServerRow> serverTable()
{
    // The rows follow the server's order and leave no gap from 0 to 87, which gives the 88
    // pictures the tests expect. The row from 45 to 68 starts without ids because the loop below
    // computes them.
    std::vector<ServerRow> rows = {
        {0, 3, {992, 991, 994, 993}, 38, 20},   {4, 7, {996, 995, 998, 997}, 14, 14},
        {8, 11, {976, 975, 978, 977}, 38, 20},  {12, 15, {988, 987, 990, 989}, 38, 20},
        {16, 19, {709, 708, 711, 710}, 50, 20}, {20, 23, {705, 704, 707, 706}, 50, 20},
        {24, 27, {700, 699, 702, 701}, 39, 20}, {28, 28, {589}, 43, 140},
        {29, 32, {810, 809, 812, 811}, 20, 29}, {33, 36, {806, 805, 808, 807}, 29, 20},
        {37, 40, {664, 663, 666, 665}, 122, 19}, {41, 43, {662, 667, 668}, 122, 19},
        {44, 44, {586}, 43, 140},               {45, 68, {}, 20, 20},
        {69, 72, {677, 676, 679, 678}, 39, 39}, {73, 75, {680, 682, 681}, 39, 39},
        {76, 79, {749, 748, 751, 750}, 25, 19}, {80, 83, {984, 983, 986, 985}, 38, 20},
        {84, 87, {855, 854, 857, 856}, 38, 34},
    };
    // Fills the row of positions 45 to 68, addressed by its fixed index 13, so a row inserted
    // before it means changing that index. Each pass adds the odd id before the even one: k = 0
    // gives 627, 626 for positions 45 and 46, k = 1 gives 629, 628 for 47 and 48, and k = 11 ends
    // with 649, 648 at 67 and 68.
    for (int k = 0; k < 12; ++k) {
        rows[13].ids.push_back(627 + 2 * k);
        rows[13].ids.push_back(626 + 2 * k);
    }
    return rows;
}

// Ids in 572..1002 without a picture.
const std::set<int> kMissing = {601, 673, 674, 675, 703, 826, 952};

// Loads the shared server anew before each test, so a test starts from the full set of pictures
// whatever an earlier one left in it.
class ImageServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Registration has to come first, because InitImgSrvCommon() reads its pictures from the
        // registered resources. If the load fails, the assertion ends the set-up and the test body
        // does not run.
        ox::RegisterSkinResources();
        ASSERT_TRUE(ox::InitImgSrvCommon());
    }
    // Collects the message boxes with text, title and icon. As a member it exists before SetUp()
    // runs, so an empty list at the end of a test also covers the load done there.
    RecordingPresenter boxes;
};

TEST_F(ImageServerTest, HoldsTheTablesPicturesInOrder)
{
    BackBufferedPNGImage& server = ox::ImageServer();
    // The count is asserted before the loop because the positions below index both the server and
    // its id list.
    ASSERT_EQ(server.GetCount(), 88);
    for (const ServerRow& row : serverTable()) {
        // Guards the subtraction used as an index below: a row with too few ids would otherwise be
        // read past its end.
        ASSERT_EQ(int(row.ids.size()), row.last - row.first + 1);
        for (int pos = row.first; pos <= row.last; ++pos) {
            EXPECT_EQ(ox::ImageServerIds()[size_t(pos)], row.ids[size_t(pos - row.first)]) << "position " << pos;
            ox::PNGImage* image = server.GetImage(pos);
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(image->GetSize(), QSize(row.width, row.height)) << "position " << pos;
        }
    }
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(ImageServerTest, Position48IsPicture628)
{
    BackBufferedPNGImage own;
    // Loads the picture a second time, straight from the resource, to compare pixels with the
    // server's copy. Position 48 holds the second id of the pair 629, 628, so a swap within the
    // pairs would show here.
    ASSERT_TRUE(own.LoadResources({628}, false));
    EXPECT_EQ(ox::ImageServerIds()[48], 628);
    // Both sides are converted to one format, so the comparison is about the pixels and not about
    // how they are stored.
    EXPECT_EQ(ox::ImageServer().GetBitmap(48)->convertToFormat(QImage::Format_ARGB32),
              own.GetBitmap(0)->convertToFormat(QImage::Format_ARGB32));
}

// Positions 45 to 68 are the toggles of the quality popup (button i from
// 45 + 4i) and of the relay panel (relay i from 49 + 4i): every button
// takes one lamp face per state, so no button shows a mark of its own that
// it does not mean; its meaning is its tool tip. The four states differ.
TEST_F(ImageServerTest, QualityAndRelayTogglesShareOneFacePerState)
{
    BackBufferedPNGImage& server = ox::ImageServer();
    ASSERT_EQ(server.GetCount(), 88);
    auto face = [&](int pos) { return server.GetImage(pos)->picture().convertToFormat(QImage::Format_ARGB32); };
    // Positions 45 to 48 are the reference faces, so the loop starts after them. The remainder
    // finds the face of the same state: position 54 gives 45 + 9 % 4 = 46, and position 68 gives
    // 45 + 23 % 4 = 48.
    for (int pos = 49; pos <= 68; ++pos)
        EXPECT_EQ(face(pos), face(45 + (pos - 45) % 4)) << "position " << pos;
    // Compares the six different pairs of the four reference faces. Without this check the loop
    // above would also pass if all the toggles showed one single picture.
    for (int a = 45; a < 49; ++a)
        for (int b = a + 1; b < 49; ++b)
            EXPECT_NE(face(a), face(b)) << "states at " << a << " and " << b << " look alike";
}

TEST_F(ImageServerTest, BorrowersShowTheSameDecodedPicture)
{
    BackBufferedPNGImage a, b;
    // Both sets borrow position 0 of the server. The check compares pointers, not pixels, so two
    // equal copies would fail it.
    ASSERT_TRUE(a.ShareImages({ox::ImageServer().GetImage(0)}));
    ASSERT_TRUE(b.ShareImages({ox::ImageServer().GetImage(0)}));
    EXPECT_EQ(a.GetImage(0), b.GetImage(0));
}

TEST_F(ImageServerTest, ArtworkCoversTheIdRangeWith32BitPictures)
{
    int count = 0;
    // QSize has no ordering of its own, so the map gets one: by width, then by height. The lambda
    // captures nothing and therefore converts to the plain function pointer the map type names.
    std::map<QSize, int, bool (*)(const QSize&, const QSize&)> sizes(
        [](const QSize& l, const QSize& r) { return l.width() != r.width() ? l.width() < r.width() : l.height() < r.height(); });
    for (int id = 572; id <= 1002; ++id) {
        const bool present = !ox::findResource(ox::kSkinResourceType, id).empty();
        // Works in both directions: an id that has disappeared fails, and so does a picture that
        // turns up under an id listed as missing.
        EXPECT_EQ(present, !kMissing.count(id)) << "id " << id;
        if (!present)
            continue;
        ++count;
        BackBufferedPNGImage one;
        // Pictures are loaded one by one so that a failure names its id. A successful load also
        // shows the 32-bit depth, since a picture without it is refused with code 4, as
        // FailedLoadNamesThePicture checks.
        ASSERT_TRUE(one.LoadResources({id}, false)) << "id " << id;
        ++sizes[one.GetSize()];
    }
    // The range 572 to 1002 has 431 ids, and 431 less the 7 missing ones is 424. Adding or
    // removing artwork in the range means changing kMissing and this number together.
    EXPECT_EQ(count, 424);
    EXPECT_TRUE(boxes.boxes.empty());
}

struct SetCase {
    // Becomes the last part of the test's name, so it must be unique in the table and use only
    // characters GoogleTest accepts in names.
    const char* name;
    std::vector<int> ids;
    int width, height;
};

// State sets and pictures whose sizes the panels fix.
const SetCase kSetCases[] = {
    {"CameraMoveUp", {951, 950, 954, 953}, 55, 29},     {"CameraMoveLeft", {943, 942, 945, 944}, 29, 55},
    {"CameraMoveDown", {939, 938, 941, 940}, 55, 30},   {"CameraMoveRight", {947, 946, 949, 948}, 30, 55},
    {"CameraCentre", {887, 886, 889, 888}, 30, 30},     {"CameraZoomIn", {960, 959, 962, 961}, 63, 39},
    {"CameraZoomOut", {964, 963, 966, 965}, 63, 39},    {"CameraFocusIn", {891, 890, 893, 892}, 39, 39},
    {"CameraFocusOut", {895, 894, 897, 896}, 39, 39},   {"CameraIrisOpen", {935, 934, 937, 936}, 39, 39},
    {"CameraIrisClose", {931, 930, 933, 932}, 39, 39},  {"CameraAlt", {883, 882, 885, 884}, 39, 39},
    {"CameraPanel", {595}, 744, 130},                   {"CameraFunction1", {972, 971, 974, 973}, 39, 39},
    {"CameraFunction2", {968, 967, 970, 969}, 39, 39},  {"CameraFunction3", {899, 898, 901, 900}, 39, 39},
    {"CameraFunction8", {919, 918, 921, 920}, 39, 39},  {"TrackSlider", {574}, 969, 20},
    {"TrackSliderZentrix", {575}, 773, 20},             {"PopupBackground", {589}, 43, 140},
    {"RelayBackground", {586}, 43, 140},                {"BackupPanel", {594}, 745, 80},
    {"BackupStartTime", {615, 614, 617, 616}, 38, 34},  {"BackupStart", {611, 610, 613, 612}, 38, 34},
    {"PtzPad", {596}, 108, 79},                         {"PlayButtons", {696, 695, 698, 697}, 39, 20},
    {"SearchHeaders", {580, 581, 582, 583, 584}, 790, 20}, {"ConnectHeaders", {590, 591, 592}, 600, 20},
};

// Takes the loaded resources from the fixture and the table entry from the parameter interface.
class ImageServerSets : public ImageServerTest, public ::testing::WithParamInterface<SetCase> {};

TEST_P(ImageServerSets, PicturesOfASetShareTheirSize)
{
    BackBufferedPNGImage set;
    // The ids are loaded together as one set, whose single size is then compared with the table.
    // When the load fails, the set's error code is printed.
    ASSERT_TRUE(set.LoadResources(GetParam().ids, false)) << set.GetCode();
    EXPECT_EQ(set.GetSize(), QSize(GetParam().width, GetParam().height));
}

INSTANTIATE_TEST_SUITE_P(Artwork, ImageServerSets, ::testing::ValuesIn(kSetCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageServerTest, ArtworkOutlinesDependOnTheThreshold)
{
    for (int id : {992, 594, 589, 580}) {
        BackBufferedPNGImage set;
        ASSERT_TRUE(set.LoadResources({id}, false));
        // The second argument is the threshold. The same picture is outlined at three rising
        // values to see how the region reacts.
        const QRegion r0 = set.GetRegion(0, 0), r192 = set.GetRegion(0, 192), r224 = set.GetRegion(0, 224);
        EXPECT_FALSE(sameRegion(r0, r192)) << id;
        EXPECT_FALSE(sameRegion(r192, r224)) << id;
        // An intersection equal to the second region means that region lies wholly inside the
        // first. With the inequalities above, the outline must really shrink from 0 to 192 and
        // again from 192 to 224.
        EXPECT_TRUE(sameRegion(r0.intersected(r192), r192)) << id;
        EXPECT_TRUE(sameRegion(r192.intersected(r224), r224)) << id;
    }
}

// The server's failure message names the position and the id; when the
// failure has no position (-1) the id is "?".
struct FailureCase {
    const char* name;
    // The bytes registered under id 995 in place of the real picture.
    QByteArray replacement;
    int code;
    // The expected text of the second message box, the one from InitImgSrvCommon().
    const char* text;
};

// A valid picture whose format has no alpha channel, so it can be decoded but is not 32 bits deep.
// That leads to code 4 instead of the code 6 of undecodable bytes.
QByteArray rgbPng()
{
    QImage rgb(38, 20, QImage::Format_RGB888);
    rgb.fill(Qt::gray);
    return pngBytes(rgb);
}

TEST_F(ImageServerTest, FailedLoadNamesThePicture)
{
    // Fetched before the first replacement, because the end of the test registers it again.
    const auto original = ox::findResource(ox::kSkinResourceType, 995);
    const FailureCase cases[] = {
        {"Undecodable", QByteArray("broken"), 6,
         "InitImgSrvCommon(): Das Bild folgende Bild konnte nicht richtig geladen werden:\n\nID: 5\nResource: 995\n\n"},
        {"Not32Bits", rgbPng(), 4,
         "InitImgSrvCommon(): Das Bild folgende Bild konnte nicht richtig geladen werden:\n\nID: -1\nResource: ?\n\n"},
    };
    // Id 995 stands at position 5, the second of the row that starts at 4, hence "ID: 5" in the
    // undecodable case. The depth failure reports no position, so its message has -1 and "?".
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder is shared by both cases, and the count of two below holds only if it starts
        // empty.
        boxes.boxes.clear();
        registerSkin(995, c.replacement);
        EXPECT_FALSE(ox::InitImgSrvCommon());
        EXPECT_EQ(ox::ImageServer().GetCode(), c.code);
        // One bad picture empties the whole server; the pictures loaded before it are not kept.
        EXPECT_EQ(ox::ImageServer().GetCount(), 0);
        // The order is fixed: the picture set reports its own failure first, then
        // InitImgSrvCommon() adds which picture it was. The count is asserted because both entries
        // are indexed below.
        ASSERT_EQ(boxes.boxes.size(), 2u);
        EXPECT_EQ(boxes.boxes[0].text,
                  std::string("BackBufferedPNGImage: ") + Translate("Die Grafik ist unvollstaendig!"));
        EXPECT_EQ(boxes.boxes[1].text, c.text);
        EXPECT_EQ(boxes.boxes[1].title, "Fehler");
        EXPECT_EQ(boxes.boxes[1].icon, ox::MsgIcon::eError);
    }
    // Puts the real picture back and loads again, so the replacement does not outlive the test.
    // The full count also shows that a failed load does not block a later one.
    ox::registerResource(ox::kSkinResourceType, ox::resourceIdName(995), original.data(), original.size());
    EXPECT_TRUE(ox::InitImgSrvCommon());
    EXPECT_EQ(ox::ImageServer().GetCount(), 88);
}

TEST(StaticLabelFactory, MakesTheStandardPanelLabel)
{
    QWidget parent;
    parent.resize(200, 50);
    // Declared after the parent and so destroyed before it. The label then leaves its parent's
    // child list in time, and the parent does not try to delete an object on the stack.
    ox::COxPStatic label;
    // The rectangle starts at y 60, below the 50 pixels of the parent, and must still come back
    // unchanged.
    ASSERT_TRUE(ox::CreateStaticLabel(label, QStringLiteral("Spur:"), QRect(12, 60, 111, 15), &parent));
    EXPECT_EQ(label.parentWidget(), &parent);
    EXPECT_EQ(label.GetDlgCtrlID(), -1);
    EXPECT_EQ(label.geometry(), QRect(12, 60, 111, 15));
    EXPECT_EQ(label.text(), QStringLiteral("Spur:"));
    EXPECT_TRUE(label.style() & ox::kSsNotify);
    EXPECT_TRUE(label.isTransparent());
    EXPECT_EQ(label.textColor(), QColor(32, 32, 32));
    EXPECT_EQ(label.fontDescription().points, 9);
    EXPECT_FALSE(label.fontDescription().bold);
    EXPECT_EQ(label.font().family(), ox::ProgramFontFamily());
    EXPECT_EQ(label.font().pixelSize(), 12);
}

TEST(SkinFont, MapsPointsToPixelsAt96Dpi)
{
    // A point is 1/72 inch, so pixels are points * 96 / 72: 9 gives 12, 10 gives 13.33 and is
    // expected as 13, 12 gives 16.
    EXPECT_EQ(ox::SkinPointsToPixels(9), 12);
    EXPECT_EQ(ox::SkinPointsToPixels(10), 13);
    EXPECT_EQ(ox::SkinPointsToPixels(12), 16);
    // The old family name is replaced by the program font even in lower case, while a family such
    // as DejaVu Serif below is kept.
    const QFont f = ox::SkinFont(QStringLiteral("ms sans serif"), 9, true);
    EXPECT_EQ(f.family(), ox::ProgramFontFamily());
    EXPECT_EQ(f.pixelSize(), 12);
    EXPECT_TRUE(f.bold());
    EXPECT_EQ(ox::SkinFont(QStringLiteral("DejaVu Serif"), 10).family(), QStringLiteral("DejaVu Serif"));
}

TEST(PanelBackground, IsTheLightPanelColour)
{
    EXPECT_EQ(ox::PanelBackgroundColor(), QColor(225, 225, 235));
    QWidget w;
    // The colour is expected in the Window role of the widget's palette, the role Qt uses for a
    // widget's background.
    ox::SetPanelBackground(&w);
    EXPECT_EQ(w.palette().color(QPalette::Window), QColor(225, 225, 235));
}

} // namespace

}  // namespace image_server_test
