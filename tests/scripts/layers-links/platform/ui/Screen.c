// A function of the planted platform/ui library.
int plantedScreen(void) { return 0; }
