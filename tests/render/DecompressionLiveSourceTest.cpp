// The network live source inside the decompression thread: a split's track
// and connection names reach its live session, its display settings and the
// info-text font reach the source.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"
#include "platform/kernel/Mutex.h"
#include "render/DecompressionThread.h"
#include "render/stream/INetLiveSource.h"
#include "render/stream/SplitPicture.h"
#include "tests/app/SplitTreeSupport.h"

namespace decompression_live_source_test {

using namespace ox;

namespace {

// Everything the thread tells the source, recorded under one mutex (the
// decompression thread calls, the test reads).
struct Calls {
    std::mutex lock;
    std::map<int, std::string> trackNames, connectionNames;
    std::map<int, std::tuple<int, int, int, uint32_t, double>> displays;
    std::vector<std::string> fonts;
};

// Each session writes under its own split number into the Calls shared with the source. It holds
// only a reference and an int, so the vector can move it while growing, but the Calls must outlive
// it.
class RecordingSession : public INetLiveSession {
public:
    RecordingSession(Calls& calls, int split) : m_calls(calls), m_split(split) {}
    // Reports no activity and delivers no picture, which leaves the name setters as the only thing
    // recorded here.
    bool active() const override { return false; }
    bool copyPicture(CSplitPicture&, bool) override { return false; }
    void setTrackName(const std::string& text) override
    {
        std::lock_guard<std::mutex> hold(m_calls.lock);
        m_calls.trackNames[m_split] = text;
    }
    void setConnectionName(const std::string& text) override
    {
        std::lock_guard<std::mutex> hold(m_calls.lock);
        m_calls.connectionNames[m_split] = text;
    }

private:
    Calls& m_calls;
    int m_split;
};

class RecordingSource : public INetLiveSource {
public:
    // One session per split of the fixture's init(3), with the vector index equal to the split
    // number. The vector is not resized afterwards, so the pointers sessionAt gives out stay valid
    // as long as the source.
    RecordingSource()
    {
        for (int s = 0; s < 3; ++s)
            m_sessions.emplace_back(calls, s);
    }
    bool start(const std::vector<SplitFont>&, const std::vector<SplitBitmap>&) override { return true; }
    void openSession(CSplitPicture&) override {}
    INetLiveSession* sessionAt(int split) override
    {
        // With three sessions, splits 0 to 2 get a pointer; -1 and 3 get null.
        return split >= 0 && split < static_cast<int>(m_sessions.size()) ? &m_sessions[static_cast<size_t>(split)]
                                                                         : nullptr;
    }
    void applyDisplaySettings(int split, int brightness, int contrast, int colour, uint32_t postFlags,
                              double strength) override
    {
        std::lock_guard<std::mutex> hold(calls.lock);
        // A later call for the same split overwrites the earlier one, so the map holds the latest
        // settings.
        calls.displays[split] = {brightness, contrast, colour, postFlags, strength};
    }
    void selectFont(const std::string& name) override
    {
        std::lock_guard<std::mutex> hold(calls.lock);
        calls.fonts.push_back(name);
    }
    CCodec* codecPart() override { return nullptr; }
    void release() override {}

    Calls calls;

private:
    std::vector<RecordingSession> m_sessions;
};

// Callers hold the tree's lock and use the result unchecked, so the path must exist in the loaded
// tree.
CTreeNode* node(const std::string& path)
{
    return findNodeByPath(CDataTree::instance().root(), path.c_str());
}

// Polls until the recorded calls hold (the thread applies changes within a pass).
bool waitFor(Calls& calls, const std::function<bool(Calls&)>& done)
{
    // 2500 tries with 2 ms between them give the thread at least 5 seconds before the wait fails.
    for (int i = 0; i < 2500; ++i) {
        {
            // Held only while the predicate runs and released before the sleep, so the thread can
            // record in between. The predicate must not take this mutex again.
            std::lock_guard<std::mutex> hold(calls.lock);
            if (done(calls))
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

class LiveSourceInDecompression : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(oxtest::LoadTreeWithSplitFolders());
        // Set before init and Start, so no pass of the thread runs without the source.
        thread.pictures().setLiveSource(&source);
        ASSERT_TRUE(thread.init(3));
        ASSERT_TRUE(thread.Start("Decompression"));
        // Alive once its watchers are attached.
        Calls none;
        // The empty Calls only serves to reuse the polling loop; the predicate looks at the thread
        // alone.
        ASSERT_TRUE(waitFor(none, [&](Calls&) { return thread.IsAlive(); }));
    }
    void TearDown() override { thread.Stop(10000); }

    // Declared before the thread and therefore destroyed after it, since the thread is given a
    // pointer to it.
    RecordingSource source;
    CDecompressionThread thread{CDataTree::instance()};
};

} // namespace

TEST_F(LiveSourceInDecompression, NamesReachTheSplitsSession)
{
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        // Notified even when an earlier test left the same texts.
        node(oxtest::SplitPath(1, "View/TrackName"))->setText("Track 7");
        node(oxtest::SplitPath(1, "View/TrackName"))->notifyChanged();
        node(oxtest::SplitPath(2, "Connection/Name"))->setText("Gate");
        node(oxtest::SplitPath(2, "Connection/Name"))->notifyChanged();
        tree.flushChanges();
    }
    // The two names arrive in separate calls, so both are awaited. Using count does not insert an
    // entry, as operator[] would.
    ASSERT_TRUE(waitFor(source.calls, [](Calls& c) { return c.trackNames.count(1) && c.connectionNames.count(2); }));
    std::lock_guard<std::mutex> hold(source.calls.lock);
    EXPECT_EQ(source.calls.trackNames[1], "Track 7");
    EXPECT_EQ(source.calls.connectionNames[2], "Gate");
    // Split 2 was given only a connection name, which must not turn up as a track name.
    EXPECT_EQ(source.calls.trackNames.count(2), 0u);
}

TEST_F(LiveSourceInDecompression, DisplaySettingsReachTheSourceForTheSplit)
{
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        node(oxtest::SplitPath(2, "View/DisplaySettings/Brightness"))->setInt(90);
        node(oxtest::SplitPath(2, "View/DisplaySettings/Contrast"))->setInt(140);
        node(oxtest::SplitPath(2, "View/DisplaySettings/Color"))->setInt(70);
        node(oxtest::SplitPath(2, "View/DisplaySettings/PostProcessingFlags"))->setInt(8);
        node(oxtest::SplitPath(2, "View/DisplaySettings/StrengthAdjust"))->setDouble(0.25);
        // The five values are set without a notification of their own; this one on their folder
        // announces them together.
        node(oxtest::SplitPath(2, "View/DisplaySettings"))->notifyChanged();
        tree.flushChanges();
    }
    ASSERT_TRUE(waitFor(source.calls, [](Calls& c) { return c.displays.count(2) != 0; }));
    std::lock_guard<std::mutex> hold(source.calls.lock);
    // 0.25 is exact in binary, so comparing the doubles for equality is sound.
    EXPECT_EQ(source.calls.displays[2], std::make_tuple(90, 140, 70, 8u, 0.25));
}

TEST_F(LiveSourceInDecompression, TheFirstDefinitionsFontReachesTheSource)
{
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* definitions = node("Programm/Configuration/Misc/DataView/Definitions");
        findNodeByPath(definitions->childAt(0), "FontRessource")->setText("ARIAL6");
        // The notification has to come from Definitions itself; a change to a value below it does
        // not make the thread apply the fonts.
        definitions->notifyChanged();
        tree.flushChanges();
    }
    // Fonts are kept in call order, so checking the last one lets an earlier selection pass
    // without ending the wait.
    ASSERT_TRUE(waitFor(source.calls, [](Calls& c) { return !c.fonts.empty() && c.fonts.back() == "ARIAL6"; }));
}

}  // namespace decompression_live_source_test
