// The picture objects of the splits as the split communication reaches
// them, by split index. The program installs the decompression thread's
// pictures; without that the plain service answers that no split has one.
#pragma once

#include <cstddef>
#include <cstdint>

class ISplitPictureService {
public:
    virtual ~ISplitPictureService() = default;
    // The split's picture object (opaque to the caller), or null.
    virtual void* picture(int split) = 0;
    virtual bool preparedForMpeg4(int split) = 0;
    virtual void prepareForMpeg4(int split) = 0;
    virtual void reset(int split) = 0;
    // True while the picture object draws pictures.
    virtual bool drawing(int split) = 0;
    // Copies the picture settings of split `from` into split `to`.
    virtual void copySettings(int from, int to) = 0;
    // Sizes the picture to width x height and copies width x height x 4
    // bytes; false when the size is not usable.
    virtual bool resize(int split, int32_t width, int32_t height, const uint8_t* pixels) = 0;
    // Tells the drawing side that a new picture is there.
    virtual void signal(int split) = 0;
    // The time of the split's last picture (ms) and its id.
    virtual int64_t pictureTime(int split) = 0;
    virtual int32_t pictureId(int split) = 0;
    // Takes a picture record as a new picture.
    virtual void takePicture(int split, const uint8_t* data, size_t length) = 0;
};

// The installed service; the plain one when none is.
ISplitPictureService& SplitPictureService();
// Installs `service` (null: the plain one again).
void SetSplitPictureService(ISplitPictureService* service);
