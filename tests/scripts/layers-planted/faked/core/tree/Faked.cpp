// A unit of core/tree beside a planted build cache.
#include "app/MainFrame.h"
