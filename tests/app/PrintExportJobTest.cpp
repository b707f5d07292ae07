// The application's picture-export hook: a request handed to the services
// from any thread becomes a picture info text image written by the command
// queue.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <filesystem>
#include <thread>

#include "AppFixture.h"
#include "core/services/ApplicationServices.h"

namespace print_export_job_test {

using namespace ox;

using PrintExportJob = oxtest::AppFixture;

TEST_F(PrintExportJob, TheProgramWritesExportedPicturesOnTheCommandQueue)
{
    ASSERT_TRUE(start());

    // A wavelet picture record of the fuzz corpus.
    const std::vector<uint8_t> frame =
        oxtest::readFile((oxtest::sourceDir() / "fuzz/corpus/info_text_image/frame0").string());
    ASSERT_GT(frame.size(), 516u);
    const std::string bmp = (home.path() / "export.bmp").string();
    const std::string jpg = (home.path() / "export.jpg").string();
    std::thread other([&] {
        ApplicationServices().ExportPicture({bmp, frame, "Lager", "Spur 2", false, {}});
        ApplicationServices().ExportPicture({jpg, frame, "Lager", "Spur 2", true, {}});
    });
    other.join();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end &&
           !(std::filesystem::exists(bmp) && std::filesystem::exists(jpg))) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(app.ExitInstance(), 0);
    ASSERT_TRUE(std::filesystem::exists(bmp));
    EXPECT_EQ(std::filesystem::file_size(bmp), 54u + 641u * 2160u);
    ASSERT_TRUE(std::filesystem::exists(jpg));
    EXPECT_EQ(oxtest::readFile(jpg).at(0), 0xFF);
}

}  // namespace print_export_job_test
