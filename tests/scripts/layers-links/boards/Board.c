// A function of the planted boards library.
int plantedBoard(void) { return 0; }
