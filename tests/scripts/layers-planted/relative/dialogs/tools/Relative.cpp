// A dialog that reaches into the program's top by a relative path.
#include "../../app/MainFrame.h"
