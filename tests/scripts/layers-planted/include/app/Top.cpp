// The top may include the dialogs.
#include "dialogs/tools/Planted.h"
