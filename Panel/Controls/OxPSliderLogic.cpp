/*
 * Converts values to thumb pixels and back over one shared range and travel, giving position 0 or
 * the minimum value while usable() is false.
 */
#include "Panel/Controls/OxPSliderLogic.h"

#include <algorithm>
#include <cmath>

namespace ox {

int COxPSliderLogic::Round(double x)
{
    return int(x < 0 ? std::ceil(x - 0.5) : std::floor(x + 0.5));
}

void COxPSliderLogic::setRange(int minimum, int maximum, bool logarithmic)
{
    m_min = minimum;
    m_max = maximum;
    m_log = logarithmic;
}

int COxPSliderLogic::clampPosition(int position) const
{
    // std::clamp needs its low bound not above the high one, so a negative travel counts as 0.
    return std::clamp(position, 0, std::max(0, m_length));
}

int COxPSliderLogic::positionOf(int value) const
{
    if (!usable())
        return 0;
    // Vertical sliders count from the top: the largest value is at 0.
    const int v = std::clamp(m_vertical ? m_max - value : value, m_min, m_max);
    const double span = double(m_max) - m_min;
    // Adding 1 keeps the logarithm's argument at 1 or more: on 0 to 99 over 100 pixels, value 9
    // gives log(10) * 100 / log(100) = 50.
    const double p = m_log ? std::log(double(v) - m_min + 1) * m_length / std::log(span + 1)
                           : (double(v) - m_min) * m_length / span;
    return clampPosition(Round(p));
}

int COxPSliderLogic::valueAt(int position) const
{
    if (!usable())
        return m_min;
    const double span = double(m_max) - m_min;
    const double fraction = double(position) / m_length;
    const double r = m_log ? std::pow(span + 1, fraction) - 1 + m_min : span * fraction + m_min;
    const int v = std::clamp(Round(r), m_min, m_max);
    return m_vertical ? m_max - v : v;
}

} // namespace ox
