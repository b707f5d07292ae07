// Fuzzes the picture record reader: every header form, "SNAKE", "INFO" and
// the tagged info list.
#include <cstddef>
#include <cstdint>

#include "tracks/records/PictureInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    CPictureInfo info;
    if (info.parse(data, size) == kPictureParsed) {
        info.getTimeText();
        info.isModified(0x12345678);
        // The set-up block lies inside the frame.
        if (info.isExtended &&
            (info.setupData < data || info.setupLength > CPictureInfo::kSetupMaxBytes ||
             info.setupData + info.setupLength > data + size))
            __builtin_trap();
        // A CP850 character takes up to 3 UTF-8 bytes; "INFO" names up to 4.
        if (info.getExtraDataSize() < 0 || info.infoLine.size() > 3 * CPictureInfo::kInfoLineBytes ||
            info.cameraName.size() > 4 * CPictureInfo::kNameBytes ||
            info.deviceName.size() > 4 * CPictureInfo::kNameBytes)
            __builtin_trap();
        CPictureInfo copy = info;
        copy.parse(data, size);
    }
    // The same bytes as a tagged info list handed in directly.
    CPictureInfo tags;
    tags.parseInfoTags(data, size);
    return 0;
}
