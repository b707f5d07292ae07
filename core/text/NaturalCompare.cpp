/*
 * Walks both texts side by side, comparing single characters without case until both sides stand
 * on a digit, then whole digit runs by value. Differences in leading zeros are remembered and
 * decide only if nothing else does.
 */
#include "core/text/NaturalCompare.h"

#include <cctype>

namespace ox {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int folded(char c)
{
    // The cast is needed because the character functions are undefined for negative char values
    // other than EOF.
    return std::tolower(std::toupper(static_cast<unsigned char>(c)));
}

} // namespace

int NaturalCompare(std::string_view first, std::string_view second)
{
    size_t i = 0, j = 0;
    int zerosFirst = 0, zerosSecond = 0;
    for (;;) {
        // With "Cam 01" and "Cam 1" both texts end here and the zero counts 1 - 0 put the first
        // one after.
        if (i == first.size())
            return j == second.size() ? zerosFirst - zerosSecond : -1;
        if (j == second.size())
            return 1;
        if (!isDigit(first[i]) || !isDigit(second[j])) {
            const int a = folded(first[i]), b = folded(second[j]);
            if (a != b)
                return a - b;
            ++i;
            ++j;
            // Leading zeros count only when the texts end right after the numbers.
            zerosFirst = zerosSecond = 0;
            continue;
        }
        // Two runs of digits: leading zeros first, then the values.
        zerosFirst = zerosSecond = 0;
        while (i < first.size() && first[i] == '0') {
            ++i;
            ++zerosFirst;
        }
        while (j < second.size() && second[j] == '0') {
            ++j;
            ++zerosSecond;
        }
        const bool firstEnds = i == first.size() || !isDigit(first[i]);
        const bool secondEnds = j == second.size() || !isDigit(second[j]);
        // Both runs were only zeros, so the values are equal; the counts stay set for the end
        // test.
        if (firstEnds && secondEnds)
            continue;
        if (firstEnds)
            return -1;
        if (secondEnds)
            return 1;
        size_t endFirst = i, endSecond = j;
        while (endFirst < first.size() && isDigit(first[endFirst]))
            ++endFirst;
        while (endSecond < second.size() && isDigit(second[endSecond]))
            ++endSecond;
        const size_t lengthFirst = endFirst - i, lengthSecond = endSecond - j;
        // Without leading zeros the longer run is the larger number: "2" has length 1, "10" length
        // 2. Nothing is converted, so long runs cannot overflow.
        if (lengthFirst != lengthSecond)
            return lengthFirst < lengthSecond ? -1 : 1;
        for (size_t k = 0; k < lengthFirst; ++k)
            if (first[i + k] != second[j + k])
                return first[i + k] - second[j + k];
        i = endFirst;
        j = endSecond;
    }
}

} // namespace ox
