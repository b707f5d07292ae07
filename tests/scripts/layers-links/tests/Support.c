// A function of the planted tests library.
int plantedSupport(void) { return 0; }
