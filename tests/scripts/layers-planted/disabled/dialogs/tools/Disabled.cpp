// Includes in branches the preprocessor never reads are not judged.
#if 0
#include "app/MainFrame.h"
#ifdef PLANTED
#include "app/MainFrame.h"
#else
#include "app/MainFrame.h"
#endif
#include "app/MainFrame.h"
#elif 0
#include "app/MainFrame.h"
#else
#include "ui/Window.h"
#endif
#if 1
#include "ui/Window.h"
#else
#include "app/MainFrame.h"
#endif
#if (0)
#include "app/MainFrame.h"
#endif
#if !1
#include "app/MainFrame.h"
#endif
#if 0 // nor after a comment
#define PLANTED_HEADER "app/MainFrame.h"
#endif
// A condition that is no constant: its branches count.
#if defined(PLANTED)
#include "ui/Window.h"
#else
#include "app/MainFrame.h"
#endif
