// A dialog file (.h++) that reaches into the program's top.
#include "app/MainFrame.h"
