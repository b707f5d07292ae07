// The recorder tree's items and getters, without a screen.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/RecorderTreeFixture.h"
#include "ui/RecorderTreeModel.h"

namespace recorder_tree_model_test {

using ox::RecorderTreeItem;
using ox::RecorderTreeKind;
using ox::RecorderTreeRole;

namespace {

// "text(Role)[children]" for every item, to compare a whole tree at once.
std::string dump(const std::vector<std::unique_ptr<RecorderTreeItem>>& items)
{
    std::string out;
    for (const auto& item : items) {
        // Each recursion level has its own string, so a space goes only between siblings and never
        // after an opening bracket.
        if (!out.empty())
            out += ' ';
        out += item->text + "(" + ox::recorderTreeRoleText(item->role) + ")";
        if (!item->children.empty())
            out += "[" + dump(item->children) + "]";
    }
    return out;
}

// Searches depth first by full path and returns the first match, or nullptr. The model owns the
// item, so the pointer must not be used after the next fill.
const RecorderTreeItem* find(const ox::CRecorderTreeModel& model, const std::string& path)
{
    // The lambda calls itself for the children, which needs a named std::function because a lambda
    // cannot refer to itself by an auto name in its own initialiser.
    std::function<const RecorderTreeItem*(const std::vector<std::unique_ptr<RecorderTreeItem>>&)> walk =
        [&](const auto& items) -> const RecorderTreeItem* {
        for (const auto& item : items) {
            if (ox::recorderTreePath(item.get()) == path)
                return item.get();
            if (const RecorderTreeItem* found = walk(item->children))
                return found;
        }
        return nullptr;
    };
    return walk(model.topItems());
}

// Passes only the recorder whose Name is "B", to show that the filter decides per recorder entry.
class OnlyNamed : public ox::IRecorderTreeFilter {
public:
    bool ShowRecorder(const CTreeNode* entry) override { return std::string(entry->child("Name")->getText()) == "B"; }
};

class RecorderTreeModelTest : public RecorderTreeFixture {
protected:
    // Fills the same model each time, so a second call in one test also checks that the old items
    // are replaced and not added to.
    std::string fill(RecorderTreeKind kind, bool remote = false, ox::IRecorderTreeFilter* filter = nullptr)
    {
        model.Fill(tree, kind, remote, filter, preselected);
        return dump(model.topItems());
    }
    ox::CRecorderTreeModel model;
    // Handed to Fill, which empties it once the path has been used. It is a member so that tests
    // can look at it afterwards.
    std::string preselected;
};

TEST_F(RecorderTreeModelTest, BackslashPartsBecomeOneFolder)
{
    recorder("A\\R1");
    recorder("A\\R2");
    recorder("Site\\Hall 2\\Rec 7");
    EXPECT_EQ(fill(RecorderTreeKind::eRecorders),
              "A(Folder)[R1(Recorder) R2(Recorder)] Site(Folder)[Hall 2(Folder)[Rec 7(Recorder)]]");
}

TEST_F(RecorderTreeModelTest, TopItemIsSharedWhateverItsRole)
{
    // At the top level "A" is reused as parent although it is a recorder. One level down the
    // recorder R1 is not reused: the path "A\\R1\\X" needs a folder there, so a second R1 with the
    // role Folder appears beside it.
    recorder("A");
    recorder("A\\R1");
    recorder("A\\R1\\X");
    EXPECT_EQ(fill(RecorderTreeKind::eRecorders), "A(Recorder)[R1(Recorder) R1(Folder)[X(Recorder)]]");
}

TEST_F(RecorderTreeModelTest, CameraKindShowsActiveCamerasAndBareRecorders)
{
    recorder("Bare");
    // The number after each camera name is its active flag. Dark has cameras but no active one and
    // is left out entirely, while Bare, which has no cameras at all, is still shown.
    recorder("Dark", {{"Cam 1", 0}, {"Cam 2", 0}});
    recorder("Site\\Rec", {{"Cam 1", 1}, {"Cam 2", 0}, {"Cam 3", 1}});
    EXPECT_EQ(fill(RecorderTreeKind::eCameras),
              "Bare(Recorder) Site(Folder)[Rec(Recorder)[Cam 1(Kamera) Cam 3(Kamera)]]");
}

TEST_F(RecorderTreeModelTest, TrackKindListsEveryTrack)
{
    CTreeNode* rec = recorder("Rec");
    track(rec, "Track 1", 1);
    track(rec, "S:Hall", 2, 1);
    // A recorder without tracks is still listed.
    recorder("Empty");
    EXPECT_EQ(fill(RecorderTreeKind::eTracks), "Rec(Recorder)[Track 1(Track) S:Hall(Track)] Empty(Recorder)");
}

TEST_F(RecorderTreeModelTest, RemoteServerOptionAndFilter)
{
    CTreeNode* a = recorder("A");
    CTreeNode* b = recorder("B");
    CTreeNode* c = recorder("C");
    // With the remote option a recorder needs isZentrix set and isHybrid not set. A passes, B
    // fails because it is hybrid, and C fails because it has no isZentrix.
    setInt(a, "isZentrix", 1);
    setInt(b, "isZentrix", 1);
    setInt(b, "isHybrid", 1);
    setInt(c, "isHybrid", 0);
    EXPECT_EQ(fill(RecorderTreeKind::eRecorders, true), "A(Recorder)");
    // The option is for recorders only.
    EXPECT_EQ(fill(RecorderTreeKind::eCameras, true), "A(Recorder) B(Recorder) C(Recorder)");
    OnlyNamed filter;
    EXPECT_EQ(fill(RecorderTreeKind::eRecorders, false, &filter), "B(Recorder)");
}

TEST_F(RecorderTreeModelTest, CameraNameWithBackslashStaysOneItem)
{
    // Backslashes split recorder names only. The getters must therefore take recorder and camera
    // from the items themselves: cutting the joined path "Rec\\Door\\Left" at its last backslash
    // would give the wrong pair.
    recorder("Rec", {{"Door\\Left", 1}});
    EXPECT_EQ(fill(RecorderTreeKind::eCameras), "Rec(Recorder)[Door\\Left(Kamera)]");
    ox::RecorderTreeResult r;
    ASSERT_TRUE(ox::selectedCamera(ox::recorderTreeSelection(model.topItems()[0]->children[0].get(), model), r));
    EXPECT_EQ(r.recorder, "Rec");
    EXPECT_EQ(r.camera, "Door\\Left");
}

TEST_F(RecorderTreeModelTest, PreselectedPathIsSelectedOnceAndCleared)
{
    recorder("Rec", {{"Cam 1", 1}, {"Cam 2", 1}});
    preselected = "Rec\\Cam 2";
    fill(RecorderTreeKind::eCameras);
    ASSERT_NE(model.selectedItem(), nullptr);
    EXPECT_EQ(ox::recorderTreePath(model.selectedItem()), "Rec\\Cam 2");
    EXPECT_TRUE(preselected.empty());
    // The first fill has emptied the path, so this one finds nothing to select and the earlier
    // selection is gone as well.
    fill(RecorderTreeKind::eCameras);
    EXPECT_EQ(model.selectedItem(), nullptr);
    // Kind 1 never selects.
    preselected = "Rec";
    fill(RecorderTreeKind::eRecorders);
    EXPECT_EQ(model.selectedItem(), nullptr);
    EXPECT_EQ(preselected, "Rec");
}

// One selected item and the answers expected for it. The two text fields are compared only where
// the flag before them is true, so they stay empty in the other rows.
struct GetterCase {
    const char* name;
    RecorderTreeKind kind;
    const char* path; // the selected item
    bool recorder;    // GetSelectedRecorder
    const char* recorderText;
    bool camera; // GetSelectedCamera
    const char* cameraText;
};

// In the camera kind a recorder with cameras below it gives no recorder, but a bare one does. In
// the track kind First is accepted although Track A hangs below it. A folder never gives a
// recorder, and a camera answers only the camera getter.
const GetterCase kGetters[] = {
    {"FolderIsNoRecorder", RecorderTreeKind::eCameras, "Site", false, "", false, ""},
    {"RecorderWithCamerasKind0", RecorderTreeKind::eCameras, "First", false, "", false, ""},
    {"NestedRecorderWithCameras", RecorderTreeKind::eCameras, "Site\\Rec", false, "", false, ""},
    {"FirstTopRecorderKind1", RecorderTreeKind::eRecorders, "First", true, "First", false, ""},
    {"FirstTopRecorderKind2", RecorderTreeKind::eTracks, "First", true, "First", false, ""},
    {"RecorderLeaf", RecorderTreeKind::eCameras, "Bare", true, "Bare", false, ""},
    {"NestedRecorderLeaf", RecorderTreeKind::eRecorders, "Site\\Rec", true, "Site\\Rec", false, ""},
    {"Camera", RecorderTreeKind::eCameras, "Site\\Rec\\Cam 1", false, "", true, "Cam 1"},
};

// WithParamInterface adds the parameter to the existing fixture, so fill and model stay available.
class RecorderTreeGetters : public RecorderTreeModelTest, public ::testing::WithParamInterface<GetterCase> {};

TEST_P(RecorderTreeGetters, Results)
{
    const GetterCase& c = GetParam();
    // Cameras and tracks are set up whatever the kind of the case. One tree then serves the whole
    // table, and the kind alone decides which children show.
    CTreeNode* first = recorder("First", {{"Cam A", 1}});
    track(first, "Track A", 1);
    recorder("Site\\Rec", {{"Cam 1", 1}});
    track(findNodeByPath(tree.root(), "Programm/RecorderList/00000001"), "Track 1", 1);
    recorder("Bare");
    fill(c.kind);
    const RecorderTreeItem* item = find(model, c.path);
    ASSERT_NE(item, nullptr) << dump(model.topItems());
    const ox::RecorderTreeSelection s = ox::recorderTreeSelection(item, model);
    ox::RecorderTreeResult r;
    EXPECT_EQ(ox::selectedRecorder(s, c.kind, r), c.recorder);
    if (c.recorder) {
        EXPECT_EQ(r.recorder, c.recorderText);
    }
    ox::RecorderTreeResult rc;
    EXPECT_EQ(ox::selectedCamera(s, rc), c.camera);
    if (c.camera) {
        // Fixed text is enough, since the single camera row of the table lies under this recorder.
        EXPECT_EQ(rc.recorder, "Site\\Rec");
        EXPECT_EQ(rc.camera, c.cameraText);
    }
    // No row selects a track, so this getter must refuse each of them, the track kind included.
    EXPECT_FALSE(ox::selectedTrack(s, rc));
}

// The row's name becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Items, RecorderTreeGetters, ::testing::ValuesIn(kGetters),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecorderTreeModelTest, TrackLeafGivesRecorderAndTrack)
{
    CTreeNode* rec = recorder("Site\\Rec");
    track(rec, "Track 3", 3);
    fill(RecorderTreeKind::eTracks);
    const RecorderTreeItem* item = find(model, "Site\\Rec\\Track 3");
    ASSERT_NE(item, nullptr);
    ox::RecorderTreeResult r;
    ASSERT_TRUE(ox::selectedTrack(ox::recorderTreeSelection(item, model), r));
    // The recorder comes back with its folder part, the track as its bare name.
    EXPECT_EQ(r.recorder, "Site\\Rec");
    EXPECT_EQ(r.track, "Track 3");
}

// Checks each role both ways, from role to text and back. The folder is the one role whose image
// changes on selection, from 1 to 0.
TEST(RecorderTreeRoles, TextsAndImages)
{
    const struct {
        RecorderTreeRole role;
        const char* text;
        int image;
        int selectedImage;
    } cases[] = {{RecorderTreeRole::eFolder, "Folder", 1, 0},
                 {RecorderTreeRole::eRecorder, "Recorder", 3, 3},
                 {RecorderTreeRole::eCamera, "Kamera", 2, 2},
                 {RecorderTreeRole::eTrack, "Track", 4, 4}};
    for (const auto& c : cases) {
        EXPECT_STREQ(ox::recorderTreeRoleText(c.role), c.text);
        RecorderTreeRole back{};
        ASSERT_TRUE(ox::recorderTreeRoleFromText(c.text, back));
        EXPECT_EQ(back, c.role);
        EXPECT_EQ(ox::recorderTreeImage(c.role, false), c.image);
        EXPECT_EQ(ox::recorderTreeImage(c.role, true), c.selectedImage);
    }
    RecorderTreeRole role{};
    // The match is case sensitive: "Folder" is known, "folder" is refused.
    EXPECT_FALSE(ox::recorderTreeRoleFromText("folder", role));
}

} // namespace

}  // namespace recorder_tree_model_test
