// A dialog file (.cxx) that reaches into the program's top.
#include "app/MainFrame.h"
