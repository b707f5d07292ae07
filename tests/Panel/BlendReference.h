// The skin pictures' blend written out plainly, for comparing drawn pixels:
// per colour (s * a + d * (255 - a)) >> 8, with a the picture's own alpha.
#pragma once

#include <QRgb>

namespace skintest {

inline QRgb referenceBlend(QRgb s, QRgb d)
{
    const unsigned a = unsigned(qAlpha(s));
    const auto c = [&](int sc, int dc) { return int((unsigned(sc) * a + unsigned(dc) * (255 - a)) >> 8); };
    return qRgb(c(qRed(s), qRed(d)), c(qGreen(s), qGreen(d)), c(qBlue(s), qBlue(d)));
}

} // namespace skintest
