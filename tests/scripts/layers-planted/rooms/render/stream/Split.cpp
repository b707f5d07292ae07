// The split's decoding may use every room below it.
#include "render/codec/Codec.h"
#include "render/rtp/RtpVideoClient.h"
#include "render/picture/FrameSlot.h"
