// A function of the planted ui library.
int plantedWindow(void) { return 0; }
