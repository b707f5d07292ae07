/*
 * Loads a fixed list of skin pictures into one shared set and tells the user when that fails. The
 * list is computed at compile time, and its order matters, because borrowers address a picture by
 * its position. InitImgSrvCommon has to run before pictures are borrowed, as ImageServer creates
 * the set empty. The remaining functions give labels and widgets the common look of the panels.
 */
#include "Panel/Skin/ImageServer.h"

#include <QPalette>
#include <QWidget>

#include <cstdio>
#include <vector>

#include "Panel/Skin/OxPStatic.h"
#include "Panel/Skin/SkinFont.h"
#include "core/services/MessagePresenter.h"
#include "core/text/TranslationTable.h"

namespace ox {

namespace {

// 45 head ids, 24 from the loop and 19 tail ids make 88. One too many breaks the compile-time
// evaluation; one too few leaves a 0 at position 87, which the static_assert catches.
constexpr std::array<int, kImageServerCount> buildServerIds()
{
    std::array<int, kImageServerCount> ids{};
    constexpr int head[] = {992, 991, 994, 993, 996, 995, 998, 997, 976, 975, 978, 977, 988, 987, 990, 989,
                            709, 708, 711, 710, 705, 704, 707, 706, 700, 699, 702, 701, 589, 810, 809, 812,
                            811, 806, 805, 808, 807, 664, 663, 666, 665, 662, 667, 668, 586};
    size_t at = 0;
    for (int id : head)
        ids[at++] = id;
    // Fills positions 45 to 68 in swapped pairs: 627, 626, then 629, 628, up to 649, 648.
    for (int k = 0; k < 12; ++k) {
        ids[at++] = 627 + 2 * k;
        ids[at++] = 626 + 2 * k;
    }
    constexpr int tail[] = {677, 676, 679, 678, 680, 682, 681, 749, 748, 751, 750,
                            984, 983, 986, 985, 855, 854, 857, 856};
    for (int id : tail)
        ids[at++] = id;
    return ids;
}

constexpr std::array<int, kImageServerCount> kServerIds = buildServerIds();
static_assert(kServerIds[44] == 586 && kServerIds[48] == 628 && kServerIds[87] == 856);

} // namespace

const std::array<int, kImageServerCount>& ImageServerIds()
{
    return kServerIds;
}

BackBufferedPNGImage& ImageServer()
{
    // Lives until the program ends, so borrowed pictures never dangle.
    static auto* const server = new BackBufferedPNGImage;
    return *server;
}

bool InitImgSrvCommon()
{
    BackBufferedPNGImage& server = ImageServer();
    const std::vector<int> ids(kServerIds.begin(), kServerIds.end());
    if (server.LoadResources(ids, true))
        return true;
    // The parameter is the failed picture's position only for a decoder
    // failure; otherwise it is -1 and no id belongs to it.
    const int32_t position = server.GetParam();
    const bool known = position >= 0 && position < kImageServerCount;
    char id[16];
    if (known)
        std::snprintf(id, sizeof id, "%d", kServerIds[size_t(position)]);
    else
        std::snprintf(id, sizeof id, "?");
    const std::string format =
        Translate("InitImgSrvCommon(): Das Bild folgende Bild konnte nicht richtig geladen werden:\n\nID: %d\n"
                  "Resource: %d\n\n");
    // The two numbers go in as text so that "?" can stand for the id.
    std::string text;
    // The first "%d" takes the position, the second the id, and later ones are copied as they
    // stand. Position 48 prints 48 and 628; without a position the message shows -1 and "?".
    int filled = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format.compare(i, 2, "%d") == 0 && filled < 2) {
            text += filled++ == 0 ? std::to_string(position) : std::string(id);
            ++i;
        } else {
            text += format[i];
        }
    }
    showMessage(text, Translate("Fehler"), MsgButtons::eOk, MsgIcon::eError);
    return false;
}

bool CreateStaticLabel(COxPStatic& label, const QString& text, const QRect& rect, QWidget* parent, uint32_t colorRef,
                       int points, const QString& face)
{
    // Create shows the label at once, so it starts empty and gets its text only after face, size
    // and colour.
    if (!label.Create(QString(), kSsNotify, rect, parent, -1))
        return false;
    label.SetFontName(face, 0).SetFontBold(false);
    label.SetFontSize(points).SetTextColor(ColorFromRef(colorRef)).SetText(text);
    label.SetFontBold(false).SetTransparent(true);
    return true;
}

QColor PanelBackgroundColor()
{
    // Red is the low byte: 15458785 is 0xEBE1E1, that is 225, 225, 235.
    return ColorFromRef(kPanelBackgroundRef);
}

void SetPanelBackground(QWidget* widget)
{
    if (!widget)
        return;
    // Changes a copy of the present palette, so the other colour roles survive.
    QPalette p = widget->palette();
    p.setColor(QPalette::Window, PanelBackgroundColor());
    p.setColor(QPalette::Base, PanelBackgroundColor());
    widget->setPalette(p);
}

} // namespace ox
