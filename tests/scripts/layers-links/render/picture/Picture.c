// A function of the planted render/picture room, the lowest of render.
int plantedPicture(void) { return 0; }

#ifdef PLANTED_ROOM_CALL
// The room above through a declaration of its own, no header.
int plantedStream(void);
int plantedPictureCallsStream(void) { return plantedStream(); }
#endif
