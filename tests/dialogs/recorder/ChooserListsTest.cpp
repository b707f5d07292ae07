// The choosers' lists without a screen: user groups, the remote-server
// option, track filters and natural order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/RecorderTreeFixture.h"
#include "dialogs/recorder/ChooserLists.h"

namespace chooser_lists_test {

namespace {

// Joins name and index, for example "Eins@1", so that one comparison checks the order and the
// indexes together.
std::vector<std::string> names(const std::vector<ox::RecorderChoiceRow>& rows)
{
    std::vector<std::string> out;
    for (const auto& row : rows)
        out.push_back(row.name + "@" + std::to_string(row.index));
    return out;
}

// The same for tracks, with the displayed text and the id: "Hall#2".
std::vector<std::string> texts(const ox::CTrackChoiceList& list)
{
    std::vector<std::string> out;
    for (const auto& row : list.rows())
        out.push_back(row.text + "#" + std::to_string(row.id));
    return out;
}

class ChooserLists : public RecorderTreeFixture {
protected:
    void groups(CTreeNode* entry, int64_t value)
    {
        tree.lock();
        entry->child("UserGroups")->setInt64(value);
        tree.unlock();
    }
    void user(int32_t group)
    {
        tree.lock();
        findNodeByPath(tree.root(), "Runtime/CurrentUser/UserGroups")->setInt(group);
        tree.unlock();
    }
};

// A user's group and the recorders that user should see, in list order.
struct GroupCase {
    const char* name;
    int32_t group;
    std::vector<std::string> seen;
};

// The fixture already brings the gtest base class, so the parameter comes in through
// WithParamInterface; TestWithParam would add that base a second time.
class RecorderGroups : public ChooserLists, public ::testing::WithParamInterface<GroupCase> {};

TEST_P(RecorderGroups, SeesOnlyItsOwnBit)
{
    // 64 bits wide, so that the shifts by 31 and 32 stay apart.
    const int64_t bit = 1;
    groups(recorder("zwei"), bit << 2);   // group 3
    groups(recorder("Eins"), bit << 1);   // group 2
    groups(recorder("drei"), bit << 31);  // group 32
    groups(recorder("vier"), bit << 32);  // group 33
    // -1 sets all 64 bits, so each group from 1 to 64 sees this recorder.
    groups(recorder("Alle"), -1);
    user(GetParam().group);
    EXPECT_EQ(names(ox::recorderChoices(tree, false)), GetParam().seen);
}

// The number after @ is the order of creation and the sequence is alphabetical without regard to
// case, hence "drei" before "Eins". Groups 0 and 65 lie outside the 64 bits and see nothing, not
// even "Alle".
INSTANTIATE_TEST_SUITE_P(
    Users, RecorderGroups,
    ::testing::Values(GroupCase{"Group3", 3, {"Alle@4", "zwei@0"}},
                      GroupCase{"AllGroups", -1, {"Alle@4", "drei@2", "Eins@1", "vier@3", "zwei@0"}},
                      GroupCase{"Group32", 32, {"Alle@4", "drei@2"}},
                      GroupCase{"Group33", 33, {"Alle@4", "vier@3"}},
                      GroupCase{"Group0", 0, {}},
                      GroupCase{"Group65", 65, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChooserLists, RemoteServerOptionHidesHybrids)
{
    CTreeNode* hybrid = recorder("Hybrid");
    CTreeNode* remote = recorder("Remote");
    recorder("Local");
    setInt(hybrid, "isZentrix", 1);
    setInt(hybrid, "isHybrid", 1);
    setInt(remote, "isZentrix", 1);
    // The hybrid is dropped although it has isZentrix, yet "Remote" keeps index 1: rows left out
    // don't renumber the rest.
    EXPECT_EQ(names(ox::recorderChoices(tree, true)), (std::vector<std::string>{"Remote@1"}));
    EXPECT_EQ(names(ox::recorderChoices(tree, false)).size(), 3u);
}

TEST(TrackChoiceList, NaturalOrder)
{
    ox::CTrackChoiceList list;
    // Covers three edge cases at once: case is ignored when sorting, a track with an empty name is
    // dropped, and of two equal names the one added later comes first, so id 11 stands before id
    // 10.
    for (const auto& [name, id] : std::vector<std::pair<std::string, int>>{
             {"Track 2", 2}, {"Track 10", 10}, {"Track 1", 1}, {"track 3", 3}, {"Track 10", 11}, {"", 99}})
        list.add(name, id, 0);
    EXPECT_EQ(texts(list),
              (std::vector<std::string>{"Track 1#1", "Track 2#2", "track 3#3", "Track 10#11", "Track 10#10"}));
}

struct FilterCase {
    const char* name;
    ox::TrackFilter filter;
    std::vector<std::string> listed;
};

class TrackFilters : public ::testing::TestWithParam<FilterCase> {};

TEST_P(TrackFilters, ListsOneSortWithItsText)
{
    ox::CTrackChoiceList list;
    // The filter is set while the list is still empty. The last test does the same and clears the
    // list before it changes the filter and adds the tracks again.
    list.setFilter(GetParam().filter);
    list.add("Lang", 1, 0);
    list.add("S:Hall", 2, 1);
    list.add("S:", 3, 1);
    list.add("X:Saved", 4, 2);
    list.add("Y", 5, 2);
    EXPECT_EQ(texts(list), GetParam().listed);
}

// Tracks of sort 1 and 2 lose the first two characters of their name. "S:" and the shorter "Y" are
// left with empty text, but stay listed and sort to the front.
INSTANTIATE_TEST_SUITE_P(Kinds, TrackFilters,
                         ::testing::Values(FilterCase{"Longplay", ox::TrackFilter::eLongplay, {"Lang#1"}},
                                           FilterCase{"STrack", ox::TrackFilter::eSTrack, {"#3", "Hall#2"}},
                                           FilterCase{"Saved", ox::TrackFilter::eSaved, {"#5", "Saved#4"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChooserLists, TrackListItemsWithTheirIdKey)
{
    CTreeNode* rec = recorder("Rec");
    track(rec, "Track 2", 22);
    track(rec, "S:Hall", 7, 1);
    track(rec, "Track 1", 11);
    ox::CTrackChoiceList list;
    tree.lock();
    // The second argument names the child that holds the track's number, since the key differs
    // between track lists. The lock is held while the nodes are read.
    list.addAll(rec->child("TrackList"), "TrackID");
    tree.unlock();
    EXPECT_EQ(texts(list), (std::vector<std::string>{"Track 1#11", "Track 2#22"}));
    list.clear();
    list.setFilter(ox::TrackFilter::eSTrack);
    tree.lock();
    list.addAll(rec->child("TrackList"), "TrackID");
    tree.unlock();
    EXPECT_EQ(texts(list), (std::vector<std::string>{"Hall#7"}));
    // A null list adds nothing and leaves the existing row alone.
    list.addAll(nullptr, "ID");
    EXPECT_EQ(list.rows().size(), 1u);
}

} // namespace

}  // namespace chooser_lists_test
