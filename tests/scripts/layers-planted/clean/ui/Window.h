// The window kit.
#include "core/DataTree.h"
