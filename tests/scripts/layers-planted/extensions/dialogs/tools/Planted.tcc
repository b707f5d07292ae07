// A dialog file (.tcc) that reaches into the program's top.
#include "app/MainFrame.h"
