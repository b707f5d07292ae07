// The application's split pictures come from the decompression thread: the
// split windows show them, the services reach them, and none is left to a
// window once the thread stops.
#include <gtest/gtest.h>

#include <QTest>

#include "AppFixture.h"
#include "app/frame/MainFrame.h"
#include "app/OxlenApp.h"
#include "app/splits/SplitContainer.h"
#include "app/splits/SplitWnd.h"
#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"
#include "core/services/WindowPoster.h"
#include "lib_communication/split/element/ComElement.h"
#include "lib_communication/split/CommunicationThread.h"
#include "lib_communication/split/element/ComElementArray.h"
#include "media/NetLiveSource.h"
#include "platform/outside/cardlib/CardLib.h"
#include "SplitTreeSupport.h"
#include "support/TestSupport.h"
#include "talnor/Talnor.h"
#include "render/codec/Codec.h"
#include "render/DecompressionThread.h"
#include "render/stream/INetLiveSource.h"
#include "render/stream/SplitPicture.h"

namespace app_pictures_test {

using namespace ox;

using AppPictures = oxtest::AppFixture;

namespace {
// The waits below end when their event has happened; the limit only keeps a
// lost event from hanging the run, and is wide enough for a loaded machine.
constexpr int kEventLimitMs = 60000;
} // namespace

TEST_F(AppPictures, SplitPicturesOfTheDecompressionThread)
{
    ASSERT_TRUE(start());
    for (int i : {0, 31, 32}) {
        CSplitPicture* p = GetSplitPicture(i);
        ASSERT_NE(p, nullptr) << i;
        EXPECT_EQ(p, app.picture(i));
        EXPECT_EQ(p->split(), i);
        if (i < 32) {
            EXPECT_EQ(app.splitContainer().GetSplit(i)->picture(), p);
        }
    }
    EXPECT_EQ(app.picture(32)->width(), 768);
    EXPECT_EQ(GetSplitPicture(33), nullptr);
    ASSERT_NE(GetNetStreamBackEnd(), nullptr);
    EXPECT_NE(GetNetStreamBackEnd()->sessionAt(0), nullptr);
    EXPECT_EQ(app.ExitInstance(), 0);
    EXPECT_EQ(GetSplitPicture(0), nullptr);
    EXPECT_EQ(app.splitContainer().GetSplit(0)->picture(), nullptr);
}

namespace {

struct BoardsCase {
    const char* devices; // OxlenDevices.ini, or null for none
    int64_t decodeChannels;
    int boards;
};

} // namespace

// The program's network live source gives each split its session and lists
// the decoder cards of OxlenDevices.ini under Runtime/General/DecoderBoards.
class AppLiveSource : public oxtest::AppFixture {
protected:
    void check(const BoardsCase& c);
};

void AppLiveSource::check(const BoardsCase& c)
{
    SCOPED_TRACE(c.devices ? c.devices : "no devices file");
    if (c.devices)
        oxtest::writeFile((home.path() / "OxlenDevices.ini").string(), c.devices);
    CardLib_Reset();
    ASSERT_TRUE(start());
    auto* source = dynamic_cast<CNetLiveSource*>(GetNetStreamBackEnd());
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(source->started());
    for (int split : {0, 31}) {
        CNetStreamSession* session = source->session(split);
        ASSERT_NE(session, nullptr) << split;
        EXPECT_EQ(GetNetStreamBackEnd()->sessionAt(split), session);
        EXPECT_FALSE(session->active());
        // The split's communication element streams from it.
        ASSERT_NE(app.communication(), nullptr);
        CComElement* element = app.communication()->elements().at(split);
        ASSERT_NE(element, nullptr) << split;
        EXPECT_EQ(element->mediaSource(), static_cast<ISplitMediaSource*>(session)) << split;
    }
    {
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        CTreeNode* boards = findNodeByPath(CDataTree::instance().root(), "Runtime/General/DecoderBoards");
        ASSERT_NE(boards, nullptr);
        EXPECT_EQ(findNodeByPath(boards, "TotalDecodeChannels")->getInt(), c.decodeChannels);
        EXPECT_EQ(findNodeByPath(boards, "BoardDetails")->childCount(), c.boards);
    }
    // Talnor's notification reaches the source through the main frame:
    // code 4 raises every session's throttle budget.
    ASSERT_NE(app.mainFrame(), nullptr);
    postToWindow(app.mainFrame()->handle(), kMsgRemoteMessage, TALNOR_NOTIFY_INPUT_FULL, 0);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return source->session(31)->throttleBudget() == CNetStreamSession::kThrottleStep; }, kEventLimitMs));
    EXPECT_EQ(app.ExitInstance(), 0);
    CardLib_Reset();
}

TEST_F(AppLiveSource, WithoutDecoderCards)
{
    check({nullptr, 0, 0});
}

TEST_F(AppLiveSource, WithOneStandInCard)
{
    check({"[Boards]\nDecoderCard1=4\n", 4, 1});
}

// A split's display settings in the tree reach the live source through the
// decompression thread: its codec part, which is the split picture's live
// codec entry, and the split's session's frame output.
TEST_F(AppLiveSource, DisplaySettingsReachTheSplitsSession)
{
    ASSERT_TRUE(start());
    auto* source = dynamic_cast<CNetLiveSource*>(GetNetStreamBackEnd());
    ASSERT_NE(source, nullptr);
    ASSERT_NE(GetSplitPicture(3), nullptr);
    EXPECT_EQ(GetSplitPicture(3)->codec(kFrameLive), source->codecPart());
    CNetStreamSession* session = source->session(3);
    ASSERT_NE(session, nullptr);
    // The thread watches the splits' settings once it runs.
    ASSERT_NE(app.decompression(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.decompression()->IsAlive(); }, kEventLimitMs));
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        auto at = [&](const char* rest) {
            return findNodeByPath(tree.root(), oxtest::SplitPath(3, rest).c_str());
        };
        at("View/DisplaySettings/Brightness")->setInt(200);
        at("View/DisplaySettings/Contrast")->setInt(100);
        at("View/DisplaySettings/Color")->setInt(150);
        at("View/DisplaySettings/PostProcessingFlags")->setInt(2);
        at("View/DisplaySettings/StrengthAdjust")->setDouble(0.5);
        at("View/DisplaySettings")->notifyChanged();
        tree.flushChanges();
    }
    const double brightness = CCodec::brightnessFactor(200);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return session->outputParams().brightness == brightness; }, kEventLimitMs));
    const NetOutputParams o = session->outputParams();
    EXPECT_DOUBLE_EQ(o.contrast, CCodec::contrastFactor(100));
    EXPECT_DOUBLE_EQ(o.saturation, CCodec::contrastFactor(150));
    EXPECT_TRUE(o.adjust);
    EXPECT_EQ(o.postProcessing, 2);
    EXPECT_DOUBLE_EQ(o.sharpness, 0.5);
    EXPECT_DOUBLE_EQ(source->codecPart()->brightness(), brightness);
    EXPECT_EQ(source->session(2)->outputParams().brightness, 0.0) << "other splits keep theirs";
    EXPECT_EQ(app.ExitInstance(), 0);
}

}  // namespace app_pictures_test
