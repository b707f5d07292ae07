// A function of the planted render/stream room; it calls the room below.
int plantedPicture(void);
int plantedStream(void) { return plantedPicture(); }
