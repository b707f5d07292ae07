// The split-picture service over the decompression thread's split pictures:
// what the split communication does to a split's picture object.
#pragma once

#include <cstdint>
#include <vector>

#include "core/services/SplitPictureService.h"

namespace ox {

class CSplitPictureSet;

class CSplitPictureAccess final : public ISplitPictureService {
public:
    explicit CSplitPictureAccess(CSplitPictureSet& set) : m_set(set) {}

    void* picture(int split) override;
    bool preparedForMpeg4(int split) override;
    void prepareForMpeg4(int split) override;
    void reset(int split) override;
    bool drawing(int split) override;
    void copySettings(int from, int to) override;
    bool resize(int split, int32_t width, int32_t height, const uint8_t* pixels) override;
    void signal(int split) override;
    int64_t pictureTime(int split) override;
    int32_t pictureId(int split) override;
    void takePicture(int split, const uint8_t* data, size_t length) override;

private:
    CSplitPictureSet& m_set;
    // Split communication thread only.
    std::vector<uint8_t> m_mpeg4;
};

} // namespace ox
