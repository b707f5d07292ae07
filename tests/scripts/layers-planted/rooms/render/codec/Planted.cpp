// A codec class that reaches up into the RTP client: refused.
#include "render/picture/OsdCanvas.h"
#include "../rtp/RtpLayer.h"
