/*
 * Checks the cameras per row for view modes -1 to 11: modes 6 to 9 repeat the sizes of 2 to 5, the
 * others outside 2 to 5 give 1.
 */
#include <gtest/gtest.h>

#include "core/services/ViewModeGrid.h"

namespace view_mode_grid_test {

TEST(ViewModeGrid, CamerasPerRowOfEachViewMode)
{
    const struct {
        int32_t mode, grid;
    } cases[] = {{-1, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5},
                 {6, 2}, {7, 3}, {8, 4}, {9, 5}, {10, 1}, {11, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(GridSizeOfViewMode(c.mode), c.grid) << c.mode;
}

}  // namespace view_mode_grid_test
