// A function of the planted core/extra library.
int plantedExtra(void) { return 0; }
