// CPictureFileTrackAccess: a single picture in a file of its own (under
// 64 KB): D bytes of picture data, starting with 0xFFFFFFFF, followed by the
// picture's 512-byte header, ending with 0xBBBBBBBB. Reads hand out the
// picture as a picture record (header, u32 D, data). Read-only.
#pragma once

#include <cstdint>

#include "tracks/formats/TrackAccess.h"

class CPictureFileTrackAccess : public CTrackAccess {
public:
    static constexpr int64_t kMaxFileBytes = 65536; // files of this size or more are refused
    static constexpr int32_t kHeaderBytes = 512;
    static constexpr uint32_t kDataMark = 0xFFFFFFFFu;
    static constexpr uint32_t kHeaderMark = 0xBBBBBBBBu;

    CPictureFileTrackAccess();
    ~CPictureFileTrackAccess() override;

    bool Open(CDataSource* source, int32_t reserved) override;
    void Close() override;
    bool ReadPictureSized(int32_t bytes) override;
    bool ReadHeaderSized(int32_t bytes) override;
    void DescribeTo(CListCursor& cursor) override;

    int32_t GetDataLength() const { return m_dataLength; }

private:
    int32_t m_dataLength = 0; // D
};
