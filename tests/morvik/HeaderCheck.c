/* Compiled as C99 with warnings as errors: the public header is plain C. */
#include "morvik/Morvik.h"

int morvik_header_check(void);

int morvik_header_check(void)
{
    MorvikFrameInfo info = {0, 0, 0, 3, 25};
    MorvikDisplayHost host = {sizeof(MorvikDisplayHost), 0, 0, 0, 0, 0};
    (void)host;
    return info.type + MORVIK_ERR_JPEG;
}
