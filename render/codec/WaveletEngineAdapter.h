// The program's wavelet engine behind the codec's engine interface: each
// engine made by the factory drives one CWaveletEngine for 720 pixels by the
// full height of the video standard, writing 32-bit pixels.
#pragma once

#include <memory>

#include "render/codec/IWaveletEngine.h"

namespace ox {

// An engine for an implementation choice (nonzero: the 16-bit
// implementation) and a full picture height of 576 or 486 lines; null for any
// other height.
std::unique_ptr<IWaveletEngine> MakeWaveletEngine(int choice, int fullHeight);

// The factory CCodecWavelet uses unless a test installs its own.
WaveletEngineFactory ProgramWaveletEngineFactory();

} // namespace ox
