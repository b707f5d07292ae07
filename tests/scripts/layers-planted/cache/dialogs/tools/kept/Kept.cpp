// A dialog beside an empty CMakeCache.txt, which makes no build folder.
#include "app/MainFrame.h"
