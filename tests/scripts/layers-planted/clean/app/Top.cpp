// The top may include the dialogs and reach them relatively.
#include "dialogs/tools/Clean.cpp"
#include "../dialogs/tools/Sibling.h"
