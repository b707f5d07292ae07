// A split window's operation mode is stored in presets and published to
// other programs by its number: each name keeps its number.
#include <gtest/gtest.h>

#include <set>

#include "ui/SplitOperationMode.h"

namespace split_operation_mode_test {

using namespace ox;

TEST(SplitOperationMode, NumbersStay)
{
    struct Case {
        const char* name;
        SplitOperationMode mode;
        int32_t number;
    } cases[] = {
        {"Normal", kModeNormal, 0},
        {"Backup", kModeBackup, 1},
        {"CameraControl", kModeCameraControl, 2},
        {"PictureProcessing", kModePictureProcessing, 3},
        {"Tour", kModeTour, 4},
        {"Zentrix", kModeZentrix, 5},
        {"Search", kModeSearch, 6},
        {"ZentrixTrack", kModeZentrixTrack, 7},
    };
    std::set<int32_t> numbers;
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<int32_t>(c.mode), c.number) << c.name;
        EXPECT_TRUE(numbers.insert(c.mode).second) << c.name << " shares its number";
    }
}

} // namespace split_operation_mode_test
