// Doubled slashes are one slash to the compiler, in either spelling.
#include <app//frame/MainFrame.h>
#include "app//frame/MainFrame.h"
#include <core//Core.h>
