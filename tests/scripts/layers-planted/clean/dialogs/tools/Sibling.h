// Beside the dialog.
#include "ui/Window.h"
