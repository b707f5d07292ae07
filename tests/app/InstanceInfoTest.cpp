// The instance information block as the control peer, a separate process,
// sees it: each announcement arrives and the header it reads matches.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/external/InstanceInfo.h"
#include "app/external/SharedPublishers.h"
#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"
#include "tests/app/SplitTreeSupport.h"
#include "core/services/SharedBlocks.h"
#include "platform/kernel/SharedMapping.h"
#include "tests/support/SharedBlockScope.h"

namespace instance_info_test {

namespace {

// Starts the control peer as a child process through popen and compares the lines it prints with
// what this process has put into the shared blocks. Three of the tests follow one path: publish or
// attach first, start the peer, read its lines in the order it prints them, then pclose to see
// that it ended with status 0. The last test needs no peer and sends the announcements to a socket
// of its own. The fixture's block scope is built before each test and outlives its publishers,
// queues and peers.
class InstanceInfo : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test works on blocks the scope
    // could not set up.
    void SetUp() override { ASSERT_TRUE(m_scope.ok()); }
    oxtest::SharedBlockScope m_scope;
};

// Blocks until the peer has printed a line or closed its end. End of file gives an empty string,
// so a peer that died early fails the comparison instead of hanging the test. A line over 511
// characters would come back in pieces.
std::string Line(FILE* f)
{
    char buffer[512] = {};
    if (!std::fgets(buffer, sizeof buffer, f)) return {};
    std::string s = buffer;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

TEST_F(InstanceInfo, PeerHearsLayoutRefreshAndEnd)
{
    ox::CInstanceInfo info;
    // The program macro is joined to its arguments at compile time, so it has to be a string
    // literal. The test makes three announcements, update, refreshed and ending, matching the 3
    // given here.
    FILE* peer = popen(OXLEN_CONTROL_PEER_PROGRAM " --listen 3", "r");
    ASSERT_NE(peer, nullptr);
    const std::string ready = Line(peer);
    ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
    // popen gives no process id, so the peer reports its own after the six characters of "ready ".
    const int pid = std::atoi(ready.c_str() + 6);
    info.registerWindow(pid);
    // The second registration of the same process must not add a second entry: windows() is
    // compared with a single pid below.
    info.registerWindow(pid);
    info.registerWindow(999999); // gone: dropped at the first announcement
    info.update(7);
    EXPECT_EQ(info.windows(), std::vector<int32_t>{pid});
    // The peer reads the block when the message arrives: wait for each.
    EXPECT_EQ(Line(peer), "info 0 layout 7 split 0 state 0 headersize 132 magic badcbadc ip  body 2052 bodystate 0");

    uint8_t header[132];
    // The header is copied out, changed and handed back to publish, so the fields not touched here
    // keep their values.
    info.ReadHeader(header);
    header[4] = 3;  // current split
    header[8] = 1;  // its state
    // The text is exactly 16 characters long and is copied without a terminating zero, so the
    // peer's output shows that it stops at the field's length.
    std::memcpy(header + 44, "192.168.100.1234", 16);
    info.publish(ox::CInstanceInfo::kRefreshed, header);
    EXPECT_EQ(Line(peer), "info 2 layout 7 split 3 state 1 headersize 132 magic badcbadc ip 192.168.100.1234 body 2052 bodystate 0");
    // The header is read back from the block, so split 3, state 1 and the address must have been
    // stored by the publish before. Only the leading code changes, from 2 to 3.
    info.ReadHeader(header);
    info.publish(ox::CInstanceInfo::kEnding, header);
    EXPECT_EQ(Line(peer), "info 3 layout 7 split 3 state 1 headersize 132 magic badcbadc ip 192.168.100.1234 body 2052 bodystate 0");
    EXPECT_EQ(pclose(peer), 0);
}

TEST_F(InstanceInfo, PeerAttachesAndQueuesEventsAndDumpsTheLists)
{
    ox::COxlenNotification queue;
    // This process takes place 0 before the peer starts, so the queue is there when the peer
    // appends to it.
    ASSERT_TRUE(queue.Attach(0, static_cast<int32_t>(getpid())));
    ox::CListBlockPublisher recorders("OxRL", "OxRLM");
    ox::CRecorderListEntry r;
    r.name = "Gate";
    r.ip = "10.0.0.5";
    r.tracks = {"T1"};
    r.camerasActive = {true};
    ASSERT_TRUE(recorders.PublishBytes(ox::BuildRecorderList({r})));
    ox::CListBlockPublisher presets("OxSHM_PRESETLIST_MAPOBJECT", "OxSHM_PRESETLIST_MUTEX");
    // An empty list is still published; the peer then reports it with a count of 0.
    ASSERT_TRUE(presets.PublishBytes(ox::BuildPresetList({})));

    FILE* peer = popen(OXLEN_CONTROL_PEER_PROGRAM " --kind 2 --dump 12:4:Gate:T1:2:tour 30:1:Cam", "r");
    ASSERT_NE(peer, nullptr);
    // The peer prints its appends first, then the info line, then the lists, and the reads have to
    // keep that order.
    EXPECT_EQ(Line(peer), "append 12:4:Gate:T1:2:tour ok");
    EXPECT_EQ(Line(peer), "append 30:1:Cam ok");
    EXPECT_EQ(Line(peer).rfind("info 0 ", 0), 0u);
    EXPECT_EQ(Line(peer), "recorders 1 1 [Gate] [10.0.0.5] [T1] [##16777217] []");
    EXPECT_EQ(Line(peer), "presets 1 0");
    EXPECT_EQ(pclose(peer), 0);

    // pclose has already waited for the peer's end, yet its entry in place 2, from --kind 2, is
    // still there.
    EXPECT_GT(queue.GetParticipant(2), 0);
    // Two appends were asked for but three records wait: one with code 6 comes ahead of them.
    ASSERT_EQ(queue.GetCount(), 3);
    ox::CNotificationRecord rec;
    ASSERT_TRUE(queue.TakeFirst(rec));
    EXPECT_EQ(rec.kind, 2);
    EXPECT_EQ(rec.code, 6);
    ASSERT_TRUE(queue.TakeFirst(rec));
    // The argument 12:4:Gate:T1:2:tour is split at the colons: code 12, number 4, recorder Gate,
    // track T1, split 2 and text "tour".
    EXPECT_EQ(rec.code, 12);
    EXPECT_EQ(rec.number, 4);
    EXPECT_EQ(rec.recorderName, "Gate");
    EXPECT_EQ(rec.trackName, "T1");
    EXPECT_EQ(rec.SplitIndex(), 2);
    EXPECT_EQ(rec.ArgText(), "tour");
    ASSERT_TRUE(queue.TakeFirst(rec));
    EXPECT_EQ(rec.code, 30);
    // The argument 30:1:Cam names no split, which reads as -1.
    EXPECT_EQ(rec.SplitIndex(), -1);

    // Each append was announced to the program's socket: none opened here,
    // so the posts failed quietly and the queue still took the records.
}

// The frame's blocks, published from the settings tree, as the peer reads them.
TEST_F(InstanceInfo, FrameListsComeFromTheTree)
{
    ASSERT_TRUE(oxtest::LoadTreeWithSplitFolders());
    {
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        CDataTree& tree = CDataTree::instance();
        CTreeNode* entry = tree.createChild(findNodeByPath(tree.root(), "Programm/RecorderList"), "Rec");
        ASSERT_NE(entry, nullptr);
        entry->findChild("Name")->setText("Yard");
        if (CTreeNode* ip = entry->findChild("IP")) ip->setText("10.2.3.4");
        ASSERT_NE(tree.createChildByPath("Programm/PreSetsList", "Night"), nullptr);
    }
    // Constructing the blocks publishes the lists from the tree, so the entries must be in place
    // before this line.
    ox::CFrameSharedBlocks blocks;
    EXPECT_EQ(blocks.notification().GetParticipant(0), static_cast<int32_t>(getpid()));
    FILE* peer = popen(OXLEN_CONTROL_PEER_PROGRAM " --dump", "r");
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(Line(peer).rfind("info 0 ", 0), 0u);
    const std::string recorders = Line(peer);
    // Only the start is compared, which leaves the recorder's remaining fields open.
    EXPECT_EQ(recorders.rfind("recorders 1 1 [Yard] [10.2.3.4] ", 0), 0u) << recorders;
    EXPECT_EQ(Line(peer), "presets 1 1 [Night]");
    EXPECT_EQ(pclose(peer), 0);
    {
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        CDataTree& tree = CDataTree::instance();
        CTreeNode* list = findNodeByPath(tree.root(), "Programm/PreSetsList");
        list->removeAllChildren();
    }
    ASSERT_TRUE(blocks.PublishPresetList());
    peer = popen(OXLEN_CONTROL_PEER_PROGRAM " --dump", "r");
    ASSERT_NE(peer, nullptr);
    // The info and recorder lines are read and dropped to reach the preset line.
    Line(peer);
    Line(peer);
    EXPECT_EQ(Line(peer), "presets 1 0");
    EXPECT_EQ(pclose(peer), 0);
}

} // namespace

// A registered window whose process is busy (its socket full of messages)
// stays registered: only a window that is gone is dropped.
TEST_F(InstanceInfo, ABusyWindowIsKept)
{
    // The socket is opened before this process registers itself, so the test is the receiver of
    // its own announcements.
    oxp::MessageSocket own;
    ASSERT_TRUE(own.open());
    ox::CInstanceInfo info;
    const int32_t self = static_cast<int32_t>(getpid());
    info.registerWindow(self);
    // Nothing is received between the updates, so the messages pile up until the socket takes no
    // more.
    for (int i = 0; i < 64; ++i)
        info.update(1);
    EXPECT_EQ(info.windows(), std::vector<int32_t>{self});
    uint32_t code = 0, wParam = 0, lParam = 0;
    int taken = 0;
    while (own.receive(code, wParam, lParam))
        ++taken;
    EXPECT_GT(taken, 0);
    // Fewer than 64 messages show that some posts failed on a full socket; without that the check
    // on windows() would prove nothing.
    EXPECT_LT(taken, 64) << "the socket was never full";
}

}  // namespace instance_info_test
