// The MPEG codec inside the decompression thread: its thread starts with
// the split pictures, "MPEGSCOM" frames stored in a split folder attach the
// split's stream decoder, and the split's sync group, delay, field mode,
// info display and font reach it; the load level lands in the tree.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "StreamFeeder.h"
#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"
#include "platform/kernel/Mutex.h"
#include "render/stream/CodecMPEG.h"
#include "render/DecompressionThread.h"
#include "render/stream/StreamDecoder.h"
#include "tests/app/SplitTreeSupport.h"

namespace codec_mpeg_decompression_test {

using namespace ox;

namespace {

// Callers hold the tree's lock for as long as they use the node.
CTreeNode* node(const std::string& path)
{
    return findNodeByPath(CDataTree::instance().root(), path.c_str());
}

// Polls every 2 ms, so the default allows 1500 sleeps, plus one last check after the final sleep.
// The condition runs on the test's own thread and may do work itself, such as giving a decoder its
// turn.
bool waitFor(const std::function<bool()>& done, int ms = 3000)
{
    for (int i = 0; i < ms / 2; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

int32_t treeInt(const std::string& path)
{
    // The lock is held for a single read only. Between two polls of waitFor the tree is free, so
    // the decompression thread can write the awaited value.
    oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
    return node(path)->getInt();
}

class MpegInDecompression : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order matters: the tree is filled before the thread starts on it, the clock is set
        // before init, and the codec is fetched only after init. The final wait keeps a test from
        // changing values before the thread is alive.
        ASSERT_TRUE(oxtest::LoadTreeWithSplitFolders());
        thread.pictures().setMpegClock(&clock);
        ASSERT_TRUE(thread.init(4));
        mpeg = thread.pictures().mpeg();
        ASSERT_NE(mpeg, nullptr);
        ASSERT_TRUE(thread.Start("Decompression"));
        ASSERT_TRUE(waitFor([&] { return thread.IsAlive(); }));
    }
    // Also runs when SetUp failed halfway, and stops the thread before the members it uses are
    // destroyed.
    void TearDown() override { thread.Stop(10000); }

    // Several values of a split folder under one lock and one delivery.
    void setAll(int split, const std::vector<std::pair<const char*, int32_t>>& values)
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        for (const auto& [key, value] : values)
            node(oxtest::SplitPath(split, key))->setIntNotify(value);
        tree.flushChanges();
    }
    // Stops the MPEG thread so that the test may give the turns itself.
    void takeOverTurns() { ASSERT_TRUE(mpeg->Stop(CCodecMPEG::kStopTimeoutMs)); }

    // Declared before the thread, so it is destroyed after it; the codec keeps being given this
    // clock by address.
    streamfeed::FakeMpegClock clock;
    CDecompressionThread thread{CDataTree::instance()};
    CCodecMPEG* mpeg = nullptr;
};

TEST_F(MpegInDecompression, StartsTheMpegThreadAndGivesEachDecoderTheFonts)
{
    EXPECT_TRUE(mpeg->IsRunning());
    EXPECT_EQ(mpeg->decoderCount(), 4);
    EXPECT_EQ(thread.getSplitPicture(0)->border, 1);
    // The decoders are read directly from here on, so the MPEG thread must no longer be working on
    // them.
    takeOverTurns();
    for (int s = 0; s < 4; ++s)
        EXPECT_NE(mpeg->decoder(s)->selectedFont(), nullptr) << s;
    // Compares addresses: the split refers to the shared codec, not to one of its own.
    EXPECT_EQ(thread.getSplitPicture(2)->codec(kFrameMpeg), mpeg);
}

TEST_F(MpegInDecompression, AStoredAttachFrameAttachesTheSplitsDecoderAndLoadBecomes1)
{
    streamfeed::Feeder feeder(1);
    const auto frame = feeder.attachFrame(StreamDecoder::kAttach);
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        // The frame is stored without a notification and the mode after it with one. Both happen
        // under one lock, so the thread cannot see the new mode with the old picture.
        node(oxtest::SplitPath(1, "View/Picture"))->setRaw(frame.data(), static_cast<int32_t>(frame.size()));
        node(oxtest::SplitPath(1, "View/PictureMode"))->setIntNotify(9);
        tree.flushChanges();
    }
    ASSERT_TRUE(waitFor([&] { return mpeg->decoder(1)->attached(); }));
    EXPECT_FALSE(mpeg->decoder(0)->attached());
    {
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        // The stored frame has been taken out of the tree by the time the decoder is attached.
        EXPECT_EQ(node(oxtest::SplitPath(1, "View/Picture"))->valueLength(), 0);
    }
    // One attached decoder, none playing: load level 1, written once.
    EXPECT_TRUE(waitFor([&] { return treeInt("Runtime/General/MPEG/Load") == 1; }));
}

TEST_F(MpegInDecompression, SplitValuesReachTheStreamDecoder)
{
    // The two splits get different sync groups and modes, so values that land in the wrong split
    // show up.
    setAll(2, {{"Delay", 2}, {"View/DeinterlaceMode", 2}, {"View/DecomSyncDelay", 30}, {"View/DecomSyncID", 9}});
    setAll(3, {{"View/DeinterlaceMode", 5}, {"View/DecomSyncID", 4}});
    // The sync groups serve as the sign that the values have arrived; only then is the MPEG thread
    // stopped and each decoder given one turn by hand.
    ASSERT_TRUE(waitFor([&] { return mpeg->decoder(2)->syncGroup() == 9 && mpeg->decoder(3)->syncGroup() == 4; }));
    takeOverTurns();
    StreamDecoder& d2 = *mpeg->decoder(2);
    StreamDecoder& d3 = *mpeg->decoder(3);
    d2.tick();
    d3.tick();
    EXPECT_EQ(d2.speed(), 2);
    EXPECT_EQ(d2.gopDecoder().host().deinterlaceMode, 2);
    // Mode 5 is the wavelet's value 1 and no field mode.
    EXPECT_EQ(d3.gopDecoder().host().deinterlaceMode, 0);
    // takeOverTurns stopped the MPEG thread only. The decompression thread still runs, so its
    // split picture is read under its lock.
    thread.Lock();
    EXPECT_EQ(thread.getSplitPicture(3)->waveletDeinterlace, 1);
    thread.Unlock();
}

TEST_F(MpegInDecompression, ConnectionNameAndAddressReachTheStreamDecoder)
{
    takeOverTurns();
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        // The address is set silently and only the name is notified, so the address must be in
        // place first; the test expects both to arrive.
        node(oxtest::SplitPath(2, "Connection/IP"))->setText("127.0.0.9");
        node(oxtest::SplitPath(2, "Connection/Name"))->setText("Gate");
        node(oxtest::SplitPath(2, "Connection/Name"))->notifyChanged();
        tree.flushChanges();
    }
    StreamDecoder& d = *mpeg->decoder(2);
    // The MPEG thread is stopped, so each poll gives the decoder the turn in which it can pick up
    // the new text.
    ASSERT_TRUE(waitFor([&] {
        d.tick();
        return d.infoText(1) == "Gate";
    }));
    EXPECT_EQ(d.infoText(2), "127.0.0.9");
    // The neighbouring split must not have received the address.
    EXPECT_EQ(mpeg->decoder(1)->infoText(2), "");
}

TEST_F(MpegInDecompression, InfoDisplayAndDefinitionFontReachEveryDecoder)
{
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        node("Programm/Configuration/Misc/PictureInfoDisplay")->setIntNotify(2);
        CTreeNode* definitions = node("Programm/Configuration/Misc/DataView/Definitions");
        // The font name is set in the first definition, but the notification goes out on the
        // parent node.
        findNodeByPath(definitions->childAt(0), "FontRessource")->setText("arial5");
        definitions->notifyChanged();
        tree.flushChanges();
    }
    // Waits until the value has been passed down to the last split before the MPEG thread is
    // stopped.
    ASSERT_TRUE(waitFor([&] { return treeInt(oxtest::SplitPath(3, "View/InfoDisplay")) == 2; }));
    takeOverTurns();
    for (int s = 0; s < 4; ++s) {
        StreamDecoder& d = *mpeg->decoder(s);
        d.tick();
        EXPECT_EQ(d.infoDisplay(), 2) << s;
        // The name is compared ignoring case.
        ASSERT_EQ(d.fonts().front().name, "ARIAL5");
        EXPECT_EQ(d.selectedFont(), d.fonts().front().font) << s;
    }
}

TEST_F(MpegInDecompression, ShutDownPostsStopAndCloseToEveryQueue)
{
    takeOverTurns();
    std::vector<std::unique_ptr<streamfeed::Feeder>> feeders;
    for (int s = 0; s < 4; ++s) {
        // The feeders stay in the vector until the end, because their queues are read after the
        // stops were posted.
        feeders.push_back(std::make_unique<streamfeed::Feeder>(s));
        const auto frame = feeders.back()->attachFrame(StreamDecoder::kAttach);
        mpeg->decoder(s)->attachStream(frame.data(), frame.size());
    }
    thread.postStreamStops();
    for (auto& f : feeders) {
        const auto queued = f->queue->take();
        // Must be fatal, as the next lines index both entries. The halt has to come before the
        // close.
        ASSERT_EQ(queued.size(), 2u);
        EXPECT_EQ(queued[0].code, CDecoderCommand::kHalt);
        EXPECT_EQ(queued[1].code, CDecoderCommand::kClose);
    }
}

TEST_F(MpegInDecompression, DualHeadValuesAreCopiedForTheDecoders)
{
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        node("Programm/Configuration/Misc/DualHead/Activ")->setIntNotify(1);
        node("Programm/Configuration/Misc/DualHead/SplitTyp")->setIntNotify(12);
        tree.flushChanges();
    }
    // Any change makes a pass read them.
    setAll(0, {{"View/DecomSyncID", 3}});
    // The sync group marks that a pass has run. The second round below uses 4 instead of 3, since
    // waiting for an unchanged value would succeed at once, before the new split type was read.
    ASSERT_TRUE(waitFor([&] { return mpeg->decoder(0)->syncGroup() == 3; }));
    EXPECT_TRUE(IsDualHeadActive());
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        // Activ stays 1, so the split type alone makes the difference: 12 counts as dual head, 11
        // does not.
        node("Programm/Configuration/Misc/DualHead/SplitTyp")->setIntNotify(11);
        tree.flushChanges();
    }
    setAll(0, {{"View/DecomSyncID", 4}});
    ASSERT_TRUE(waitFor([&] { return mpeg->decoder(0)->syncGroup() == 4; }));
    EXPECT_FALSE(IsDualHeadActive());
    // These values belong to no object of the fixture, so they are reset here to keep them from
    // reaching later tests in the same process.
    SetDualHeadValues(0, 0);
}

} // namespace

}  // namespace codec_mpeg_decompression_test
