// The split communication reads keys that may be missing with the program's
// tree-value helpers.
#pragma once

#include "core/tree/TreeValues.h"

using ox::int64Of;
using ox::intOf;
using ox::textOf;
