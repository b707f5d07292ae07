/*
 * Turns a view mode into cameras per row; mode 7 gives 7 - 4 = 3.
 */
#include "core/services/ViewModeGrid.h"

int32_t GridSizeOfViewMode(int32_t viewMode)
{
    if (viewMode >= 2 && viewMode <= 5)
        return viewMode;
    if (viewMode >= 6 && viewMode <= 9)
        return viewMode - 4;
    return 1;
}
