// A dialog that reaches into the program's top through a macro.
#define PLANTED_TOP_HEADER "app/MainFrame.h"
#define PLANTED_HEADER PLANTED_TOP_HEADER
#include PLANTED_HEADER
