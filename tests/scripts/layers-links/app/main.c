// The planted program; a function only its own unit defines.
int plantedProgram(void) { return 0; }
int main(void) { return 0; }
