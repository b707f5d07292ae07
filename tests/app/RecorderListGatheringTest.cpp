// The recorder list gathered for the shared block a slice at a time: the
// slices give the same list as one pass, and a change in the list between
// two slices starts the gathering again, so the list is that of one moment.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/external/SharedPublishers.h"
#include "core/services/SharedBlocks.h"
#include "tests/support/RecorderTreeFixture.h"

namespace recorder_list_gathering_test {

namespace {

class RecorderListGathering : public RecorderTreeFixture {
protected:
    void SetUp() override
    {
        RecorderTreeFixture::SetUp();
        for (int i = 0; i < 7; ++i) {
            CTreeNode* r = recorder(("R" + std::to_string(i)).c_str(), {{"c1", 1}, {"c2", i % 2}});
            track(r, ("T" + std::to_string(i)).c_str(), i + 1);
        }
    }
    // The block's bytes of the list gathered in one pass.
    std::vector<uint8_t> whole()
    {
        ox::CRecorderListGathering once;
        tree.lock();
        EXPECT_TRUE(once.step(tree, SIZE_MAX));
        tree.unlock();
        return ox::BuildRecorderList(once.entries());
    }
};

TEST_F(RecorderListGathering, SlicesGiveTheListOfOneMoment)
{
    const struct {
        const char* what;
        size_t slice;
        std::function<void()> between; // after the first slice
        int restarts;
    } cases[] = {
        {"nothing changed, slices of 2", 2, [] {}, 0},
        {"nothing changed, slices of 1", 1, [] {}, 0},
        {"a gathered recorder renamed", 3,
         [this] {
             CTreeNode* list = findNodeByPath(tree.root(), "Programm/RecorderList");
             list->childAt(0)->child("Name")->setText("anders");
         },
         1},
        {"a camera switched off", 2,
         [this] {
             CTreeNode* list = findNodeByPath(tree.root(), "Programm/RecorderList");
             list->childAt(1)->child("CameraList")->childAt(0)->child("Active")->setInt(0);
         },
         1},
        {"a recorder added", 2, [this] { recorder("neu", {{"c", 1}}); }, 1},
        {"a recorder removed", 2,
         [this] {
             CTreeNode* list = findNodeByPath(tree.root(), "Programm/RecorderList");
             list->removeChildAt(5);
         },
         1},
        {"a setting outside the list", 2,
         [this] {
             findNodeByPath(tree.root(), "Programm/Configuration/Misc/AutoPreset")->setText("x");
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ox::CRecorderListGathering gathering;
        gathering.restart();
        tree.lock();
        ASSERT_FALSE(gathering.step(tree, c.slice));
        c.between();
        int steps = 1;
        while (!gathering.step(tree, c.slice) && steps < 100)
            ++steps;
        tree.unlock();
        EXPECT_EQ(gathering.restarts(), c.restarts);
        EXPECT_EQ(ox::BuildRecorderList(gathering.entries()), whole());
        EXPECT_EQ(gathering.entries().size(), findNodeByPath(tree.root(), "Programm/RecorderList")->children().size());
        // Started again, it gathers the list anew.
        gathering.restart();
        tree.lock();
        EXPECT_TRUE(gathering.step(tree, SIZE_MAX));
        tree.unlock();
        EXPECT_EQ(ox::BuildRecorderList(gathering.entries()), whole());
    }
}

} // namespace

} // namespace recorder_list_gathering_test
