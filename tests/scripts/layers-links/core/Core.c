// A function of the planted core library.
int plantedCore(void) { return 0; }
