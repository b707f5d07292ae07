// A dialog that reaches into the top through paths with "." and "..".
#include "./app/MainFrame.h"
#include "core/../app/MainFrame.h"
#include <./app/MainFrame.h>
#include <core/../app/MainFrame.h>
#include "./core/Core.h"
