// Compares names the way an operator sorts them: runs of digits by their
// value ("item2" before "item10"), letters without regard to case. Used by
// the skinned list box and wherever the program sorts names.
#pragma once

#include <string_view>

namespace ox {

// Negative, 0 or positive. Equal numbers with more leading zeros sort after
// ("Cam 01" after "Cam 1").
int NaturalCompare(std::string_view first, std::string_view second);

} // namespace ox
