// A dialog file (.hxx) that reaches into the program's top.
#include "app/MainFrame.h"
