// A dialog that includes through a macro of some other header.
#include "ui/Window.h"
#include PLANTED_ELSEWHERE
