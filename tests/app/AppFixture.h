// A fixture for tests that start the application object in the test process:
// a data folder of its own, the window poster, a recording presenter, and the
// memory sound device. Tear-down leaves what later tests expect: the German
// texts, no options, no event-log writer and a fresh built-in settings tree.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "MessageBoxes.h"
#include "app/OxlenApp.h"
#include "core/tree/DataTree.h"
#include "core/services/EventLogHook.h"
#include "core/text/OptionParser.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeScriptBuiltIn.h"
#include "platform/kernel/Mutex.h"
#include "windowing/QtWindowPoster.h"
#include "support/TestSupport.h"

namespace oxtest {

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("OXLEN_SOUND_DEVICE", "memory", 1);
        COptionParser::instance().clear();
    }
    void TearDown() override
    {
        COptionParser::instance().clear();
        ox::setEventLogWriter({});
        ox::setEventLogUserRefresher({});
        // No table is named "Deutsch": the texts stay German.
        CTranslationTable::instance().load("Deutsch", nullptr);
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        ox::loadBuiltInTreeScript(CDataTree::instance());
    }
    // Starts the application with the program's name and these arguments.
    bool start(std::vector<const char*> args = {})
    {
        args.insert(args.begin(), "OxlenME");
        return app.InitInstance(static_cast<int>(args.size()), args.data());
    }

    ScopedDataHome home;
    ox::CQtWindowPoster poster;
    Boxes boxes;
    ox::COxlenApp app;
};

} // namespace oxtest
