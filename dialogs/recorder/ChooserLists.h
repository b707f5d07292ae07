// What the recorder and track choosers list, free of the toolkit: the
// recorders a user group may see, and tracks of one kind in natural order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CDataTree;
class CTreeNode;

namespace ox {

struct RecorderChoiceRow {
    std::string name;
    int32_t index = 0; // position in Programm/RecorderList
};

// The recorders the current user (Runtime/CurrentUser/UserGroups) may see,
// sorted by name ignoring case; with remoteServerOnly only those reached
// through a remote server. Takes the tree lock.
std::vector<RecorderChoiceRow> recorderChoices(CDataTree& tree, bool remoteServerOnly);

// Track kinds of the chooser's radio group (the track's Sort).
enum class TrackFilter { eLongplay = 0, eSTrack = 1, eSaved = 2 };

struct TrackRow {
    std::string text;
    int32_t id = 0;
};

class CTrackChoiceList {
public:
    void setFilter(TrackFilter filter) { m_filter = filter; }
    TrackFilter filter() const { return m_filter; }
    void clear() { m_rows.clear(); }
    // Lists the track when its name is not empty and its sort is the
    // filter's (S-Track and Saved drop the name's first two characters),
    // at its place in natural order. The row's index, or -1.
    int add(const std::string& name, int32_t id, int32_t sort);
    // Adds every item of a track list; idKey names the id ("TrackID" for a
    // recorder's list, "ID" for a remote server's). An item without Sort
    // counts as Longplay. The caller holds the tree lock.
    void addAll(const CTreeNode* trackList, const char* idKey);
    const std::vector<TrackRow>& rows() const { return m_rows; }

private:
    TrackFilter m_filter = TrackFilter::eLongplay;
    std::vector<TrackRow> m_rows;
};

} // namespace ox
