// The element's dial-up before the recorder connection, against the dial-up
// link over a fake dial-up service: it dials, waits for the line, reports
// the link's texts, connects once the line is up, and reports a failed dial.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RasTestSupport.h"
#include "SerialTestSupport.h"
#include "lib_communication/split/element/ComElement.h"
#include "lib_communication/net/RasLink.h"

namespace com_element_dial_up_test {

namespace {

using rastest::FakeService;
using serialtest::ChannelTree;

// Members are built top to bottom and destroyed in reverse, so the tree outlives the link that was
// constructed on it, and both outlive the element.
class ElementDialUp : public testing::Test {
protected:
    void SetUp() override
    {
        {
            // The block ends the tree lock before the link and the element are set up.
            oxp::ScopedLock<CDataTree> lock(t.tree);
            CTreeNode* rec = t.recorder("Far", "192.0.2.9");
            t.addDevice(rec, "modem", "Modem A");
        }
        link.setTiming({0, 1, 2000});
        ASSERT_TRUE(link.loadRasApi(service.api()));
        element.attach(nullptr, &link, 1);
        CUnitState& next = element.next();
        next.setState(1, false);
        next.setMode(0);
        next.setAddress("192.0.2.9");  // nobody answers
        next.setConnectionName("Far");
        next.setCamera(-1, 0);
    }
    void TearDown() override { element.reset(); }
    // Status codes posted since the last call.
    std::vector<int32_t> statuses()
    {
        // Empties the answer list from the front until first() gives null, so a second call
        // returns just what was posted in between. Answers of other types are dropped.
        std::vector<int32_t> out;
        while (const CValueItem* item = element.answers().first()) {
            if (item->value().type == 0)
                out.push_back(item->value().id);
            // A status 53 may carry no data, hence the last check. The text is copied into a
            // string before the answer goes away below.
            if (item->value().type == 0 && item->value().id == 53 && item->data())
                texts.emplace_back(reinterpret_cast<const char*>(item->data()));
            element.answers().removeFirst();
        }
        return out;
    }

    ChannelTree t;
    FakeService service;
    CRasLink link{t.tree};
    CComElement element;
    std::vector<std::string> texts;
};

TEST_F(ElementDialUp, DialsWaitsForTheLineThenConnects)
{
    EXPECT_TRUE(element.run());
    EXPECT_EQ(service.dials, 1);
    EXPECT_EQ(statuses(), std::vector<int32_t>{51});
    EXPECT_EQ(element.communicator().isConnectionOpen(), false) << "no connect before the line is up";
    // The reported link state comes back in the next pass as status 53 with a text, while the line
    // is still not up.
    service.report(0);
    EXPECT_TRUE(element.run());
    EXPECT_EQ(statuses(), std::vector<int32_t>{53});
    ASSERT_FALSE(texts.empty());
    service.report(ras::kStateConnected);
    EXPECT_TRUE(element.run());
    const std::vector<int32_t> got = statuses();
    ASSERT_FALSE(got.empty());
    // The last status alone is compared, because further link texts may come before the 33.
    EXPECT_EQ(got.back(), 33) << "the connect follows the line";
    EXPECT_EQ(service.dials, 1);
    // A stop hangs up the line this element dialled.
    element.next().setState(0, true);
    element.run();
    // The stop does not wait for the recorder: the single pass after state 0 already hangs up.
    EXPECT_EQ(service.count("hangUp"), 1);
}

TEST_F(ElementDialUp, AFailedDialFailsThePassAndDialsAgainNextTime)
{
    service.dialResult = 633;
    EXPECT_FALSE(element.run());
    const std::vector<int32_t> got = statuses();
    // An assert, since the two lines below index into the list.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], 51);
    EXPECT_EQ(got[1], 15);
    service.dialResult = ras::kSuccess;
    EXPECT_TRUE(element.run());
    // The count includes the failed dial: one from the first pass and one from this pass.
    EXPECT_EQ(service.dials, 2);
}

TEST_F(ElementDialUp, ARecorderReachedWithoutDialUpConnectsAtOnce)
{
    {
        oxp::ScopedLock<CDataTree> lock(t.tree);
        // With isActive at 0 the element skips the link, so the first pass goes straight to the
        // connect (33), without a 51 before it.
        findNodeByPath(t.tree.root(), "Programm/RecorderList/Far/RemoteConnection/isActive")->setInt(0);
    }
    EXPECT_TRUE(element.run());
    EXPECT_EQ(service.dials, 0);
    EXPECT_EQ(statuses(), std::vector<int32_t>{33});
}

}  // namespace

}  // namespace com_element_dial_up_test
