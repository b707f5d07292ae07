// The start-up window with the skin layer: its version label is a skinned
// label, and loading skin pictures moves its progress bar once per picture,
// through the hook the program sets.
#include <gtest/gtest.h>

#include <QImage>
#include <QProgressBar>

#include "Panel/Skin/ImageServer.h"
#include "Panel/Skin/OxPStatic.h"
#include "Panel/Skin/PNGImage.h"
#include "dialogs/StartupProgressDialog.h"

namespace startup_skin_test {

using namespace ox;

TEST(StartupWindowSkin, VersionLabelIsASkinnedLabel)
{
    CStartupProgressDialog dialog(QStringLiteral("4, 2, 17, 3"));
    ASSERT_TRUE(dialog.Create());
    auto* label = dialog.findChild<COxPStatic*>(QString::number(CStartupProgressDialog::kLabelId));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label, dialog.versionLabel());
    EXPECT_EQ(label->GetDlgCtrlID(), 1137);
    EXPECT_EQ(label->text(), QStringLiteral("4, 2, 17, 3"));
    EXPECT_TRUE(label->fontDescription().bold);
    EXPECT_EQ(label->fontDescription().points, 10);
    EXPECT_EQ(label->textColor(), QColor(Qt::black));
    // Black text on white.
    const QImage shown = label->grab().toImage();
    bool black = false, white = false;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            black |= QColor(shown.pixel(x, y)) == QColor(Qt::black);
            white |= QColor(shown.pixel(x, y)) == QColor(Qt::white);
        }
    EXPECT_TRUE(black);
    EXPECT_TRUE(white);
    dialog.close();
}

TEST(StartupWindowSkin, ProgressStepsOncePerLoadedPicture)
{
    CStartupProgressDialog dialog(QStringLiteral("4, 2, 17, 3"));
    ASSERT_TRUE(dialog.Create());
    setStartupProgress(&dialog);
    // As the program sets it while the start-up window is shown.
    SetSkinProgressHook([] {
        if (IStartupProgress* progress = startupProgress())
            progress->Step();
    });
    BackBufferedPNGImage pictures;
    ASSERT_TRUE(pictures.LoadResources({992, 991, 994, 993}, false));
    EXPECT_EQ(dialog.stepCount(), 4);
    EXPECT_EQ(dialog.progressBar()->value(), 4);
    BackBufferedPNGImage borrower;
    ASSERT_TRUE(borrower.ShareImages({pictures.GetImage(0), pictures.GetImage(1)}));
    EXPECT_EQ(dialog.stepCount(), 6);
    setStartupProgress(nullptr);
    ASSERT_TRUE(borrower.ShareImages({pictures.GetImage(2)}));
    EXPECT_EQ(dialog.stepCount(), 6) << "no window, no step";
    SetSkinProgressHook(nullptr);
    dialog.close();
}

}  // namespace startup_skin_test
