// A dialog file (.hpp) that reaches into the program's top.
#include "app/MainFrame.h"
