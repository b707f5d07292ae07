/*
 * Checks event names against the process-wide translation table in both languages. Each test first
 * loads the language it needs, and the translated one loads "Deutsch" again at the end because the
 * table is shared and outlives the test.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/text/EventTypeName.h"
#include "core/text/TranslationTable.h"

namespace event_type_name_test {

using namespace ox;

namespace {

TEST(EventTypeName, EveryType)
{
    // German texts: no table is loaded under this name.
    CTranslationTable::instance().load("Deutsch", nullptr);
    const char* const expected[] = {
        "Kontakt ",        "Aufnahme Start",   "Kontakt 1 On", "Kontakt 1 Off", "Kontakt 2 On",
        "Kontakt 2 Off",   "Kontakt 3 On",     "Kontakt 3 Off", "Kontakt 4 On", "Kontakt 4 Off",
        "Motion",          "Lesezeichen",      "Kontakt 5 On", "Kontakt 5 Off", "Kontakt 6 On",
        "Kontakt 6 Off",   "Kontakt 7 On",     "Kontakt 7 Off", "Feldkontakt",
    };
    for (int32_t type = 0; type <= 18; ++type)
        EXPECT_EQ(EventTypeName(type), expected[type]) << type;
    // Codes outside 0 to 18 get the same text as type 0, so -1 and 19 both give "Kontakt ",
    // trailing space included.
    for (int32_t type : {-1, 19, 1000})
        EXPECT_EQ(EventTypeName(type), "Kontakt ") << type;
}

TEST(EventTypeName, Translated)
{
    ASSERT_TRUE(CTranslationTable::instance().load("English", nullptr));
    EXPECT_EQ(EventTypeName(3), "Contact 1 Off");
    EXPECT_EQ(EventTypeName(11), "Bookmark");
    CTranslationTable::instance().load("Deutsch", nullptr);
}

} // namespace

}  // namespace event_type_name_test
