// The planted top's header.
int plantedTop(void);
