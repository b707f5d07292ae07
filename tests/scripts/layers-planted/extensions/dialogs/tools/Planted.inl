// A dialog file (.inl) that reaches into the program's top.
#include "app/MainFrame.h"
