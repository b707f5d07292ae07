// CLocalTrackAccessKest: the recorder line's own track format, a header
// followed by a ring of fixed-size picture slots. Local tracks of the local
// writer ("WLET") and tracks on backup media use it. Little-endian throughout.
//
// Store layout. H = the source's header offset, D = its data offset.
// H = 0 (a plain file):
//   0        u32 L: length of the header area that follows (508, or 2044
//            with a chunk area); negative is refused
//   4        the 96-byte track header; zeros up to 512
//   512      chunk area (when L > 516): a chunk block "DATA" holding "OFFS"
//            (the run table: {i32 block size KB, i32 first picture} each)
//            and "SITS" (u32 count, then per search item four i32 and a
//            NUL-terminated CP850 text)
//   L + 4    slot i at D + L + 4 + i x slot size
// H != 0 (a track inside a larger medium): the 96-byte header at H, no chunk
// area, slot i at D + i x slot size.
// A slot holds one picture record: 512-byte picture header, u32 data length,
// data. Slot size = block size in KB x 1024.
//
// Track header version 3 (the only one written; checked by the 8-bit CRC over
// bytes 0..93 stored at 95): bytes A and B at 0 and 1, block size KB u16 at
// 8, slot count u32 at 10, u32 0 at 14, (slots x KB) / 2 + 1 at 18, flags u32
// at 22, write position u32 at 26, 5 at 30, name (15 CP850 bytes + NUL) at
// 34, version u16 3 at 84, track number u32 at 90. Versions 5 and 6 (read
// only; CRC-16 over 4..95 at 2): version u16 at 4, slot count i64 at 12,
// write position i64 at 36, flags at 44, block size KB u16 at 52, track
// number at 60, name (20 bytes) at 76.
// Flags: 0x21 always, 0x02 wrapped (every slot holds a picture), 0x08 ring
// (overwrite the oldest picture when full), 0x80 time disorder.
//
// Growing tracks (WritePicture with grow): when a picture needs a larger slot
// a run {new KB, its picture number} is added (at most 64); picture n lies at
// data start + n x the slot size of the last run starting at or before n.
// Finishing (BeginFinish, then FinishStep until IsFinished; one batch of up
// to 32 pictures per call) rewrites every picture with the largest slot
// size and empties the run table. A finish cut short keeps a run for the
// pictures already moved and saves the track as wrapped, so it reads back
// whole and can be finished later.
#pragma once

#include <cstdint>

#include "core/data/ByteBuffer.h"
#include "core/data/ChunkBlock.h"
#include "tracks/formats/TrackAccess.h"

class CLocalTrackAccessKest : public CTrackAccess {
public:
    static constexpr int kHeaderBlockBytes = 512;
    static constexpr int kTrackHeaderBytes = 96;
    static constexpr int kRecordHeadBytes = 516; // picture header + data length
    static constexpr int kPlainHeaderArea = 508;
    static constexpr int kExtendedHeaderArea = 2044;
    static constexpr int kNameChars = 15;
    static constexpr int kMaxBlockSizeKb = 65535;
    static constexpr int kFinishBatch = 32;
    // Pictures moved per finishing batch are capped so the work buffer stays
    // below this size.
    static constexpr int64_t kFinishWorkLimitBytes = 64 << 20;

    CLocalTrackAccessKest();
    ~CLocalTrackAccessKest() override;

    bool Open(CDataSource* source, int32_t reserved) override;
    void Close() override;
    bool Create(CDataSource* source, const TrackCreateParams& params) override;
    bool WriteSlot(int32_t slot) override;
    bool ReadPicture() override;
    bool ReadPictureSized(int32_t bytes) override;
    bool ReadHeader() override;
    bool ReadHeaderSized(int32_t bytes) override;
    int32_t WritePicture(const void* data, int32_t length, bool grow, int32_t* wrappedOut,
                         int32_t* writtenOut) override;
    bool Preallocate() override;
    bool Restart() override;
    bool SaveState() override;
    void DescribeTo(CListCursor& cursor) override;
    bool BeginFinish() override;
    bool FinishStep() override;
    bool IsFinished() override;
    bool CanAppend() override;
    bool IsTimeOrdered() override;
    void CopyStateTo(CTrackAccess& other) override;
    void AddProgress(int32_t firstDelta, int32_t lastDelta, const CTrackAccess& writer) override;

    int32_t GetBlockSizeKb() const { return m_blockSizeKb; }
    int32_t GetHeaderVersion() const { return m_headerVersion; }
    int32_t GetHeaderByteA() const { return m_headerByteA; }
    int32_t GetHeaderByteB() const { return m_headerByteB; }
    int32_t GetTrackNumber() const { return m_trackNumber; }
    bool IsWrapped() const { return m_wrapped != 0; }
    bool IsRing() const { return m_ring != 0; }
    int64_t GetDataStart() const { return m_dataStart; }

private:
    struct HeaderFields;
    bool ReadHeaderV5(const uint8_t* header, HeaderFields& out);
    bool ReadHeaderV3(const uint8_t* header, HeaderFields& out);
    bool ParseChunkArea(const uint8_t* bytes, int32_t length);
    bool BuildChunkArea(int32_t room);
    bool BuildSearchItemRecords();
    void ClearFormatState();
    bool InRange(int64_t picture) const { return picture >= m_first && picture <= m_last; }
    int32_t SlotOf(int64_t picture) const;
    int32_t LargestRunKb() const;
    // Index of the last run starting at or before the picture, -1 when none.
    int LastRunAtOrBefore(int64_t picture) const;
    // Slot bytes of the current picture with runs; raises the buffer to the
    // largest run. 0 when the picture lies before every run or memory runs out.
    int32_t CurrentSlotBytes();
    bool RaiseBlockSize(int32_t kb);
    // The 512-byte picture header of any picture number into the buffer.
    bool ReadHeaderOf(int64_t picture);
    bool TransferRange(bool write, int32_t count, uint8_t* buffer, int32_t slotBytes);
    void KeepMovedRun();
    bool RecoverState();
    // Takes the whole pictures a recording holds past its saved write
    // position (its program ended before it saved the header again).
    void TakeUnsavedPictures();

    int32_t m_blockSizeKb = 0;    // slot size of the newest run
    int32_t m_headerVersion = 0;
    int32_t m_headerByteA = 0;
    int32_t m_headerByteB = 0;
    uint8_t m_wrapped = 0;
    uint8_t m_disorder = 0;       // a picture older than its predecessor was stored
    uint8_t m_ring = 0;
    int64_t m_headerOffset = 0;   // H
    int64_t m_dataStart = 0;      // D, plus L + 4 when H = 0
    int32_t m_trackNumber = 0;
    CChunkWriter m_chunks;        // reads and builds the chunk area
    CByteBuffer m_itemRecords;    // "SITS" data being built
    int32_t m_finishBatch = kFinishBatch;
    CByteBuffer m_finishWork;
    bool m_finishing = false;     // BeginFinish ran, FinishStep not yet done
};
