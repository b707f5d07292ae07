// A dialog file (.c++) that reaches into the program's top.
#include "app/MainFrame.h"
