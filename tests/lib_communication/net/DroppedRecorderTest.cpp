// A recorder that drops the connection while a split is live: the element's
// next pass fails (so the array resets it and reports the connection
// state), on its own socket and on a pooled one, in picture and in stream
// mode; in stream mode the split's stream decoder is told to close.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "SplitTestSupport.h"
#include "lib_communication/split/element/ComElement.h"
#include "lib_communication/net/SocketContainer.h"
#include "lib_communication/net/SocketPool.h"
#include "tracks/queue/DecoderCommandQueue.h"

namespace dropped_recorder_test {

namespace {

// The version string selects the mode: those starting with MPG run as a stream, the others as
// pictures. The name becomes part of the test's name.
struct DropCase {
    const char* name;
    const char* version;
    bool pooled;
};

// GoogleTest finds this function through the namespace of DropCase and prints the name instead of
// the raw bytes of the struct.
void PrintTo(const DropCase& c, std::ostream* os)
{
    *os << c.name;
}

class DroppedRecorder : public testing::TestWithParam<DropCase> {};

TEST_P(DroppedRecorder, TheNextPassFails)
{
    using Clock = std::chrono::steady_clock;
    const DropCase& c = GetParam();
    oxtest::ScopedDataHome home;
    splittest::PlayingRecorder rec;
    ASSERT_TRUE(rec.start(c.version)) << rec.peer.lastError();
    CSocketPool pool;
    if (c.pooled) {
        ASSERT_TRUE(pool.create(CSocketPool::kSlotCount));
        ASSERT_TRUE(pool.Start(CSocketPool::kThreadName));
    }
    CSocketContainer container;
    {
        // The inner block ends the element's life before the pool is stopped, so no element still
        // refers to the pool at that point.
        CComElement element;
        element.attach(nullptr, nullptr, 2);
        if (c.pooled) {
            ASSERT_TRUE(element.communicator().attachPooledSocket(&pool, 2));
        }
        element.next().setCommanding(false);
        splittest::toPeer(element, container, rec.peer.port(), 0, 1);
        splittest::ElementPasses passes{container, element, rec.peer};
        // Either sign counts as a live split, an open request at the recorder or a started dual
        // state, so one wait serves both modes.
        ASSERT_TRUE(passes.runUntil([&] {
            return !rec.playback->liveRequests().empty() ||
                   element.communicator().dualState() == CKestCommunicator::DualStarted;
        }));
        ASSERT_TRUE(passes.settle());
        rec.peer.closeConnection();
        bool failed = false;
        const auto end = Clock::now() + std::chrono::seconds(5);
        while (!failed && Clock::now() < end) {
            // The poll comes before run() so that a close seen by the container can already fail
            // the same pass. The deadline of five seconds ends the loop if no pass fails.
            container.poll(false, true);
            failed = !element.run();
            if (c.pooled)
                std::this_thread::yield();
        }
        EXPECT_TRUE(failed) << "the split stays live on a closed connection";
        // The array resets a failed element.
        element.reset();
        // rfind with position 0 is a "starts with" test: it matches MPG1.0.20 but not 3.4.0.
        if (std::string(c.version).rfind("MPG", 0) == 0) {
            bool closed = false;
            // Read after reset(), so a close queued by the failed pass or by the reset counts. The
            // whole batch is searched, as other commands may surround it.
            for (const CDecoderCommand& m : element.processor().channel().take())
                closed = closed || m.code == CDecoderCommand::kClose;
            EXPECT_TRUE(closed) << "the split's stream decoder keeps the dropped stream";
        }
        // The container outlives the element, so the element's socket must be taken out while the
        // element still exists.
        container.RemoveSocket(element.communicator().mainSocket());
    }
    rec.stop();
    if (c.pooled)
        pool.Stop(5000);
}

// GoogleTest needs these names to be unique and made of letters and digits, because the lambda
// uses them as test name suffixes.
INSTANTIATE_TEST_SUITE_P(Connections, DroppedRecorder,
                         testing::Values(DropCase{"PicturesOwnSocket", "3.4.0", false},
                                         DropCase{"PicturesPooled", "3.15.2", true},
                                         DropCase{"StreamOwnSocket", "MPG1.0.20", false},
                                         DropCase{"StreamPooled", "MPG1.0.20", true},
                                         DropCase{"ChannelsOwnSocket", "MPG1.0.24", false},
                                         DropCase{"ChannelsPooled", "MPG1.0.24", true}),
                         [](const testing::TestParamInfo<DropCase>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace dropped_recorder_test
