// A dialog that reaches into the program's top through the include path.
#include <vector>
#include <app/MainFrame.h>
