// A dialog file (.cpp) that reaches into the program's top.
#include "app/MainFrame.h"
