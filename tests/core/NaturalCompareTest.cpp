/*
 * Runs pairs of strings through NaturalCompare and checks which comes first. Numbers inside the
 * text count by value and letter case is ignored; only the sign of the result matters.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/text/NaturalCompare.h"

namespace natural_compare_test {

namespace {

struct CompareCase {
    const char* first;
    const char* second;
    int sign; // -1, 0 or 1
};

// "item2" precedes "item10" because 2 < 10. An extra zero puts "Cam 01" after "Cam 1", yet "x007y"
// equals "x7y".
const CompareCase kCases[] = {
    {"item2", "item10", -1},   {"item10", "item2", 1},   {"Cam 01", "Cam 1", 1},  {"Cam 1", "Cam 01", -1},
    {"abc", "ABC", 0},         {"a", "ab", -1},          {"ab", "a", 1},          {"", "", 0},
    {"", "a", -1},             {"a", "", 1},             {"Kamera 9", "Kamera 10", -1},
    {"kamera 3", "Kamera 2", 1}, {"kamera 3", "Kamera 9", -1}, {"x007y", "x7y", 0}, {"x0", "x", 1},
    {"x0a", "x1a", -1},        {"1", "a", -1},           {"a1b2", "A1B10", -1},  {"Cam 001", "Cam 01", 1},
    {"100", "99", 1},          {"12", "13", -1},         {"Spur", "spur", 0},
};

// Reduces any result to -1, 0 or 1: 5 gives 1 - 0, -5 gives 0 - 1.
int sign(int v)
{
    return (v > 0) - (v < 0);
}

class NaturalCompareTable : public ::testing::TestWithParam<CompareCase> {};

TEST_P(NaturalCompareTable, Order)
{
    EXPECT_EQ(sign(ox::NaturalCompare(GetParam().first, GetParam().second)), GetParam().sign);
}

INSTANTIATE_TEST_SUITE_P(Names, NaturalCompareTable, ::testing::ValuesIn(kCases), [](const auto& info) {
    return "Case" + std::to_string(info.index);
});

} // namespace

}  // namespace natural_compare_test
