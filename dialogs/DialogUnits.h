// Dialog units of the dialogs' font to pixels.
#pragma once

namespace ox {

constexpr int duX(int units)
{
    return units * 3 / 2;
}
constexpr int duY(int units)
{
    return units * 13 / 8;
}

} // namespace ox
