// A dialog that reaches into the program's top: the layer check refuses it.
#include "core/DataTree.h"
#include "app/MainFrame.h"
