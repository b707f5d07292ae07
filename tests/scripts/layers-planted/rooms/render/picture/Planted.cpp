// A picture piece that reaches up into the split's decoding: refused.
#include "render/picture/FrameSlot.h"
#include "render/stream/SplitPicture.h"
