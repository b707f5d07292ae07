// The split-picture service of the decompression thread: installed by init,
// removed with the thread, and the picture steps of the split communication
// on its split pictures.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/tree/DataTree.h"
#include "core/services/SplitPictureService.h"
#include "render/DecompressionThread.h"
#include "tests/app/SplitTreeSupport.h"

namespace split_picture_access_test {

using namespace ox;

namespace {

// Checks that the global split-picture service works on the very pictures a CDecompressionThread
// owns, and only while that thread object lives. Each test loads the tree first, as the thread is
// built on it, then calls init with two splits and compares the service's answers with the
// thread's own pictures. The sink counts the signals that reach a picture.
class CountingSink : public IPictureSink {
public:
    void newPicture() override { ++pictures; }
    int pictures = 0;
};

TEST(SplitPictureAccess, InstalledByTheThreadAndRemovedWithIt)
{
    ASSERT_TRUE(oxtest::LoadTreeWithSplitFolders());
    // With no thread the service still answers, with a null picture.
    EXPECT_EQ(SplitPictureService().picture(0), nullptr);
    {
        CDecompressionThread thread{CDataTree::instance()};
        ASSERT_TRUE(thread.init(2));
        ISplitPictureService& s = SplitPictureService();
        EXPECT_EQ(s.picture(1), thread.getSplitPicture(1));
        // Two splits have the indices 0 and 1, so 2 is already outside.
        EXPECT_EQ(s.picture(2), nullptr);
        EXPECT_EQ(s.pictureId(1), 1);
    }
    EXPECT_EQ(SplitPictureService().picture(0), nullptr);
}

TEST(SplitPictureAccess, PicturesAreCopiedSignalledAndReset)
{
    ASSERT_TRUE(oxtest::LoadTreeWithSplitFolders());
    CDecompressionThread thread{CDataTree::instance()};
    ASSERT_TRUE(thread.init(2));
    ISplitPictureService& s = SplitPictureService();
    CSplitPicture* p = thread.getSplitPicture(0);
    CountingSink sink;
    p->setEventSink(&sink, false);

    // 8 x 4 pixels of 4 bytes are 128 bytes, all different, so a shifted copy would show.
    std::vector<uint8_t> pixels(8 * 4 * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(s.resize(0, 8, 4, pixels.data()));
    ASSERT_NE(p->getRgbBuffer(), nullptr);
    EXPECT_EQ(std::vector<uint8_t>(p->getRgbBuffer(), p->getRgbBuffer() + pixels.size()), pixels);
    s.signal(0);
    EXPECT_EQ(sink.pictures, 1);

    struct Bad {
        int split;
        int32_t w, h;
    };
    // A zero width, a negative height, an oversized picture and a split beyond the two.
    for (const Bad b : {Bad{0, 0, 4}, Bad{0, 8, -1}, Bad{0, 20000, 20000}, Bad{5, 8, 4}})
        EXPECT_FALSE(s.resize(b.split, b.w, b.h, pixels.data())) << b.split << " " << b.w << "x" << b.h;

    EXPECT_FALSE(s.preparedForMpeg4(0));
    s.prepareForMpeg4(0);
    EXPECT_TRUE(s.preparedForMpeg4(0));
    EXPECT_FALSE(s.preparedForMpeg4(1));
    s.reset(0);
    EXPECT_EQ(p->getRgbBuffer(), nullptr);
    EXPECT_FALSE(s.preparedForMpeg4(0));
    // The sink is destroyed before the thread, so the picture must let go of it first.
    p->setEventSink(nullptr, false);
}

} // namespace

}  // namespace split_picture_access_test
