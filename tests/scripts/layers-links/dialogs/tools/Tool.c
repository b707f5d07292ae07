// A function of the planted dialogs/tools library. It calls a function the
// core and the top both hold weak copies of.
int plantedWeakShared(void);
int plantedTool(void) { return plantedWeakShared(); }

#ifdef PLANTED_CALL
// The top's function through a declaration of its own, no header.
int plantedTop(void);
int plantedToolCallsTop(void) { return plantedTop(); }
#endif

#ifdef PLANTED_WEAK_CALL
// A function only the top holds, and only a weak copy of.
int plantedWeakTop(void);
int plantedToolCallsWeakTop(void) { return plantedWeakTop(); }
#endif

#ifdef PLANTED_PROGRAM_CALL
// A function of the program's own unit.
int plantedProgram(void);
int plantedToolCallsProgram(void) { return plantedProgram(); }
#endif
