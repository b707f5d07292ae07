// A function of the planted dialogs/tools library.
int plantedTool(void) { return 0; }
