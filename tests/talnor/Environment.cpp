// Every Talnor test runs with its own runtime folder (the in-use lock file)
// and Morvik's in-memory sound sink.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "support/TestSupport.h"

namespace {

class TalnorEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_dir = std::make_unique<oxtest::TempDir>();
        setenv("TALNOR_RUNTIME_DIR", m_dir->path().c_str(), 1);
        setenv("OXLEN_SOUND_DEVICE", "memory", 1);
    }
    void TearDown() override { m_dir.reset(); }

private:
    std::unique_ptr<oxtest::TempDir> m_dir;
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TalnorEnvironment);

} // namespace
