// The date form of the pickers: the same as every date text of the program
// (CTimeStamp::formatDate), month/day/year under date style 2, else
// day.month.year.
#pragma once

#include <QString>

#include "core/data/TimeStamp.h"

namespace ox {

inline QString DatePickerFormat()
{
    return CTimeStamp::dateStyle() == 2 ? QStringLiteral("MM/dd/yyyy") : QStringLiteral("dd.MM.yyyy");
}

} // namespace ox
