// The application's split pictures come from the decompression thread: the
// split windows show them, the services reach them, and none is left to a
// window once the thread stops.
#include <gtest/gtest.h>

#include "AppFixture.h"
#include "app/OxlenApp.h"
#include "app/SplitContainer.h"
#include "app/SplitWnd.h"
#include "render/NetLiveSource.h"
#include "render/SplitPicture.h"

using namespace ox;

using AppPictures = oxtest::AppFixture;

TEST_F(AppPictures, SplitPicturesOfTheDecompressionThread)
{
    ASSERT_TRUE(start());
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
