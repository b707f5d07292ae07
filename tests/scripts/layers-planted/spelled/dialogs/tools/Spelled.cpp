// A dialog that reaches into the program's top in spellings the
// preprocessor takes as includes.
# /* a comment */ include "app/MainFrame.h"
#include \
  "app/Continued.h"
%:include "app/Digraph.h"
#include "dialogs/tools/Listed.txt"
#include "tests/support/Helper.h"
#include <tests/support/Angled.h>
#include "../../../Outside.h"
