// A dialog that reaches into the program's top: the layer check refuses it.
#include "core/tree/DataTree.h"
#include "app/MainFrame.h"
