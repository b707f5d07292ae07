// CHdrTrackAccess: tracks of GOP records (an 8192-byte extended picture
// header with its frame table, then the GOP's payload), the form in which
// H.264 and like streams arrive. Little-endian throughout.
//
// While recording: the data file holds, GOP after GOP, the GOP's decoder
// set-up block and its payload; a side file (data file name + ".hdr") holds
// the GOP headers, 8192 bytes each. WritePicture sets in each header: u64 at
// 68 = offset of the payload in the data file, u64 at 372 = number in this
// track of the GOP's first picture, CRC-16 over 8..511 at 6 and over
// 8..8191 at 4.
//
// Finished data file (BeginFinish, then FinishStep until IsFinished): the
// GOP data (D bytes), zeros up to 512 x A (the next multiple of 512), the
// header area (GOP count x 8192 bytes) at 512 x A, a 512-byte tail block at
// 512 x (A + 16 x GOP count), and as the file's last 8 bytes the tail
// block's offset. Tail block (zero where not listed): CRC-16 over 8..99 at
// 6; 5 at 8; GOP count u64 at 16; 0 u64 at 24 (its first byte: camera
// number); A + 16 x GOPs + 1 u64 at 32; 163 u32 at 48; 5 u16 at 54;
// (A + 16 x GOPs) / GOPs u16 at 56; the track name (CP850, NUL-padded) at
// 80 (20 bytes); CRC-16 over 104..195 at 102; 5 at 104; GOP count u64 at
// 112; A u64 at 120; 16 x GOPs u64 at 128; 163 u32 at 144; 5 u16 at 150;
// 8 u16 at 152; picture count u64 at 504. The ".hdr" file is deleted once
// everything is written; a finish cut short by a failed write keeps it and
// can be resumed (FinishStep again) or begun again (BeginFinish).
//
// Reading a finished file goes GOP by GOP: the GOP window is the GOP whose
// pictures hold the current picture (it starts on the first GOP as its
// header gives it, and walks header by header, never past the GOP table);
// ReadGop loads it into a CResultEntry and JoinHeaderBlock rebuilds the
// whole GOP record from it. WritePicture takes records whose set-up block
// fits its 72-byte field and that hold at least one picture.
//
// A track just created stays open through the following Close (the local
// writer closes it and opens it again before appending).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tracks/records/GopIndex.h"
#include "tracks/formats/TrackAccess.h"
#include "tracks/drives/WinFile.h"

class CHdrTrackAccess : public CTrackAccess {
public:
    static constexpr int32_t kHeaderBytes = 8192;
    static constexpr int32_t kTailBytes = 512;
    static constexpr int32_t kNameBytes = 20;
    static constexpr int32_t kOpenCapacity = 40;
    // Headers copied per finishing step.
    static constexpr int32_t kFinishHeadersPerStep = 32;
    // Bytes read by ReadGop for the header and its rounding, counted beside
    // the data for GetMeanPictureSize.
    static constexpr int64_t kReadOverheadBytes = 8476;
    static constexpr const char* kSideSuffix = ".hdr";

    CHdrTrackAccess();
    ~CHdrTrackAccess() override;

    bool Open(CDataSource* source, int32_t reserved) override;
    void Close() override;
    bool Create(CDataSource* source, const TrackCreateParams& params) override;
    bool WriteSlot(int32_t slot) override;
    bool ReadPicture() override;
    bool ReadPictureSized(int32_t bytes) override;
    bool ReadHeaderSized(int32_t bytes) override;
    int32_t WritePicture(const void* data, int32_t length, bool grow, int32_t* wrappedOut,
                         int32_t* writtenOut) override;
    // The camera number read from the tail; the rest stays empty.
    const GopDescription& GetDescription() const { return m_description; }
    bool Preallocate() override;
    bool Restart() override;
    bool SaveState() override;
    GopSummary ReadGop(int64_t position, CResultEntry& gop, bool keyOnly) override;
    int64_t FindKeyPicture(int64_t position, bool forward) override;
    int64_t GetMeanPictureSize() override;
    void DescribeTo(CListCursor& cursor) override;
    bool BeginFinish() override;
    bool FinishStep() override;
    bool IsFinished() override;
    bool CanAppend() override;
    bool IsTimeOrdered() override;

    // The whole GOP record of the GOP last loaded by ReadGop: its 8192-byte
    // header, then the GOP's data. `out` is replaced; the kept header is
    // released. The record's length, or -1 when no header is kept.
    int32_t JoinHeaderBlock(const CResultEntry& gop, std::vector<uint8_t>& out);
    // The time of picture n (a track position) as a time stamp value
    // (microseconds since 1601); 0 when it cannot be read.
    int64_t ReadIndexEntry(int32_t n);

    int64_t GetGopCount() const { return m_gopCount; }
    int64_t GetTrackPictureCount() const { return m_pictureCount; }
    int64_t GetHeaderAreaOffset() const { return m_headerAreaOffset; }
    int64_t GetGopIndex() const { return m_window.gopIndex; }
    uint32_t GetWindowFirst() const { return m_window.first; }
    uint32_t GetWindowLast() const { return m_window.last; }
    const std::string& GetTrackName() const { return m_name; }
    const std::string& GetSideFileName() const { return m_sideName; }

private:
    // The GOP whose pictures hold the current picture.
    struct Window {
        int64_t gopIndex = 0;
        uint32_t first = 0;
        uint32_t last = 0;
        uint32_t count = 0;
        bool loaded = false;
    };
    enum class FinishPhase { eNone, eHeaders, eTail, eDone, };

    void ClearFormatState();
    // Reads the first `bytes` of GOP i's header (finished file or side file).
    bool ReadGopHeader(int64_t gop, uint8_t* out, size_t bytes = kHeaderBytes);
    bool LoadWindow(int64_t gop);
    bool PositionWindow();
    // The tail block of a file whose header area lies at 512 x a.
    std::array<uint8_t, kTailBytes> BuildTail(int64_t a) const;

    CWinFile m_side;                 // the ".hdr" file while recording
    std::string m_sideName;
    std::string m_name;              // last path element of the data file's name
    std::vector<uint8_t> m_headerCopy; // header of the GOP last loaded; empty once released
    GopDescription m_description;   // camera number from the tail
    Window m_window;
    int64_t m_headerAreaOffset = 0;  // finished file: where the headers lie
    int64_t m_gopCount = 0;
    int64_t m_pictureCount = 0;
    int64_t m_dataBytes = 0;         // data file bytes written (set-up blocks and payloads)
    int64_t m_nextFirstPicture = 0;  // number of the next GOP's first picture
    int64_t m_bytesRead = 0;         // by ReadGop, for the mean picture size
    int64_t m_picturesRead = 0;
    uint8_t m_keptOpen = 0;
    uint8_t m_finished = 0;
    // Finishing: A, the headers copied so far, the phase.
    int64_t m_finishA = 0;
    int64_t m_finishCopied = 0;
    FinishPhase m_phase = FinishPhase::eNone;
};
