// The picture search page: the search mode of the bound split, the proposed
// range and the range checks, the camera question and the narrowed camera
// filter, the grid filter and command 63, result parts arriving one per
// notification, the row chosen for the shown picture and command 20, the
// step buttons, "Keine", the full list and the cancel, offscreen over the
// recording panel host.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Panel/Main/OxP03MainPanel.h"
#include "Panel/Tabs/OxP03TabCtrlSearch.h"
#include "PanelTreeSupport.h"
#include "PicSearchParts.h"
#include "app/MessageBoxes.h"
#include "app/SplitTreeSupport.h"
#include "core/tree/DataTree.h"
#include "core/data/TimeStamp.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeNode.h"
#include "platform/kernel/Mutex.h"
#include "windowing/QtWindowPoster.h"
#include "render/picture/PictureOutput.h"
#include "support/FakePanelHost.h"
#include "support/TestSupport.h"

namespace ox_p03_tab_panel_pic_search_test {

using oxtest::FakePanelHost;
using oxtest::SplitPath;
using oxtest::TreeValue;
using namespace paneltest;
using namespace picsearchtest;
using Page = ox::COxP03TabPanel_PicSearch;

namespace {

constexpr int64_t kEpochOffsetMs = ox::CPicSearchResults::kEpochOffsetMs;
constexpr int64_t kDayMs = 86400000;

template <class F>
bool processUntil(F done)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > 20000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Local time on a day of March 2024, ms since 1601.
int64_t localMs(int day, int hour, int minute, int second)
{
    CTimeStamp t;
    EXPECT_TRUE(t.setDate(day, 3, 2024, hour, minute, second, 0, false));
    return t.toMs();
}

// The same in the results' scale (ms since 1970).
int64_t resultMs(int hour, int minute, int second)
{
    return localMs(12, hour, minute, second) - kEpochOffsetMs;
}

template <class F>
void withNode(const std::string& path, F f)
{
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    CTreeNode* n = findNodeByPath(tree.root(), path.c_str());
    ASSERT_NE(n, nullptr) << path;
    f(n);
    tree.flushChanges();
}

int64_t treeI64(const std::string& path)
{
    int64_t v = -99;
    withNode(path, [&](CTreeNode* n) { v = n->getInt64(); });
    return v;
}

double treeDouble(const std::string& path)
{
    double v = -99;
    withNode(path, [&](CTreeNode* n) { v = n->getDouble(); });
    return v;
}

std::vector<uint8_t> treeRaw(const std::string& path)
{
    std::vector<uint8_t> v;
    withNode(path, [&](CTreeNode* n) {
        if (n->value())
            v.assign(n->value(), n->value() + n->valueLength());
    });
    return v;
}

int childCount(const std::string& path)
{
    int count = -1;
    withNode(path, [&](CTreeNode* n) { count = n->childCount(); });
    return count;
}

void addRect(int split, double ltx, double lty, double rbx, double rby)
{
    withNode(SplitPath(split, "SearchFilterRect"), [&](CTreeNode* list) {
        CTreeNode* item = CDataTree::instance().createNumberedChild(list, 0);
        ASSERT_NE(item, nullptr);
        item->findChild("ltx")->setDouble(ltx);
        item->findChild("lty")->setDouble(lty);
        item->findChild("rbx")->setDouble(rbx);
        item->findChild("rby")->setDouble(rby);
    });
}

// Stores result parts as the split communication does, each announced on
// its own node; `announce` false stores them silently.
void storeParts(int split, const std::vector<std::vector<uint8_t>>& parts, bool announce = true)
{
    withNode(SplitPath(split, "TrackInfo/ResultListArray"), [&](CTreeNode* results) {
        for (const std::vector<uint8_t>& bytes : parts) {
            CTreeNode* item = CDataTree::instance().createNumberedChild(results, 0);
            ASSERT_NE(item, nullptr);
            CTreeNode* part = item->findChild("ResultListPart");
            part->setRaw(bytes.data(), static_cast<int32_t>(bytes.size()));
            if (announce)
                part->notifyChanged();
        }
    });
}

// A part with results at the times, positions 1000 + i and frame offsets i,
// after the status items.
std::vector<uint8_t> resultPart(const std::vector<int64_t>& times, std::vector<std::pair<uint16_t, int32_t>> statuses,
                                int firstIndex = 0)
{
    CParamListWriter middle;
    for (const auto& [kind, value] : statuses)
        status(middle, kind, value);
    for (size_t i = 0; i < times.size(); ++i) {
        const int index = firstIndex + static_cast<int>(i);
        result(middle, {true, true, true, 1000 + index, times[i], index});
    }
    return part(middle);
}

void click(ox::COxPButton& b)
{
    b.OnButtonEvent(true);
    b.OnButtonEvent(false);
}

// Counts what the picture output tells its event sink.
class CountingSink : public ox::IPictureSink {
public:
    void newPicture() override { ++count; }
    int count = 0;
};

class PicSearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadTree());
        AddRecorder(2);
        Connect(1, 1, 0x1);
        host.resize(1100, 200);
        host.show();
        output.setEventSink(&sink, false);
        fake.pictureOutput = &output;
        fake.haveRange = true;
        fake.rangeStart = localMs(1, 0, 0, 0);
        fake.rangeEnd = localMs(20, 0, 0, 0);
        fake.searchCamera = 0;
        withNode(SplitPath(0, "TrackInfo/PosTime"), [](CTreeNode* n) { n->setInt64(localMs(12, 10, 0, 0)); });
        output.pictureTimeMs = localMs(12, 10, 0, 5);
        panel = std::make_unique<ox::COxP03MainPanel>(fake);
        ASSERT_TRUE(panel->CreateOnHost(&host, nullptr));
        fake.calls.clear();
    }
    void TearDown() override { output.setEventSink(nullptr, false); }
    Page& page() { return panel->SearchTab().PicturePage(); }
    // The page bound to split 0 with the proposed range, then the list
    // button switched on.
    void startSearch()
    {
        page().Refresh(0);
        click(page().ListButton());
        ASSERT_TRUE(page().IsPending());
    }
    // Announces the parts and waits until the page has read them all.
    void arrive(const std::vector<std::vector<uint8_t>>& parts)
    {
        const int before = page().PartsRead();
        storeParts(0, parts);
        const size_t want = static_cast<size_t>(before) + parts.size();
        ASSERT_TRUE(processUntil([&] {
            return static_cast<size_t>(page().PartsRead()) >= want || !page().IsPending();
        }));
    }
    int selectedRow()
    {
        const QList<QListWidgetItem*> chosen = page().List().selectedItems();
        return chosen.isEmpty() ? -1 : page().List().row(chosen.front());
    }

    oxtest::ScopedTimeZone zone{"Europe/Berlin"};
    oxtest::Boxes boxes;
    ox::CQtWindowPoster poster; // the tree observer posts through it
    FakePanelHost fake;
    CountingSink sink;
    ox::CPictureOutput output;
    QWidget host;
    std::unique_ptr<ox::COxP03MainPanel> panel;
};

TEST_F(PicSearchTest, TheFirstRefreshProposesADayAroundThePositionOnce)
{
    page().Refresh(0);
    EXPECT_EQ(page().GetStartTime().toMs(), localMs(11, 10, 0, 0));
    EXPECT_EQ(page().GetStopTime().toMs(), localMs(13, 10, 0, 0) + 1000);
    // Later refreshes keep the operator's range.
    withNode(SplitPath(0, "TrackInfo/PosTime"), [](CTreeNode* n) { n->setInt64(localMs(18, 10, 0, 0)); });
    page().Refresh(0);
    EXPECT_EQ(page().GetStartTime().toMs(), localMs(11, 10, 0, 0));
}

TEST_F(PicSearchTest, WithoutAPlayingSplitTheProposalWaitsForOne)
{
    fake.haveRange = false;
    page().Refresh(0);
    const int64_t unproposed = page().GetStartTime().toMs();
    fake.haveRange = true;
    fake.rangeStart = localMs(12, 9, 0, 0);
    page().Refresh(0);
    EXPECT_NE(page().GetStartTime().toMs(), unproposed);
    EXPECT_EQ(page().GetStartTime().toMs(), localMs(12, 9, 0, 0));
    EXPECT_EQ(page().GetStopTime().toMs(), localMs(13, 10, 0, 0) + 1000);
}

TEST_F(PicSearchTest, AnUnknownTrackRangeProposesTheDayAroundThePositionAndLimitsNothing)
{
    // The tracks' times are not known yet: both ends 0.
    fake.rangeStart = fake.rangeEnd = 0;
    page().Refresh(0);
    EXPECT_EQ(page().GetStartTime().toMs(), localMs(11, 10, 0, 0));
    EXPECT_EQ(page().GetStopTime().toMs(), localMs(13, 10, 0, 0) + 1000);
    click(page().ListButton());
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_TRUE(page().IsPending());
    EXPECT_EQ(TreeValue(SplitPath(0, "Command")), 63);
}

TEST_F(PicSearchTest, SearchModeFollowsTheBoundSplit)
{
    page().Refresh(0);
    EXPECT_EQ(fake.calls, std::vector<std::string>{"splitMode(0,6)"});
    EXPECT_EQ(TreeValue(SplitPath(0, "View/TrackingCoord")), 1);
    EXPECT_EQ(TreeValue(SplitPath(0, "View/DecoderCommand")), 8);
    EXPECT_EQ(output.searchRectangles, 1);
    EXPECT_EQ(output.pictureCount, 1);
    EXPECT_EQ(sink.count, 1);
    // Already in search mode: nothing again.
    page().Refresh(0);
    EXPECT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(sink.count, 1);

    // Another split becomes current: the old one leaves search mode (a
    // Zentrix split goes back to mode 5, others to 0).
    const struct {
        int state;
        const char* leave;
    } cases[] = {{3, "splitMode(0,5)"}, {1, "splitMode(0,0)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        setI(SplitPath(0, "State"), c.state);
        fake.current = 0;
        page().Refresh(0);
        fake.calls.clear();
        fake.current = 1;
        page().Refresh(0);
        EXPECT_EQ(fake.calls, (std::vector<std::string>{c.leave, "splitMode(1,6)"}));
        EXPECT_EQ(TreeValue(SplitPath(0, "View/TrackingCoord")), 0);
        EXPECT_EQ(TreeValue(SplitPath(0, "View/DecoderCommand")), 9);
        EXPECT_EQ(page().BoundSplit(), 1);
    }
    // A hidden output counts the change without telling its sink.
    fake.current = 0;
    output.hidden = 1;
    const int told = sink.count;
    const int32_t counted = output.pictureCount;
    page().Refresh(0);
    EXPECT_EQ(output.searchRectangles, 1);
    EXPECT_EQ(output.pictureCount, counted + 1);
    EXPECT_EQ(sink.count, told);
}

TEST_F(PicSearchTest, RangeErrorsRefuseTheSearchAndSwitchTheButtonOff)
{
    const struct {
        int64_t startMs, stopMs; // picked
        const char* message;
    } cases[] = {
        {localMs(13, 10, 0, 0), localMs(13, 9, 0, 0), "Die Startzeit kann nicht groesser/gleich der Stopzeit sein!"},
        {localMs(13, 10, 0, 0), localMs(13, 9, 59, 59), "Die Startzeit kann nicht groesser/gleich der Stopzeit sein!"},
        {localMs(21, 10, 0, 0), localMs(22, 10, 0, 0), "Suchzeitraum liegt ausserhalb der Spurgrenzen."},
        {localMs(1, 0, 0, 0) - 2 * kDayMs, localMs(1, 0, 0, 0) - kDayMs, "Suchzeitraum liegt ausserhalb"},
    };
    page().Refresh(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        boxes.texts.clear();
        fake.calls.clear();
        ox::SetPickers(page().StartDate(), page().StartTime(), CTimeStamp(c.startMs));
        ox::SetPickers(page().StopDate(), page().StopTime(), CTimeStamp(c.stopMs));
        click(page().ListButton());
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_NE(boxes.texts[0].find(c.message), std::string::npos) << boxes.texts[0];
        EXPECT_FALSE(page().ListButton().GetCheck());
        EXPECT_FALSE(page().IsPending());
        EXPECT_TRUE(fake.calls.empty());
        EXPECT_NE(TreeValue(SplitPath(0, "Command")), 63);
    }
}

TEST_F(PicSearchTest, TheRequestWritesTheGridFilterAndNarrowsTheCameras)
{
    addRect(0, 0.0, 0.5, 0.0, 1.0);
    addRect(0, 0.25, 0.1, 0.5, 0.2);
    addRect(0, 1.5, -0.5, 2.0, 0.0); // outside the picture: held at its edges
    setI(SplitPath(0, "useCOG"), 1);
    setI(SplitPath(0, "Cameras"), 0x5);
    output.pictureInfo.flagBit0 = true;
    startSearch();
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"splitMode(0,6)", "send(0,5)", "selectSearchRect(0)"}));
    EXPECT_EQ(TreeValue(SplitPath(0, "Command")), 63);
    EXPECT_EQ(TreeValue(SplitPath(0, "CommandFlag")), 5);
    EXPECT_EQ(TreeValue(SplitPath(0, "Cameras")), 0x1);
    EXPECT_EQ(treeI64(SplitPath(0, "TrackMinTime")), localMs(11, 10, 0, 0));
    EXPECT_EQ(treeI64(SplitPath(0, "TrackMaxTime")), localMs(13, 10, 0, 1));
    // 61 rows with the header flag; cells 0..1 x 30..61, 28..56 x 6..12, 111..112 x 0..1.
    const std::vector<uint8_t> data = treeRaw(SplitPath(0, "MoxialData/FilterData"));
    ASSERT_EQ(data.size(), 3 * 16 + 12u);
    std::vector<int32_t> words(data.size() / 4);
    std::memcpy(words.data(), data.data(), data.size());
    EXPECT_EQ(words, (std::vector<int32_t>{0, 30, 1, 61, 28, 6, 56, 12, 111, 0, 112, 1, 0, 112, 61}));
    // The rectangles are written back on the grid.
    EXPECT_DOUBLE_EQ(treeDouble(SplitPath(0, "SearchFilterRect/00000000/rbx")), 1.0 / 112);
    EXPECT_DOUBLE_EQ(treeDouble(SplitPath(0, "SearchFilterRect/00000002/ltx")), 111.0 / 112);
    EXPECT_DOUBLE_EQ(treeDouble(SplitPath(0, "SearchFilterRect/00000002/rby")), 1.0 / 61);
    // Waiting: row, cursor, tool tip, busy for the main panel.
    ASSERT_EQ(page().List().count(), 1);
    EXPECT_EQ(page().List().item(0)->text(), "Bitte warten ...");
    EXPECT_EQ(page().cursor().shape(), Qt::WaitCursor);
    EXPECT_EQ(page().ListButton().toolTip(), QString::fromUtf8(Translate("Liste anfordern abbrechen (Esc)!")));
    EXPECT_TRUE(panel->IsSearchBusy(0));
    EXPECT_FALSE(panel->IsSearchBusy(1));
    EXPECT_EQ(page().ReferenceMs(), resultMs(10, 0, 5));
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(PicSearchTest, TheCameraQuestionDecidesWhetherTheSearchRuns)
{
    setI(SplitPath(0, "Cameras"), 0x2);
    // No search camera: the shown picture's camera (0) is searched.
    fake.searchCamera = -1;
    fake.shownCamera = 0;
    boxes.answer = ox::MsgAnswer::eNo;
    page().Refresh(0);
    click(page().ListButton());
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find("nicht im angegebenen Kamerafilter"), std::string::npos);
    // No: the stop went out, nothing else changed; the button stays on.
    EXPECT_EQ(TreeValue(SplitPath(0, "Cameras")), 0x2);
    EXPECT_EQ(TreeValue(SplitPath(0, "Command")), 0);
    EXPECT_FALSE(page().IsPending());
    EXPECT_TRUE(page().ListButton().GetCheck());
    EXPECT_TRUE(treeRaw(SplitPath(0, "MoxialData/FilterData")).empty());

    // Yes: the search runs on that camera alone.
    boxes.answer = ox::MsgAnswer::eYes;
    click(page().ListButton()); // off
    click(page().ListButton()); // on
    EXPECT_EQ(boxes.texts.size(), 2u);
    EXPECT_TRUE(page().IsPending());
    EXPECT_EQ(TreeValue(SplitPath(0, "Command")), 63);
    EXPECT_EQ(TreeValue(SplitPath(0, "Cameras")), 0x1);
    // Switched off, the filter the operator had comes back.
    click(page().ListButton());
    EXPECT_EQ(TreeValue(SplitPath(0, "Cameras")), 0x2);
}

TEST_F(PicSearchTest, ResultsArrivePartByPartAndTheShownPictureChoosesTheRow)
{
    const struct {
        int64_t shownMs; // since 1601
        int row;
    } cases[] = {{localMs(12, 10, 0, 5), 1}, {localMs(12, 10, 0, 4), 1}, {localMs(12, 9, 0, 0), 0},
                 {localMs(12, 11, 0, 0), 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        output.pictureTimeMs = c.shownMs;
        startSearch();
        arrive({resultPart({resultMs(10, 0, 0), resultMs(10, 0, 4)}, {{4, 3}})});
        EXPECT_TRUE(page().IsPending());
        EXPECT_EQ(page().PartsRead(), 1);
        ASSERT_EQ(page().List().count(), 2);
        EXPECT_EQ(page().List().item(1)->text(), "10:00:04.000 12.03.2024");
        EXPECT_EQ(page().Information().text(), "Ergebnis 000 / 003\nSplit 0\nweitere Ergebnisse");
        arrive({resultPart({resultMs(10, 0, 9)}, {{4, 0}, {3, 1}}, 2)});
        EXPECT_FALSE(page().IsPending());
        ASSERT_EQ(page().List().count(), 3);
        EXPECT_EQ(selectedRow(), c.row);
        // Command 20 for the chosen result.
        EXPECT_EQ(TreeValue(SplitPath(0, "Command")), 20);
        EXPECT_EQ(TreeValue(SplitPath(0, "CommandFlag")), 0);
        EXPECT_EQ(treeI64(SplitPath(0, "TrackInfo/TimePosition")),
                  page().Results().At(static_cast<size_t>(c.row)).timeMs);
        EXPECT_EQ(treeI64(SplitPath(0, "TrackInfo/TrackPosPhys")), 1000 + c.row);
        EXPECT_EQ(TreeValue(SplitPath(0, "TrackInfo/FrameOffset")), c.row);
        EXPECT_EQ(page().Information().text().toStdString(),
                  "Ergebnis 00" + std::to_string(c.row + 1) + " / 003\nSplit 0");
        // Finished: cameras back, button off, parts gone, list usable.
        EXPECT_EQ(TreeValue(SplitPath(0, "Cameras")), 0x1);
        EXPECT_FALSE(page().ListButton().GetCheck());
        EXPECT_EQ(childCount(SplitPath(0, "TrackInfo/ResultListArray")), 0);
        EXPECT_TRUE(page().List().isEnabled());
        EXPECT_NE(page().cursor().shape(), Qt::WaitCursor);
        EXPECT_FALSE(panel->IsSearchBusy(0));
        EXPECT_TRUE(boxes.texts.empty());
    }
}

TEST_F(PicSearchTest, PartsAnnouncedTogetherAreAllRead)
{
    startSearch();
    // Both parts stored before the page handles the first notice.
    withNode(SplitPath(0, "TrackInfo/ResultListArray"), [](CTreeNode*) {});
    storeParts(0, {resultPart({resultMs(10, 0, 0)}, {{4, 2}}), resultPart({resultMs(10, 0, 1)}, {{3, 1}}, 1)});
    ASSERT_TRUE(processUntil([&] { return !page().IsPending(); }));
    EXPECT_EQ(page().List().count(), 2);
    EXPECT_EQ(page().Results().Count(), 2u);
}

// Two parts announced one by one before the page reads either: the page
// reads the second on the first notice's behalf, and the surplus notice
// finds no part yet without ending the search.
TEST_F(PicSearchTest, ASurplusNoticeBeforeTheNextPartKeepsTheSearchRunning)
{
    startSearch();
    storeParts(0, {resultPart({resultMs(10, 0, 0)}, {{4, 2}})});
    storeParts(0, {resultPart({resultMs(10, 0, 1)}, {{4, 1}}, 1)});
    ASSERT_TRUE(processUntil([&] { return page().PartsRead() == 2 || !page().IsPending(); }));
    // Every notice posted so far is handled.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(page().IsPending());
    EXPECT_EQ(page().Results().Count(), 2u);
    storeParts(0, {resultPart({resultMs(10, 0, 2)}, {{3, 1}}, 2)});
    ASSERT_TRUE(processUntil([&] { return !page().IsPending(); }));
    EXPECT_EQ(page().List().count(), 3);
    EXPECT_EQ(page().Results().Count(), 3u);
}

TEST_F(PicSearchTest, StepButtonsMoveThroughTheResults)
{
    startSearch();
    arrive({resultPart({resultMs(10, 0, 0), resultMs(10, 0, 4), resultMs(10, 0, 9)}, {{3, 1}})});
    ASSERT_EQ(selectedRow(), 1);
    fake.calls.clear();
    click(page().NextButton());
    EXPECT_EQ(selectedRow(), 2);
    EXPECT_EQ(fake.calls, std::vector<std::string>{"send(0,5)"});
    EXPECT_EQ(TreeValue(SplitPath(0, "Command")), 20);
    EXPECT_EQ(treeI64(SplitPath(0, "TrackInfo/TrackPosPhys")), 1002);
    // Past the end nothing happens.
    fake.calls.clear();
    click(page().NextButton());
    EXPECT_EQ(selectedRow(), 2);
    EXPECT_TRUE(fake.calls.empty());
    click(page().PrevButton());
    click(page().PrevButton());
    EXPECT_EQ(selectedRow(), 0);
    EXPECT_EQ(treeI64(SplitPath(0, "TrackInfo/TrackPosPhys")), 1000);
    fake.calls.clear();
    click(page().PrevButton());
    EXPECT_TRUE(fake.calls.empty());
    // While a new search waits, the buttons do nothing.
    click(page().ListButton());
    ASSERT_TRUE(page().IsPending());
    fake.calls.clear();
    page().StepResult(1);
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(PicSearchTest, ASearchWithoutResultsShowsKeine)
{
    startSearch();
    setI(SplitPath(0, "View/PictureMode"), 0);
    arrive({resultPart({}, {{4, 0}, {3, 1}})});
    EXPECT_FALSE(page().IsPending());
    ASSERT_EQ(page().List().count(), 1);
    EXPECT_EQ(page().List().item(0)->text(), QString::fromUtf8(Translate("Keine")));
    EXPECT_EQ(selectedRow(), -1);
    EXPECT_EQ(TreeValue(SplitPath(0, "View/PictureMode")), 1);
    EXPECT_EQ(TreeValue(SplitPath(0, "Command")), 63);
    EXPECT_TRUE(page().Information().text().isEmpty());
    // The "Keine" row is no result to go to.
    page().List().setCurrentRow(0);
    page().GotoResult();
    EXPECT_EQ(TreeValue(SplitPath(0, "Command")), 63);
}

TEST_F(PicSearchTest, AFullListTellsOfMoreResultsAfterListingThem)
{
    startSearch();
    // 620 results found, 500 sent in five parts.
    std::vector<std::vector<uint8_t>> parts{resultPart({}, {{4, 620}})};
    for (int p = 0; p < 5; ++p) {
        std::vector<int64_t> times;
        for (int i = 0; i < 100; ++i)
            times.push_back(resultMs(9, 59, 0) + (p * 100 + i) * 1000);
        parts.push_back(p < 4 ? resultPart(times, {{4, 520 - 100 * p}}, p * 100)
                              : resultPart(times, {{4, 120}, {3, 1}}, p * 100));
    }
    arrive(parts);
    EXPECT_FALSE(page().IsPending());
    EXPECT_EQ(page().List().count(), 500);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find("mehr Ergebnisse vor"), std::string::npos);
    // 09:59:00 + 65 s is the last result not after 10:00:05.
    EXPECT_EQ(selectedRow(), 65);
    EXPECT_EQ(page().Information().text(), "Ergebnis 066 / 500\nSplit 0\nweitere Ergebnisse");
}

TEST_F(PicSearchTest, SwitchingOffWhileResultsArriveCancelsAndRestoresTheCameras)
{
    setI(SplitPath(0, "Cameras"), 0x3);
    startSearch();
    arrive({resultPart({resultMs(10, 0, 0)}, {{4, 5}})});
    ASSERT_TRUE(page().IsPending());
    EXPECT_EQ(TreeValue(SplitPath(0, "Cameras")), 0x1);
    // The current split changes meanwhile: the cancel goes to the bound split.
    fake.current = 1;
    click(page().ListButton());
    EXPECT_FALSE(page().IsPending());
    EXPECT_EQ(TreeValue(SplitPath(0, "Command")), 61);
    EXPECT_EQ(TreeValue(SplitPath(0, "CommandFlag")), 11);
    EXPECT_EQ(TreeValue(SplitPath(0, "Cameras")), 0x3);
    EXPECT_EQ(TreeValue(SplitPath(1, "Command")), 0);
    EXPECT_EQ(childCount(SplitPath(0, "TrackInfo/ResultListArray")), 0);
    ASSERT_EQ(page().List().count(), 1);
    EXPECT_EQ(page().List().item(0)->text(), QString::fromUtf8(Translate("Abgebrochen ...")));
    EXPECT_EQ(page().ListButton().toolTip(), QString::fromUtf8(Translate("Liste anfordern")));
    // A part that comes after the cancel is not read; the cancelled row is no target.
    storeParts(0, {resultPart({resultMs(10, 0, 0)}, {{3, 1}})});
    QCoreApplication::processEvents();
    EXPECT_EQ(page().List().count(), 1);
    page().List().setCurrentRow(0);
    page().GotoResult();
    EXPECT_EQ(TreeValue(SplitPath(0, "Command")), 61);
}

// Split 1 becomes current and the page is refreshed for it while split 0's
// results are still coming: the remaining parts are read from split 0, the
// finished search gives split 0 its cameras back and leaves split 1 alone.
TEST_F(PicSearchTest, ResultsAndTheCameraRestoreGoToTheSplitOfTheRequest)
{
    setI(SplitPath(0, "Cameras"), 0x3);
    setI(SplitPath(1, "Cameras"), 0x6);
    startSearch();
    arrive({resultPart({resultMs(10, 0, 0)}, {{4, 2}})});
    ASSERT_TRUE(page().IsPending());
    EXPECT_EQ(TreeValue(SplitPath(0, "Cameras")), 0x1);
    fake.current = 1;
    page().Refresh(0);
    EXPECT_EQ(page().BoundSplit(), 1);
    EXPECT_TRUE(page().IsPending());
    arrive({resultPart({resultMs(10, 0, 4)}, {{4, 0}, {3, 1}}, 1)});
    EXPECT_FALSE(page().IsPending());
    EXPECT_EQ(page().Results().Count(), 2u);
    EXPECT_EQ(TreeValue(SplitPath(0, "Cameras")), 0x3) << "split 0 has its cameras back";
    EXPECT_EQ(TreeValue(SplitPath(1, "Cameras")), 0x6) << "split 1 is untouched";
    EXPECT_EQ(childCount(SplitPath(0, "TrackInfo/ResultListArray")), 0);
}

TEST_F(PicSearchTest, APartWithoutAReadableItemEndsTheSearch)
{
    setI(SplitPath(0, "Cameras"), 0x3);
    startSearch();
    CParamListWriter middle;
    ASSERT_TRUE(middle.addU32(2143, 3)); // too short for kind and value
    arrive({part(middle)});
    EXPECT_FALSE(page().IsPending());
    EXPECT_EQ(page().PartsRead(), 0);
    EXPECT_EQ(childCount(SplitPath(0, "TrackInfo/ResultListArray")), 0);
    EXPECT_EQ(TreeValue(SplitPath(0, "Cameras")), 0x3);
    EXPECT_FALSE(page().ListButton().GetCheck());
    // The observer is gone: a new part announces nothing.
    storeParts(0, {resultPart({resultMs(10, 0, 0)}, {{3, 1}})});
    QCoreApplication::processEvents();
    EXPECT_EQ(page().Results().Count(), 0u);
}

TEST_F(PicSearchTest, ResetSplitMarkCancelsOnlyForTheResultsSplit)
{
    startSearch();
    panel->ResetSplitMarks(1);
    EXPECT_TRUE(page().IsPending());
    EXPECT_EQ(output.searchRectangles, 0);
    panel->ResetSplitMarks(0);
    EXPECT_FALSE(page().IsPending());
    EXPECT_EQ(TreeValue(SplitPath(0, "Command")), 61);
}

TEST_F(PicSearchTest, UpdateTextsKeepsTheStepButtonsMeaning)
{
    ASSERT_TRUE(CTranslationTable::instance().load("English", nullptr));
    panel->Retranslate();
    EXPECT_EQ(page().PrevButton().toolTip(), QString::fromUtf8(Translate("vorangegangenes Ergebnis")));
    EXPECT_EQ(page().NextButton().toolTip(), QString::fromUtf8(Translate("naechstes Ergebnis")));
    EXPECT_NE(page().PrevButton().toolTip(), QString::fromUtf8(Translate("vorangegangenes Bild")));
    EXPECT_NE(page().NextButton().toolTip(), QString::fromUtf8(Translate("Naechstes Bild")));
    EXPECT_EQ(page().ListButton().toolTip(), QString::fromUtf8(Translate("Suche starten")));
    ASSERT_TRUE(CTranslationTable::instance().load("Deutsch", nullptr));
    panel->Retranslate();
}

} // namespace

}  // namespace ox_p03_tab_panel_pic_search_test
