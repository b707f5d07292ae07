// A dialog file (.ipp) that reaches into the program's top.
#include "app/MainFrame.h"
