// A dialog that reaches into the top through a symbolic link in its folder.
#include "dialogs/tools/top/MainFrame.h"
