// A dialog file (.cp) that reaches into the program's top.
#include "app/MainFrame.h"
