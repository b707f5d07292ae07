// A function of the planted windowing library.
int plantedScreen(void) { return 0; }
