// A dialog file (.hh) that reaches into the program's top.
#include "app/MainFrame.h"
