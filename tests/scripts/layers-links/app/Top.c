// A function of the planted app library.
int plantedTop(void) { return 0; }
