// A dialog file (.ixx) that reaches into the program's top.
#include "app/MainFrame.h"
