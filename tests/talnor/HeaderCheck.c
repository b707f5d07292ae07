/* Compiled as C99 with warnings as errors: the public headers are plain C. */
#include "platform/outside/cardlib/CardLib.h"
#include "talnor/Talnor.h"

int talnor_header_check(void);

int talnor_header_check(void)
{
    TalnorClientInfo info = {1, 1, 0, "127.0.0.1", 0, 0, 0, 0};
    TalnorUserBlock block = {{0}, 48};
    CardRegion region = {0, 0, 352, 288, 0, 1};
    (void)region;
    return info.channel + block.length + TALNOR_STATE_REFUSED + CARDLIB_MAX_CHANNELS;
}
