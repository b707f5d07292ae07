/*
 * Checks the error record that carries a code and a parameter, and the exception built on the same
 * pair. SetError() stores the pair, GetErrorText() turns it into text and FindErrorRow() into a
 * table row. A fresh or cleared record has code 0 and parameter -1. CopyFrom() carries the pair
 * into another record, also out of a caught exception.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Panel/Skin/OxPLastError.h"

namespace ox_p_last_error_test {

using ox::COxPException;
using ox::COxPLastError;

TEST(OxPLastError, FreshRecordHasNoError)
{
    COxPLastError e;
    EXPECT_EQ(e.GetCode(), 0);
    EXPECT_EQ(e.GetParam(), -1);
    EXPECT_FALSE(e.HasError());
    EXPECT_STREQ(e.GetErrorText(), "No error");
    EXPECT_EQ(e.FindErrorRow(), 0);
}

struct TextCase {
    int code;
    int param;
    const char* text;
};

// Code 6 puts its parameter into the text, negative values included. Codes without a row, here 8,
// 9 and -1, give an empty string, not a null pointer.
const TextCase kTextCases[] = {
    {1, -1, "Error using image decoder"},
    {2, -1, "Windows error. Lookup \"GetLastWindowsErrorCode()/GetLastWindowsErrorString()\" for details."},
    {3, -1, "In your function call you have specified an not existing index of a PNGImage."},
    {4, -1, "Png image pixelwidth is not 32 bits!"},
    {5, -1, "Png image pixelwidth is not 32 bits!"},
    {6, 3, "Param 3 has an invalid value!"},
    {6, -7, "Param -7 has an invalid value!"},
    {7, -1, "The requested action is not available in the current mode of the object."},
    {8, -1, ""},
    {9, -1, ""},
    {-1, -1, ""},
};

class OxPLastErrorText : public ::testing::TestWithParam<TextCase> {};

TEST_P(OxPLastErrorText, TextOfTheCode)
{
    COxPLastError e;
    EXPECT_EQ(e.SetError(GetParam().code, GetParam().param), GetParam().code);
    EXPECT_STREQ(e.GetErrorText(), GetParam().text);
    // For codes 0 to 7 the row equals the code; outside that range it is -1.
    EXPECT_EQ(e.FindErrorRow(), GetParam().code >= 0 && GetParam().code <= 7 ? GetParam().code : -1);
}

INSTANTIATE_TEST_SUITE_P(Codes, OxPLastErrorText, ::testing::ValuesIn(kTextCases), [](const auto& info) {
    // Code 6 occurs twice, so the index keeps the names apart: Code5_6 and Code6_6. A minus sign
    // is not allowed in a test name, hence "Negative".
    return "Code" + std::to_string(info.index) + "_" + (info.param.code < 0 ? std::string("Negative")
                                                                             : std::to_string(info.param.code));
});

TEST(OxPLastError, EachRecordFormatsIntoItsOwnText)
{
    COxPLastError a, b;
    a.SetError(6, 3);
    b.SetError(6, 5);
    // Both pointers are taken before either text is compared. With one shared buffer, the second
    // call would overwrite the first and ta would read "Param 5".
    const char* ta = a.GetErrorText();
    const char* tb = b.GetErrorText();
    EXPECT_NE(ta, tb);
    EXPECT_STREQ(ta, "Param 3 has an invalid value!");
    EXPECT_STREQ(tb, "Param 5 has an invalid value!");
}

TEST(OxPLastError, CopyFromTakesCodeAndParamButNotTheText)
{
    COxPLastError source, target;
    source.SetError(6, 2);
    source.GetErrorText();
    // The target starts with other values, so the checks below can only pass if both were
    // overwritten.
    target.SetError(3, 9);
    target.CopyFrom(source);
    EXPECT_EQ(target.GetCode(), 6);
    EXPECT_EQ(target.GetParam(), 2);
    target.Clear();
    EXPECT_EQ(target.GetCode(), 0);
    EXPECT_EQ(target.GetParam(), -1);
}

TEST(OxPLastError, ExceptionCarriesTheRecord)
{
    try {
        throw COxPException(4, -1);
    } catch (const COxPException& thrown) {
        COxPException copy = thrown;
        EXPECT_EQ(copy.GetCode(), 4);
        EXPECT_EQ(copy.GetParam(), -1);
        COxPLastError record;
        record.CopyFrom(copy);
        EXPECT_EQ(record.GetCode(), 4);
    }
}

}  // namespace ox_p_last_error_test
