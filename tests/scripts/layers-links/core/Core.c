// A function of the planted core library.
int plantedCore(void) { return 0; }

#ifdef PLANTED_WIDGETS
// QWidget::show() of Qt's Widgets, declared by its linker name.
void _ZN7QWidget4showEv(void* widget);
void plantedCoreShows(void* widget) { _ZN7QWidget4showEv(widget); }
#endif

// A weak copy the top holds as well.
__attribute__((weak)) int plantedWeakShared(void) { return 0; }
