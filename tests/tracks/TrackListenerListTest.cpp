/*
 * Checks the list that connects the writer of a track with the readers of the same name. Register
 * puts a track under a name as writer (1) or reader (0) and returns the shared entry, through
 * which NotifyReaders passes progress on. ReleaseTrack takes a track out of every entry and drops
 * entries left empty, while DestroyAll drops everything at once. ListeningTrack stands in for real
 * tracks and records the calls it receives.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tracks/formats/TrackAccess.h"
#include "tracks/formats/TrackListenerList.h"

namespace track_listener_list_test {

namespace {

// Records the progress it is told about.
class ListeningTrack : public CTrackAccess {
public:
    // The list does not need an opened track, so opening and reading simply fail here.
    bool Open(CDataSource*, int32_t) override { return false; }
    bool ReadPictureSized(int32_t) override { return false; }
    bool ReadHeaderSized(int32_t) override { return false; }
    void DescribeTo(CListCursor&) override {}
    void AddProgress(int32_t firstDelta, int32_t lastDelta, const CTrackAccess& writer) override
    {
        // Keeps the writer's address, so a test can check that the very same object was passed on.
        calls.push_back({firstDelta, lastDelta, &writer});
    }
    struct Call {
        int32_t first;
        int32_t last;
        const CTrackAccess* writer;
    };
    std::vector<Call> calls;
};

} // namespace

TEST(TrackListenerList, OneWriterManyReadersPerName)
{
    CTrackListenerList list;
    ListeningTrack writer, other, reader1, reader2;
    CTrackListenerEntry* entry = list.Register("/t/a.trk", 1, &writer);
    ASSERT_NE(entry, nullptr);
    // A second writer is refused with null and leaves no node behind, as the count below shows.
    EXPECT_EQ(list.Register("/t/a.trk", 1, &other), nullptr);
    EXPECT_EQ(list.Register("/t/a.trk", 0, &reader1), entry);
    EXPECT_EQ(list.Register("/t/a.trk", 0, &reader1), entry);
    EXPECT_EQ(list.Register("/t/a.trk", 0, &reader2), entry);
    // One writer, reader1 twice and reader2: registering the same reader again adds another node
    // instead of being merged.
    EXPECT_EQ(entry->NodeCount(), 4);
    // Another name is another entry; names compare byte for byte.
    CTrackListenerEntry* second = list.Register("/t/A.trk", 1, &other);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, entry);
    EXPECT_EQ(list.FirstEntry(), second); // new entries go to the head
    EXPECT_EQ(list.FindEntry("/t/a.trk"), entry);
    // A name that is only the beginning of a registered one does not match.
    EXPECT_EQ(list.FindEntry("/t/a.tr"), nullptr);
}

TEST(TrackListenerList, NotifyReadersSkipsTheWriter)
{
    CTrackListenerList list;
    ListeningTrack writer, reader;
    CTrackListenerEntry* entry = list.Register("x", 0, &reader);
    // The reader came first and created the entry; the writer joins it, so the order of
    // registration does not matter.
    ASSERT_EQ(list.Register("x", 1, &writer), entry);
    // The writer may also listen to itself as a reader node of another name.
    list.Register("y", 0, &writer);
    entry->NotifyReaders(1, 3, writer);
    ASSERT_EQ(reader.calls.size(), 1u);
    EXPECT_EQ(reader.calls[0].first, 1);
    EXPECT_EQ(reader.calls[0].last, 3);
    EXPECT_EQ(reader.calls[0].writer, &writer);
    // Progress stays within the entry it was reported to, so the writer's reader node under "y"
    // hears nothing.
    EXPECT_TRUE(writer.calls.empty());
}

TEST(TrackListenerList, ReleaseTrackRemovesEmptyEntries)
{
    CTrackListenerList list;
    ListeningTrack writer, reader;
    list.Register("a", 1, &writer);
    list.Register("b", 0, &reader);
    list.Register("b", 1, &writer);
    // One call covers both names: "a" held only the writer and disappears, "b" stays because of
    // its reader.
    EXPECT_TRUE(list.ReleaseTrack(&writer));
    EXPECT_EQ(list.FindEntry("a"), nullptr);
    ASSERT_NE(list.FindEntry("b"), nullptr);
    EXPECT_FALSE(list.FindEntry("b")->HasWriter());
    // False means that the track was not registered anywhere.
    EXPECT_FALSE(list.ReleaseTrack(&writer));
    // With the writer gone another may register.
    ListeningTrack next;
    EXPECT_NE(list.Register("b", 1, &next), nullptr);
    EXPECT_TRUE(list.ReleaseTrack(&reader));
    EXPECT_TRUE(list.ReleaseTrack(&next));
    EXPECT_EQ(list.FirstEntry(), nullptr);
}

TEST(TrackListenerList, DestroyAllEmptiesTheList)
{
    CTrackListenerList list;
    ListeningTrack track;
    list.Register("a", 0, &track);
    list.Register("b", 1, &track);
    // Drops entries that still have nodes. The tracks are local objects of the test, so the list
    // must not delete them.
    list.DestroyAll();
    EXPECT_EQ(list.FirstEntry(), nullptr);
    EXPECT_EQ(list.FindEntry("a"), nullptr);
}

}  // namespace track_listener_list_test
