// The decompression thread over the settings tree: a feeder stores picture
// records in split folders as the split communication does, and the thread
// hands them to the split pictures.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "WaveletRecords.h"
#include "WaveletTestEngine.h"
#include "core/data/ByteStream.h"
#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"
#include "platform/kernel/Mutex.h"
#include "render/codec/CodecWavelet.h"
#include "codecs/jpeg/JpegFile.h"
#include "render/codec/DecoderBoards.h"
#include "render/DecompressionThread.h"
#include "render/codec/InfoOverlay.h"
#include "render/picture/PictureAdjustment.h"
#include "render/codec/WaveletEngineAdapter.h"
#include "tests/app/SplitTreeSupport.h"
#include "tests/support/TestSupport.h"

namespace decompression_thread_test {

using namespace ox;

namespace {

CTreeNode* node(const std::string& path)
{
    return findNodeByPath(CDataTree::instance().root(), path.c_str());
}

// A wavelet picture record (fixed header, length, data).
std::vector<uint8_t> waveletRecord(size_t dataBytes = 100)
{
    std::vector<uint8_t> r(516 + dataBytes, 7);
    std::memset(r.data(), 0, 516);
    r[38] = 119;
    const uint32_t n = static_cast<uint32_t>(dataBytes);
    std::memcpy(&r[512], &n, 4);
    return r;
}

// Stores a frame and its picture mode with a notification, as the feeder.
void store(int split, int mode, const std::vector<uint8_t>& frame, const char* key = "View/Picture")
{
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    node(oxtest::SplitPath(split, key))->setRaw(frame.data(), static_cast<int32_t>(frame.size()));
    node(oxtest::SplitPath(split, "View/PictureMode"))->setIntNotify(mode);
    tree.flushChanges();
}

void setNotify(const std::string& path, int32_t value)
{
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    node(path)->setIntNotify(value);
    tree.flushChanges();
}

bool waitFor(const std::function<bool()>& done, int ms = 10000)
{
    for (int i = 0; i < ms / 5; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// The thread marks itself alive as each pass begins; the test clears the
// mark to see passes go by.
class PassThread : public CDecompressionThread {
public:
    using CDecompressionThread::CDecompressionThread;
    // Waits until two passes have begun since the call: the first may have
    // been under way already, the second began after a whole pass that saw
    // everything stored before the call.
    bool waitPasses()
    {
        for (int i = 0; i < 2; ++i) {
            SetAlive(false);
            if (!waitFor([&] { return IsAlive(); }))
                return false;
        }
        return true;
    }
};

struct Running {
    Running(int splits = 4)
    {
        EXPECT_TRUE(oxtest::LoadTreeWithSplitFolders());
        EXPECT_TRUE(thread.init(splits));
        script.fill(3);
        // Engines are made on the thread; the test counts them.
        thread.pictures().wavelet()->setEngineFactory(
            [this, fake = wavelettest::factoryFor(script)](int choice, int fullHeight) {
                ++engines;
                return fake(choice, fullHeight);
            });
        EXPECT_TRUE(thread.Start("Decompression"));
        EXPECT_TRUE(waitFor([&] { return thread.IsAlive(); }));
    }
    ~Running() { thread.Stop(10000); }
    wavelettest::Script script;
    std::atomic<int> engines{0};
    PassThread thread{CDataTree::instance()};
};

} // namespace

TEST(DecompressionThread, InitLimitsAndDefinitions)
{
    ASSERT_TRUE(oxtest::LoadTreeWithSplitFolders());
    const std::string definitions = "Programm/Configuration/Misc/DataView/Definitions";
    {
        CDecompressionThread t(CDataTree::instance());
        EXPECT_FALSE(t.init(129));
        EXPECT_EQ(t.pictures().count(), 0);
        EXPECT_EQ(node(definitions)->childCount(), 0);
    }
    {
        CDecompressionThread t(CDataTree::instance());
        ASSERT_TRUE(t.init(33));
        EXPECT_EQ(t.pictures().count(), 33);
        EXPECT_NE(t.getSplitPicture(32), nullptr);
        EXPECT_EQ(t.getSplitPicture(33), nullptr);
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        ASSERT_EQ(node(definitions)->childCount(), 6);
        for (int i = 0; i < 6; ++i)
            EXPECT_STREQ(findNodeByPath(node(definitions)->childAt(i), "FontRessource")->getText(), "ARIAL10");
    }
    {
        // Existing definitions stay as they are.
        {
            oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
            node(definitions)->removeAllChildren();
            CDataTree::instance().createNumberedChild(node(definitions), 0);
        }
        CDecompressionThread t(CDataTree::instance());
        ASSERT_TRUE(t.init(2));
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        EXPECT_EQ(node(definitions)->childCount(), 1);
    }
}

TEST(DecompressionThread, FramesReachTheSplitPictures)
{
    Running r;
    struct Sink : IPictureSink {
        void newPicture() override { ++pictures; }
        std::atomic<int> pictures{0};
    } sink;
    CSplitPicture* p = r.thread.getSplitPicture(1);
    ASSERT_NE(p, nullptr);
    p->lock(false);
    p->setEventSink(&sink, false);
    p->unlock(false);
    store(1, 2, waveletRecord());
    ASSERT_TRUE(waitFor([&] { return r.engines >= 1; }));
    EXPECT_TRUE(waitFor([&] { return sink.pictures >= 1; }));

    // Modes 0 and 11 hand nothing over.
    const int made = r.engines;
    store(2, 0, waveletRecord());
    store(2, 11, waveletRecord());
    ASSERT_TRUE(r.thread.waitPasses());
    EXPECT_EQ(r.engines, made);

    // An "MPEGSCOM" frame of mode 9 is handed over, and Picture is emptied.
    std::vector<uint8_t> mpeg(64, 0);
    std::memcpy(mpeg.data(), "MPEGSCOM", 8);
    store(3, 9, mpeg);
    EXPECT_TRUE(waitFor([&] {
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        return node(oxtest::SplitPath(3, "View/Picture"))->valueLength() == 0;
    }));

    // A status page that replaced the mode before the thread looked still
    // leaves the attach frame to be taken.
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        node(oxtest::SplitPath(2, "View/Picture"))->setRaw(mpeg.data(), static_cast<int32_t>(mpeg.size()));
        node(oxtest::SplitPath(2, "View/PictureMode"))->setIntNotify(1);
        const std::string page = "Keine Verbindung";
        node(oxtest::SplitPath(2, "View/ErrorInformation"))
            ->setRaw(reinterpret_cast<const uint8_t*>(page.c_str()), static_cast<int32_t>(page.size() + 1));
        node(oxtest::SplitPath(2, "View/PictureMode"))->setIntNotify(5);
        tree.flushChanges();
    }
    EXPECT_TRUE(waitFor([&] {
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        return node(oxtest::SplitPath(2, "View/Picture"))->valueLength() == 0;
    }));

    r.thread.Stop(10000);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(r.thread.getSplitPicture(i), nullptr);
}

// The thread keeps the split folders and keys it reads on every pass; a key
// or folder removed, renamed or made again is found where it is now.
TEST(DecompressionThread, KeptKeysFollowTheTree)
{
    Running r;
    CDataTree& tree = CDataTree::instance();
    const int split = 3;
    std::vector<uint8_t> mpeg(64, 0);
    std::memcpy(mpeg.data(), "MPEGSCOM", 8);
    const std::string splitList = "Runtime/SplitList";
    const std::string folderName = "00000003";
    const std::string folderPath = splitList + "/" + folderName;
    // The thread is told of a picture by the mode key it watches, wherever
    // that key has gone.
    CTreeNode* watched = nullptr;
    auto make = [&](CTreeNode* parent, const char* name, TreeKind kind) {
        CTreeNode* n = tree.newNode(kind, name);
        parent->addChild(n);
        return n;
    };
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        watched = node(oxtest::SplitPath(split, "View/PictureMode"));
    }
    ASSERT_NE(watched, nullptr);
    // Each step changes the tree (locked), the attach frame is stored where
    // the split's picture key now is, and the thread must take it from there;
    // a node that left the path keeps what it holds.
    CTreeNode* left = nullptr;
    const struct {
        const char* step;
        std::function<void()> change;
        bool picture; // the split has a picture key after the change
    } steps[] = {
        {"first", [] {}, true},
        {"picture key removed and made again", [&] {
             CTreeNode* view = node(oxtest::SplitPath(split, "View"));
             view->removeChildByName("Picture");
             make(view, "Picture", TreeKind::eRaw);
         }, true},
        {"picture key renamed, another of its name", [&] {
             left = node(oxtest::SplitPath(split, "View/Picture"));
             left->setRaw(mpeg.data(), static_cast<int32_t>(mpeg.size()));
             left->setName("Former");
             make(node(oxtest::SplitPath(split, "View")), "Picture", TreeKind::eRaw);
         }, true},
        {"picture key removed", [&] { node(oxtest::SplitPath(split, "View"))->removeChildByName("Picture"); }, false},
        {"picture key made again", [&] { make(node(oxtest::SplitPath(split, "View")), "Picture", TreeKind::eRaw); }, true},
        {"view folder renamed, another of its name", [&] {
             CTreeNode* view = node(oxtest::SplitPath(split, "View"));
             left = findNodeByPath(view, "Picture");
             left->setRaw(mpeg.data(), static_cast<int32_t>(mpeg.size()));
             view->setName("FormerView");
             CTreeNode* again = make(node(folderPath), "View", TreeKind::eFolder);
             make(again, "Picture", TreeKind::eRaw);
             make(again, "PictureMode", TreeKind::eInteger);
         }, true},
        {"split folder renamed, another of its number", [&] {
             CTreeNode* folder = node(folderPath);
             left = findNodeByPath(folder, "View/Picture");
             left->setRaw(mpeg.data(), static_cast<int32_t>(mpeg.size()));
             folder->setName("00000099");
             CTreeNode* again = make(node(splitList), folderName.c_str(), TreeKind::eFolder);
             CTreeNode* view = make(again, "View", TreeKind::eFolder);
             make(view, "Picture", TreeKind::eRaw);
             make(view, "PictureMode", TreeKind::eInteger);
         }, true},
    };
    for (const auto& step : steps) {
        left = nullptr;
        CTreeNode* picture = nullptr;
        {
            oxp::ScopedLock<CDataTree> lock(tree);
            step.change();
            picture = node(oxtest::SplitPath(split, "View/Picture"));
            ASSERT_EQ(picture != nullptr, step.picture) << step.step;
            if (picture)
                picture->setRaw(mpeg.data(), static_cast<int32_t>(mpeg.size()));
            if (CTreeNode* mode = node(oxtest::SplitPath(split, "View/PictureMode")); mode && mode != watched)
                mode->setInt(9);
            watched->setIntNotify(9);
            tree.flushChanges();
        }
        ASSERT_TRUE(r.thread.waitPasses()) << step.step;
        oxp::ScopedLock<CDataTree> lock(tree);
        if (picture) {
            EXPECT_EQ(picture->valueLength(), 0) << step.step;
        }
        if (left) {
            EXPECT_EQ(left->valueLength(), static_cast<int32_t>(mpeg.size())) << step.step;
        }
    }
}

TEST(DecompressionThread, SettingsAndOperationsInOrder)
{
    Running r;
    // A real picture through the program's engine, so it can be edited.
    r.thread.pictures().wavelet()->setEngineFactory(ProgramWaveletEngineFactory());
    store(0, 2, wavelettest::record(wavelettest::encodeField(288, 1, '@', '@', 40)));
    setNotify(oxtest::SplitPath(0, "View/DeinterlaceMode"), 5);
    {
        // Two operations delivered one after the other, each with the values
        // it had: levels with brightness 0.25, then a grey conversion after
        // the brightness went back to 0.
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        node(oxtest::SplitPath(0, "View/GfxOperation/Bright"))->setDouble(0.25);
        node(oxtest::SplitPath(0, "View/GfxOperation/Command"))->setIntNotify(3);
        tree.flushChanges();
        node(oxtest::SplitPath(0, "View/GfxOperation/Bright"))->setDouble(0.0);
        node(oxtest::SplitPath(0, "View/GfxOperation/Command"))->setIntNotify(4);
        tree.flushChanges();
    }
    // Pending levels and one grey step.
    EXPECT_TRUE(waitFor([&] {
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        return node(oxtest::SplitPath(0, "View/GfxOperation/UndoSteps"))->getInt() == 2;
    }));
    r.thread.Lock();
    EXPECT_EQ(r.thread.pictures().getSplitPicture(0)->waveletDeinterlace, 1);
    r.thread.Unlock();
}

namespace {

// Records the notified values of watched nodes, on whichever thread delivers.
class Recorder : public CTreeObserver {
public:
    void valuesChanged() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (CTreeNode* n : pending())
            m_seen.push_back({n->name().c_str(), n->getInt()});
    }
    std::vector<std::pair<std::string, int>> seen()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }
    int count(const std::string& name)
    {
        int n = 0;
        for (const auto& s : seen())
            n += s.first == name ? 1 : 0;
        return n;
    }
    void watch(const std::string& path)
    {
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        CDataTree::instance().attachObserver(node(path), this, false, nullptr, "test recorder");
    }
    ~Recorder() override
    {
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        CDataTree::instance().removeInterface(this);
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<std::string, int>> m_seen;
};

} // namespace

TEST(DecompressionThread, QueueStatusAfterTheQueueFrees)
{
    struct Case {
        int mode;
        bool announced;
    };
    const Case cases[] = {{3, true}, {1, true}, {2, false}, {7, false}};
    for (const Case& c : cases) {
        Running r;
        Recorder recorder;
        recorder.watch(oxtest::SplitPath(0, "View/DecoderQueueStatus"));
        store(0, c.mode, waveletRecord());
        ASSERT_TRUE(waitFor([&] { return r.engines >= 1; })) << c.mode;
        if (c.announced) {
            EXPECT_TRUE(waitFor([&] { return recorder.count("DecoderQueueStatus") > 0; })) << c.mode;
        } else {
            ASSERT_TRUE(r.thread.waitPasses()) << c.mode;
            EXPECT_EQ(recorder.count("DecoderQueueStatus"), 0) << c.mode;
        }
    }
}

TEST(DecompressionThread, GraphicsMessageHandshake)
{
    Running r;
    Recorder recorder;
    recorder.watch(oxtest::SplitPath(2, "View/PictureMode"));
    // The graphics message waits in ErrorInformation; the picture comes with mode 7.
    std::vector<uint8_t> message = {'E', 'G', 'F', 'X', 16, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0};
    {
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        node(oxtest::SplitPath(2, "View/ErrorInformation"))->setRaw(message.data(), 16);
    }
    store(2, 7, waveletRecord());
    // 7: the picture is decoded, then 6 is announced; 6: the message is drawn
    // over it, then 7 is set again without an announcement.
    ASSERT_TRUE(waitFor([&] {
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        return recorder.count("PictureMode") >= 2 && node(oxtest::SplitPath(2, "View/PictureMode"))->getInt() == 7;
    }));
    ASSERT_TRUE(r.thread.waitPasses());
    const auto seen = recorder.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].second, 7); // the feeder's
    EXPECT_EQ(seen[1].second, 6); // the thread's
    EXPECT_EQ(r.engines, 1);
}

namespace {

// A GOP as the recorder sends it for a track played or copied: an info block
// of MPEG-2 data. The stream decoder shows it; the split's own decoding draws
// nothing of it.
std::vector<uint8_t> mpegGop()
{
    std::vector<uint8_t> chunks;
    ByteWriter w(chunks);
    w.bytes("DTYP", 4);
    w.u32(4);
    w.bytes("MPG2", 4);
    std::vector<uint8_t> frame;
    ByteWriter head(frame);
    head.bytes("INFO", 4);
    head.u32(static_cast<uint32_t>(chunks.size()));
    frame.insert(frame.end(), chunks.begin(), chunks.end());
    return frame;
}

// A graphics message: one line of text.
std::vector<uint8_t> graphicsMessage(const std::string& text)
{
    std::vector<uint8_t> page;
    ByteWriter w(page);
    w.bytes("EGFX", 4);
    w.u32(0);
    w.u32(2); // text
    w.u32(static_cast<uint32_t>(text.size() + 1));
    w.bytes(text.data(), text.size());
    w.u8(0);
    const uint32_t total = static_cast<uint32_t>(page.size());
    std::memcpy(&page[4], &total, 4);
    return page;
}

// What a split's output showed, in order: a decoded picture, a message drawn
// over the picture or a page of its own. Told under the output's lock on the
// decompression thread.
class ShownOrder : public IPictureSink {
public:
    explicit ShownOrder(CSplitPicture& picture) : m_picture(picture)
    {
        m_picture.lock(false);
        m_drawn = m_picture.picturesDrawn();
        m_picture.setEventSink(this, false);
        m_picture.unlock(false);
    }
    ~ShownOrder() override
    {
        m_picture.lock(false);
        m_picture.setEventSink(nullptr, false);
        m_picture.unlock(false);
    }
    void newPicture() override
    {
        const uint32_t drawn = m_picture.picturesDrawn();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seen.push_back(drawn != m_drawn ? "picture" : m_picture.messageOverPicture ? "message" : "page");
        m_drawn = drawn;
    }
    std::vector<std::string> seen()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }

private:
    CSplitPicture& m_picture;
    uint32_t m_drawn = 0;
    std::mutex m_mutex;
    std::vector<std::string> m_seen;
};

} // namespace

// A message over the picture (mode 7 with its page) and the writes after it,
// each a pass of the split's communication of its own, all made before the
// decompression thread comes to them (the test holds the tree meanwhile). A
// picture written after the message replaces the message's mode: the thread
// must still draw the message, over that picture (a GOP draws nothing of its
// own, so the message stays over the picture the stream decoder shows), as a
// recorder's GOP after a backup's "finished" message once dropped it. A page
// of its own written after the message replaces it.
TEST(DecompressionThread, AMessageWrittenBeforeALaterPictureIsDrawnOverIt)
{
    enum Write { kMessage, kGop, kPicture, kPage };
    const struct {
        const char* what;
        std::vector<Write> writes;
        std::vector<std::string> shown; // after the picture shown before
        int32_t mode;                   // the split's mode at the end
    } cases[] = {
        {"the message alone (its picture decoded again)", {kMessage}, {"picture", "message"}, 7},
        {"a GOP, then the message", {kGop, kMessage}, {"message"}, 7},
        {"the message, then a GOP", {kMessage, kGop}, {"message"}, 1},
        {"the message, then two GOPs", {kMessage, kGop, kGop}, {"message"}, 1},
        {"the message, then a picture", {kMessage, kPicture}, {"picture", "message"}, 1},
        {"the message, then a page of its own", {kMessage, kPage}, {"page"}, 5},
    };
    const std::vector<uint8_t> gop = mpegGop();
    const std::vector<uint8_t> picture = waveletRecord();
    const std::vector<uint8_t> message = graphicsMessage("The backup has finished.");
    const std::vector<uint8_t> page = graphicsMessage("Connecting...");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Running r;
        CSplitPicture* p = r.thread.getSplitPicture(1);
        ASSERT_NE(p, nullptr);
        ShownOrder order(*p);
        store(1, 1, picture);
        ASSERT_TRUE(waitFor([&] { return order.seen().size() == 1; }));
        {
            CDataTree& tree = CDataTree::instance();
            oxp::ScopedLock<CDataTree> lock(tree);
            auto write = [&](const char* key, const std::vector<uint8_t>& bytes, int32_t mode) {
                node(oxtest::SplitPath(1, key))->setRaw(bytes.data(), static_cast<int32_t>(bytes.size()));
                node(oxtest::SplitPath(1, "View/PictureMode"))->setIntNotify(mode);
                tree.flushChanges();
            };
            for (Write w : c.writes) {
                switch (w) {
                case kMessage:
                    write("View/ErrorInformation", message, 7);
                    break;
                case kGop:
                    write("View/Picture", gop, 1);
                    break;
                case kPicture:
                    write("View/Picture", picture, 1);
                    break;
                case kPage:
                    write("View/ErrorInformation", page, 5);
                    break;
                }
            }
        }
        std::vector<std::string> expected = {"picture"};
        expected.insert(expected.end(), c.shown.begin(), c.shown.end());
        EXPECT_TRUE(waitFor([&] { return order.seen().size() >= expected.size(); }));
        // Nothing more comes (the handshake of mode 7 ends with mode 7 again).
        ASSERT_TRUE(r.thread.waitPasses());
        ASSERT_TRUE(r.thread.waitPasses());
        EXPECT_EQ(order.seen(), expected);
        EXPECT_EQ(oxtest::TreeValue(oxtest::SplitPath(1, "View/PictureMode")), c.mode);
    }
}

// A feeder writes 32 splits at 25 pictures a second while another thread
// paints them under each output's lock (run under TSan in CI).
TEST(DecompressionThread, FeederAndPainterTogether)
{
    Running r(32);
    std::atomic<bool> stop{false};
    std::atomic<int> paints{0};
    std::thread painter([&] {
        while (!stop) {
            for (int i = 0; i < 32; ++i) {
                CSplitPicture* p = r.thread.getSplitPicture(i);
                if (!p)
                    continue;
                p->lock(false);
                uint32_t sum = 0;
                if (const uint8_t* px = p->pixels())
                    for (int k = 0; k < 64; ++k)
                        sum += px[k];
                p->unlock(false);
                paints += sum == 0xFFFFFFFF ? 0 : 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const auto frame = waveletRecord();
    for (int round = 0; round < 12; ++round) {
        for (int i = 0; i < 32; ++i)
            store(i, round % 2 ? 9 : 2, frame);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    EXPECT_TRUE(waitFor([&] { return r.engines >= 32; }));
    stop = true;
    painter.join();
    EXPECT_GT(paints, 0);
}

TEST(DecompressionThread, DecoderCardCountsArePublished)
{
    struct Boards : IDecoderBoards {
        std::vector<DecoderBoardInfo> boards() override
        {
            DecoderBoardInfo a, b;
            a.decodeChannels = 4, a.displayChannels = 2, a.dspCount = 2, a.type = 7;
            b.decodeChannels = 2, b.displayChannels = 1, b.firstDecodeChannel = 4, b.firstDisplayChannel = 2;
            return {a, b};
        }
    } fake;
    struct Case {
        IDecoderBoards* boards;
        int decode, display, details;
    };
    const Case cases[] = {{&fake, 6, 3, 2}, {nullptr, 0, 0, 0}};
    for (const Case& c : cases) {
        ASSERT_TRUE(oxtest::LoadTreeWithSplitFolders());
        CDecompressionThread t(CDataTree::instance());
        t.decoderBoards = c.boards;
        ASSERT_TRUE(t.init(1));
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        const std::string base = "Runtime/General/DecoderBoards/";
        EXPECT_EQ(node(base + "TotalDecodeChannels")->getInt(), c.decode);
        EXPECT_EQ(node(base + "TotalDisplayChannels")->getInt(), c.display);
        ASSERT_EQ(node(base + "BoardDetails")->childCount(), c.details);
        ASSERT_EQ(node(base + "DisplayChannels")->childCount(), c.display);
        if (c.details) {
            EXPECT_EQ(findNodeByPath(node(base + "BoardDetails")->childAt(0), "Type")->getInt(), 7);
            EXPECT_EQ(findNodeByPath(node(base + "BoardDetails")->childAt(1), "FirstDisplayChannelIndex")->getInt(), 2);
            EXPECT_EQ(findNodeByPath(node(base + "DisplayChannels")->childAt(2), "PrevSplit")->getInt(), -1);
        }
    }
}

// A JPEG-framed record: an old picture header, the length and a JPEG made by
// our writer.
TEST(DecompressionThread, JpegRecordsReachTheOutput)
{
    oxtest::TempDir dir;
    const int32_t size[2] = {64, 48};
    std::vector<uint8_t> rgb(64 * 48 * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<uint8_t>(i % 3 == 0 ? 200 : 30);
    const std::string path = dir.file("p.jpg");
    ASSERT_TRUE(CompressJpegToFile(path.c_str(), 90, rgb.data(), size));
    const std::string jpeg = oxtest::readFileString(path);
    std::vector<uint8_t> frame(516, 0);
    frame[3] = 1;   // day
    frame[4] = 1;   // month
    frame[5] = 100; // 2000
    const uint32_t n = static_cast<uint32_t>(jpeg.size());
    std::memcpy(&frame[512], &n, 4);
    frame.insert(frame.end(), jpeg.begin(), jpeg.end());

    Running r;
    struct Sink : IPictureSink {
        void newPicture() override { ++pictures; }
        std::atomic<int> pictures{0};
    } sink;
    CSplitPicture* p = r.thread.getSplitPicture(0);
    p->lock(false);
    p->setEventSink(&sink, false);
    p->unlock(false);
    store(0, 3, frame);
    ASSERT_TRUE(waitFor([&] { return sink.pictures >= 1; }));
    // The red of the JPEG reached the output (blue, green, red bytes).
    p->lock(false);
    const uint8_t* px = p->pixels() + 4 * (10 * p->width() + 10);
    const int red = px[2], blue = px[0];
    p->unlock(false);
    EXPECT_GT(red, 150);
    EXPECT_LT(blue, 80);
}

TEST(DecompressionThread, DefinitionsChooseLineFontsOnTheThread)
{
    Running r;
    const std::string definitions = "Programm/Configuration/Misc/DataView/Definitions";
    auto applied = [&](COsdFont** font) {
        r.thread.Lock();
        const uint32_t colour = r.thread.pictures().overlay()->textColour(0);
        if (font)
            *font = r.thread.pictures().defaultFont();
        r.thread.Unlock();
        return colour == 0x123456;
    };
    COsdFont* first = nullptr;
    ASSERT_TRUE(waitFor([&] { return !applied(&first) && first != nullptr; }));
    {
        // Values below Definitions alone change nothing.
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        for (int i = 0; i < node(definitions)->childCount(); ++i)
            findNodeByPath(node(definitions)->childAt(i), "FontRessource")->setTextNotify("arial8");
        findNodeByPath(node(definitions)->childAt(0), "ForeGnd")->setIntNotify(0x123456);
        tree.flushChanges();
    }
    ASSERT_TRUE(r.thread.waitPasses());
    EXPECT_FALSE(applied(nullptr));
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        node(definitions)->notifyChanged();
        tree.flushChanges();
    }
    EXPECT_TRUE(waitFor([&] { return applied(nullptr); }));
    COsdFont* now = nullptr;
    applied(&now);
    EXPECT_NE(now, first);
}

}  // namespace decompression_thread_test
