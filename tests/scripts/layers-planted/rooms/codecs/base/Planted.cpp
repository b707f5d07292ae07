// The decoders' base that reaches up into a decoder: refused.
#include "codecs/mpeg/MpegVideoDecoder.h"
