// The application's split pictures come from the decompression thread: the
// split windows show them, the services reach them, and none is left to a
// window once the thread stops.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "MessageBoxes.h"
#include "app/OxlenApp.h"
#include "app/SplitContainer.h"
#include "app/SplitWnd.h"
#include "core/DataTree.h"
#include "core/OptionParser.h"
#include "core/TranslationTable.h"
#include "core/TreeScriptBuiltIn.h"
#include "platform/kernel/Mutex.h"
#include "platform/ui/QtWindowPoster.h"
#include "render/NetLiveSource.h"
#include "render/SplitPicture.h"
#include "support/TestSupport.h"

using namespace ox;


TEST(AppPictures, SplitPicturesOfTheDecompressionThread)
{
    ::setenv("OXLEN_SOUND_DEVICE", "memory", 1);
    COptionParser::instance().clear();
    {
        oxtest::ScopedDataHome home;
        CQtWindowPoster poster;
        oxtest::Boxes boxes;
        COxlenApp app;
        const char* args[] = {"OxlenME"};
        ASSERT_TRUE(app.InitInstance(1, args));
        for (int i : {0, 31, 32}) {
            CSplitPicture* p = GetSplitPicture(i);
            ASSERT_NE(p, nullptr) << i;
            EXPECT_EQ(p, app.picture(i));
            EXPECT_EQ(p->split(), i);
            if (i < 32) {
                EXPECT_EQ(app.splitContainer().GetSplit(i)->picture(), p);
            }
        }
        EXPECT_EQ(app.picture(32)->width(), 768);
        EXPECT_EQ(GetSplitPicture(33), nullptr);
        ASSERT_NE(GetNetStreamBackEnd(), nullptr);
        EXPECT_EQ(GetNetStreamBackEnd()->sessionAt(0), nullptr);
        EXPECT_EQ(app.ExitInstance(), 0);
        EXPECT_EQ(GetSplitPicture(0), nullptr);
        EXPECT_EQ(app.splitContainer().GetSplit(0)->picture(), nullptr);
    }
    COptionParser::instance().clear();
    CTranslationTable::instance().load("Deutsch", nullptr);
    oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
    loadBuiltInTreeScript(CDataTree::instance());
}
