// The mappings of a skinned slider between values and thumb positions,
// free of the toolkit: linear or logarithmic, vertical sliders with the
// largest value on top. N() rounds halves away from zero.
#pragma once

namespace ox {

class COxPSliderLogic {
public:
    void setRange(int minimum, int maximum, bool logarithmic);
    // The travel in pixels: client extent minus thumb extent along the axis.
    void setLength(int length) { m_length = length; }
    void setVertical(bool vertical) { m_vertical = vertical; }
    int minimum() const { return m_min; }
    int maximum() const { return m_max; }
    bool isLogarithmic() const { return m_log; }
    int length() const { return m_length; }

    // The thumb position of a value (clamped). A range whose maximum is not
    // above its minimum, or no travel, gives 0.
    int positionOf(int value) const;
    // The value at a thumb position; the minimum when the range or the
    // travel is empty.
    int valueAt(int position) const;
    // The thumb coordinate kept in [0, length].
    int clampPosition(int position) const;
    // Whether the mappings can be used at all.
    bool usable() const { return m_max > m_min && m_length > 0; }

    static int Round(double x);

private:
    int m_min = 0;
    int m_max = 100;
    bool m_log = false;
    int m_length = 0;
    bool m_vertical = false;
};

} // namespace ox
