// A function of the planted app library.
int plantedTop(void) { return 0; }

// A weak copy, as of an inline function or a template's instance: only
// here, and here and in the core.
__attribute__((weak)) int plantedWeakTop(void) { return 0; }
__attribute__((weak)) int plantedWeakShared(void) { return 0; }
