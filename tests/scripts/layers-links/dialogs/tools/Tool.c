// A function of the planted dialogs/tools library.
int plantedTool(void) { return 0; }

#ifdef PLANTED_CALL
// The top's function through a declaration of its own, no header.
int plantedTop(void);
int plantedToolCallsTop(void) { return plantedTop(); }
#endif
