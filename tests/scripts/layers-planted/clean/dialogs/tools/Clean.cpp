// A dialog's allowed includes, in every spelling the check takes.
#include "../../ui/Window.h"
#include <ui/Window.h>
#include <vector>
#include "Sibling.h"
#include "Sibling.inl"
#define CLEAN_HEADER "ui/Window.h"
#include CLEAN_HEADER

// None of these are includes.
/*
#include "app/MainFrame.h"
*/
// #include "app/MainFrame.h"
static const char* kText = "/* #include \"app/MainFrame.h\" */";
static const char* kRaw = R"x(
#include "app/MainFrame.h"
)x";
static const int kCount = 1'000;
