// A dialog file (.cc) that reaches into the program's top.
#include "app/MainFrame.h"
