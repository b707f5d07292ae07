// CTrackAccess: one stored track, read and written through one interface.
//
// Each track format is a subclass (the recorder's own format is
// CLocalTrackAccessKest). A track object reads and writes only through a
// CDataSource, which the caller owns and opens; the track's Close closes the
// source too (so destroy or close a track before its source goes away).
//
// Pictures carry absolute 32-bit picture numbers. The track holds pictures
// first..last (picture count = last - first + 1, 0 or less when empty); one of
// them is the current picture, the target of every read. While appending,
// first <= current <= last + 1. Every read lands in the object's own buffer
// (GetBuffer/GetLength): the 512-byte picture header followed by the data
// length and the data, or a format's index record.
//
// Opening a store of unknown format: call Open on one object of each format
// in turn (the split element's order: MPEG tracks, recorder format, slot
// files, picture files, header-and-data tracks, MP4 files; the local writer's:
// recorder format, MPEG, header-and-data). Each Open first closes what the
// object had open, and returns false quickly when the store is not of its
// format; a failed Open leaves the source open and unowned.
//
// Writing a subclass: replace Open, ReadPictureSized, ReadHeaderSized and
// DescribeTo (pure here) and whichever of the other operations the format
// supports; the base versions are the "not supported" answers listed beside
// them. Your Close saves the state when dirty and then calls CloseBase; your
// destructor calls your Close.
//
// Not thread-safe: each object belongs to the thread that drives it. Readers
// of a store that a writer appends to hear of new pictures only through
// AddProgress.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "protocol/DeviceInfoEntries.h"

class CDataSource;
class CResultEntry;

// Results of CTrackAccess::WritePicture; 0 is success.
enum TrackWriteResult : int32_t {
    eTrackWriteOk = 0,
    eTrackNoSideFile = 2,          // the format's side file is not open
    eTrackWriteFailed = 5,         // writing to the store failed, or the data is unusable
    eTrackNoRoom = 6,              // larger than a slot, run table full, or out of memory
    eTrackFull = 9,                // a track without ring is full (the picture that filled it was stored)
    eTrackPositionOutOfRange = 10, // current lies outside first..last + 1
};

// One search item for CTrackAccess::Create.
struct TrackSearchItemParam {
    int32_t identifier = 0;
    int32_t values[3] = {0, 0, 0};
    std::string text; // CP850 bytes, as the recorder sends them
};

// What CTrackAccess::Create makes.
struct TrackCreateParams {
    int32_t blockSizeKb = 0;   // slot size in KB
    int32_t pictureCount = 0;  // slots of a ring track; initial count for growing formats
    int32_t reservedValue = 0; // the local writer passes 0xFFFFFF
    uint8_t ring = 0;          // when full, the oldest picture is overwritten
    uint8_t disorder = 0;      // stored as the track's time-disorder flag
    uint8_t extendedHeader = 0; // reserve room for the chunk area (recorder format)
    uint32_t formatCode = 0;   // "WLET", "MPEG" or "H264" from the local writer
    std::vector<TrackSearchItemParam> searchItems;
};

// What CTrackAccess::ReadGop loaded. All zero: the GOP could not be loaded.
struct GopSummary {
    int64_t first = 0;        // number of the GOP's first (key) picture
    int64_t end = 0;          // number of the first picture after the GOP
    int64_t firstTime = 0;    // time of the first picture (as in picture records)
    int64_t lastTime = 0;     // time of the last picture
    int64_t meanInterval = 0; // (lastTime - firstTime) / pictures in the GOP
    int64_t reserved = 0;
    uint8_t keyOnly = 0;      // the caller's key-only flag

    bool IsEmpty() const
    {
        return !first && !end && !firstTime && !lastTime && !meanInterval && !reserved && !keyOnly;
    }
};

// A stretch of pictures stored with one slot size (formats whose slots grow).
struct TrackRun {
    int32_t blockSizeKb = 0;  // slot size in KB
    int32_t firstPicture = 0; // first picture stored with it
};

class CTrackAccess {
public:
    static constexpr int kMaxRuns = 64;

    CTrackAccess();
    virtual ~CTrackAccess();
    CTrackAccess(const CTrackAccess&) = delete;
    CTrackAccess& operator=(const CTrackAccess&) = delete;

    // ---- position and state (not virtual) ----

    // n is relative to first: below 0 is taken as 0, at or above the picture
    // count as count - 1; current = first + n. True unless n had to change.
    bool SetPosition(int32_t n);
    int32_t GetPictureCount() const;
    // current - first (negative when current lies below first).
    int64_t GetPosition() const;
    int32_t GetUserData() const { return m_userValue; }
    void SetUserData(int32_t value) { m_userValue = value; }
    // Pictures were added since the caller last looked.
    bool IsModified() const { return m_changed != 0; }
    void ClearModified() { m_changed = 0; }

    uint8_t* GetBuffer() { return m_buffer.get(); }
    const uint8_t* GetBuffer() const { return m_buffer.get(); }
    int32_t GetCapacity() const { return m_capacity; }
    int32_t GetLength() const { return m_length; }
    int32_t GetSlotCount() const { return m_slotCount; }
    int32_t GetFirst() const { return m_first; }
    int32_t GetLast() const { return m_last; }
    int32_t GetCurrent() const { return m_current; }
    int32_t GetRunCount() const { return m_runCount; }
    // Run i; a zero run outside 0..GetRunCount() - 1.
    TrackRun GetRun(int i) const;
    const std::vector<CSearchItem>& GetSearchItems() const { return m_searchItems; }
    // The track's name, number and value as the track list shows them.
    const CTrackEntry& GetEntry() const { return m_entry; }
    CDataSource* GetSource() const { return m_source; }

    // ---- operations of the formats; the base answers "not supported" ----

    // Writes the buffer to a fixed-size slot. Base: false.
    virtual bool WriteSlot(int32_t slot);
    // Opens an existing track on the source; false when the source does not
    // hold a track of this format. Callers pass 0 as reserved.
    virtual bool Open(CDataSource* source, int32_t reserved) = 0;
    // Saves the state when dirty (formats that keep one), frees everything
    // and closes the source. Base: the base close step (CloseBase).
    virtual void Close();
    // Creates a new, empty track on an opened source. Base: false.
    virtual bool Create(CDataSource* source, const TrackCreateParams& params);
    // Reads the current picture. Base: ReadPictureSized(capacity).
    virtual bool ReadPicture();
    // Reads the current picture from a slot of that many bytes.
    virtual bool ReadPictureSized(int32_t bytes) = 0;
    // Reads only the current picture's header (or index record).
    // Base: ReadHeaderSized(capacity).
    virtual bool ReadHeader();
    virtual bool ReadHeaderSized(int32_t bytes) = 0;
    // Appends one picture (or one GOP); a TrackWriteResult. `wrappedOut` gets
    // 1 when an old picture was overwritten, `writtenOut` the pictures
    // stored; either may be null. `grow` lets the slot size grow. Base: 0.
    virtual int32_t WritePicture(const void* data, int32_t length, bool grow, int32_t* wrappedOut,
                                 int32_t* writtenOut);
    // Extends the store to the full track size. Base: false.
    virtual bool Preallocate();
    // Empties the track logically (first 0, last -1, current 0). Base: false.
    virtual bool Restart();
    // Writes the track state (header, index) to the store and clears dirty.
    // Base: false.
    virtual bool SaveState();
    // Loads the GOP holding the picture at `position` into `gop`. Base: an
    // all-zero summary.
    virtual GopSummary ReadGop(int64_t position, CResultEntry& gop, bool keyOnly);
    // Nearest key picture from `position` in a direction, -1 when none. Base: 0.
    virtual int64_t FindKeyPicture(int64_t position, bool forward);
    // Mean stored bytes per picture. Base: 0.
    virtual int64_t GetMeanPictureSize();
    // Binds a cursor to the entry and the search items.
    virtual void DescribeTo(CListCursor& cursor) = 0;
    // The stored state is older than the object's. Base: the dirty byte.
    virtual bool IsDirty();
    // First step of turning a recording into its final form. Base: false.
    virtual bool BeginFinish();
    // One bounded slice of finishing; call until IsFinished. Base: false.
    virtual bool FinishStep();
    virtual bool IsFinished();     // base: false
    virtual bool CanAppend();      // base: false
    // False once a picture older than its predecessor was stored. Base: true.
    virtual bool IsTimeOrdered();
    // Copies range and runs to another object on the same store. Base: nothing.
    virtual void CopyStateTo(CTrackAccess& other);
    // Advances a reader's view after the writer appended. Base: nothing.
    virtual void AddProgress(int32_t firstDelta, int32_t lastDelta, const CTrackAccess& writer);

protected:
    // The base close step: frees the buffer, closes the source (when there
    // is one), drops the search items and the entry, clears every field.
    void CloseBase();
    // A new zeroed buffer of `capacity` bytes in place of the old one (whose
    // bytes are lost); capacity and length follow. False when memory runs out.
    bool AllocateBuffer(int32_t capacity);
    // Binds the cursor to the entry and, when there are any, the search items.
    void DescribeEntryAndItems(CListCursor& cursor);
    // other's first and last = ours, other's slot count = the larger of the
    // two, and with `withRuns` other's runs = ours.
    void CopyRangeTo(CTrackAccess& other, bool withRuns) const;
    // Picture count and position are formed in 64 bits, then kept in 32.
    static bool FitsPictureNumber(int64_t n) { return n >= INT32_MIN && n <= INT32_MAX; }

    int32_t m_capacity = 0;              // bytes of the picture buffer
    int32_t m_length = 0;                // bytes of the current picture in the buffer
    std::unique_ptr<uint8_t[]> m_buffer; // the picture buffer
    int32_t m_slotCount = 0;             // ring size, or picture count of the other formats
    int32_t m_current = 0;
    int32_t m_first = 0;
    int32_t m_last = 0;
    std::array<TrackRun, kMaxRuns> m_runs{};
    int32_t m_runCount = 0;
    std::vector<CSearchItem> m_searchItems;
    int32_t m_userValue = 0;
    CTrackEntry m_entry;
    CDataSource* m_source = nullptr;     // not owned
    uint8_t m_changed = 0;               // pictures added since the caller looked
    uint8_t m_dirty = 0;                 // the stored state is older than ours
};
