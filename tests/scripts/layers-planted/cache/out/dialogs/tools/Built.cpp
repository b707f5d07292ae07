// Code in a build folder.
#include "app/MainFrame.h"
