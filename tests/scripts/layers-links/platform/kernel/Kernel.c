// A function of the planted platform/kernel library.
int plantedKernel(void) { return 0; }
