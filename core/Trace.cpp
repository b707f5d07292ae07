#include "core/Trace.h"

// Placeholder until the trace thread exists: lines are dropped.
void Trace(const char*, ...) {}
