/*
 * Builds the table from which the skin pictures are drawn. A local Builder collects rows in one
 * vector while Catalog() calls its helpers panel by panel, and the finished list is handed back in
 * call order, not sorted by id. The ids without a picture are a separate hand-kept list, so adding
 * or dropping a row here means changing MissingIds() too. Together the two cover 572 to 1002: 424
 * pictures and 7 gaps.
 */
#include "SkinCatalog.h"

#include <initializer_list>

namespace skinart {

namespace {

// For pictures without button states: state, shape, tint, text and tab fields keep their defaults
// from Picture, so a caller such as tabs() sets just what differs.
Picture make(int id, int w, int h, Look look)
{
    Picture p;
    p.id = id;
    p.width = w;
    p.height = h;
    p.look = look;
    return p;
}

// Every helper appends to `all` and none looks for an id already there, so a number used twice
// would end up in the table twice.
struct Builder {
    std::vector<Picture> all;

    // A control's state pictures, ids in the order normal, disabled, hover,
    // pressed (or on).
    void button(std::initializer_list<int> ids, int w, int h, Shape shape, const char* text = "",
                Tint tint = Tint::kBlue, Look look = Look::kButton)
    {
        // Position in the list decides the state: the counter is cast straight to State, whose
        // values run from 0 to 3. A list may therefore hold at most four ids; a fifth would get a
        // value that State does not name.
        int s = 0;
        for (int id : ids) {
            // Filled by position, so the order of the fields in Picture matters here and in the
            // other brace lists below. The text is copied into a std::string, which lets callers
            // pass a pointer that lives only for the call.
            Picture p{id, w, h, look, State(s++), shape, text, tint};
            all.push_back(p);
        }
    }
    // A button whose glyph is its label; it goes through button(), so the ids follow the same
    // state order.
    void text(std::initializer_list<int> ids, int w, int h, const char* label, Tint tint = Tint::kBlue)
    {
        button(ids, w, h, Shape::kText, label, tint);
    }
    // One picture in a given state (the odd pictures of the camera buttons).
    void single(int id, int w, int h, State state, Tint tint)
    {
        // The label is always empty here; a single picture with text has to be pushed directly, as
        // the green "CON" ones are.
        all.push_back(Picture{id, w, h, Look::kButton, state, Shape::kText, "", tint});
    }
    void panel(int id, int w, int h, Look look)
    {
        all.push_back(make(id, w, h, look));
    }
    // A strip is one picture per selectable tab, with consecutive ids: tabs(580, 5, 790, 20)
    // yields 580 to 584, where 580 has tab 0 selected and 584 has tab 4.
    void tabs(int firstId, int count, int w, int h)
    {
        for (int i = 0; i < count; ++i) {
            Picture p = make(firstId + i, w, h, Look::kTabHeader);
            p.tabCount = count;
            p.tabSelected = i;
            all.push_back(p);
        }
    }
};

} // namespace

const std::vector<int>& MissingIds()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. These numbers are skipped on purpose by the sets in Catalog(), for example 826 within
    // the "GRY" button.
    static const std::vector<int> ids = {601, 673, 674, 675, 703, 826, 952};
    return ids;
}

// Builds the whole table anew on each call and returns it by value, so the caller owns its copy.
// In most sets the normal picture has id n, disabled n - 1, hover n + 2 and pressed n + 1, which
// is why the lists look shuffled: 992, 991, 994, 993.
std::vector<Picture> Catalog()
{
    Builder b;
    // The image server's pictures.
    b.button({992, 991, 994, 993}, 38, 20, Shape::kEnter);
    b.button({996, 995, 998, 997}, 14, 14, Shape::kDot);
    b.button({976, 975, 978, 977}, 38, 20, Shape::kArrowLeft);
    b.button({988, 987, 990, 989}, 38, 20, Shape::kArrowRight);
    b.button({709, 708, 711, 710}, 50, 20, Shape::kPrev);
    b.button({705, 704, 707, 706}, 50, 20, Shape::kNext);
    b.button({700, 699, 702, 701}, 39, 20, Shape::kSearch);
    b.panel(589, 43, 140, Look::kPopup);
    // Thumbs carry states like buttons, so they use button() with another look. This one is
    // upright, 20 by 29; the next is the same size turned, 29 by 20.
    b.button({810, 809, 812, 811}, 20, 29, Shape::kText, "", Tint::kBlue, Look::kThumb);
    b.button({806, 805, 808, 807}, 29, 20, Shape::kText, "", Tint::kBlue, Look::kThumb);
    b.button({664, 663, 666, 665}, 122, 19, Shape::kText);
    // Extra colours for the 122 by 19 button above, at the same size so that they can replace its
    // blue pictures: red exists for pressed alone, green for normal and pressed.
    b.single(662, 122, 19, State::kPressed, Tint::kRed);
    b.single(667, 122, 19, State::kNormal, Tint::kGreen);
    b.single(668, 122, 19, State::kPressed, Tint::kGreen);
    b.panel(586, 43, 140, Look::kPopup);
    // Six sets of one lamp switch (the relay and quality toggles): off,
    // greyed, hovered, on.
    for (int k = 0; k < 6; ++k)
        b.button({627 + 4 * k, 626 + 4 * k, 629 + 4 * k, 628 + 4 * k}, 20, 20, Shape::kLamp);
    b.button({677, 676, 679, 678}, 39, 39, Shape::kText, "CON");
    // The green variant of "CON" has no disabled picture. Its ids keep the usual pattern, pressed
    // 681 before hover 682, so the rows are not in numeric order.
    b.all.push_back(Picture{680, 39, 39, Look::kButton, State::kNormal, Shape::kText, "CON", Tint::kGreen});
    b.all.push_back(Picture{682, 39, 39, Look::kButton, State::kHover, Shape::kText, "CON", Tint::kGreen});
    b.all.push_back(Picture{681, 39, 39, Look::kButton, State::kPressed, Shape::kText, "CON", Tint::kGreen});
    b.button({749, 748, 751, 750}, 25, 19, Shape::kArrowDown);
    b.button({984, 983, 986, 985}, 38, 20, Shape::kText, "ESC");
    b.text({855, 854, 857, 856}, 38, 34, "UNDO");

    // Camera control.
    b.button({951, 950, 954, 953}, 55, 29, Shape::kArrowUp);
    b.button({943, 942, 945, 944}, 29, 55, Shape::kArrowLeft);
    b.button({939, 938, 941, 940}, 55, 30, Shape::kArrowDown);
    b.button({947, 946, 949, 948}, 30, 55, Shape::kArrowRight);
    b.button({887, 886, 889, 888}, 30, 30, Shape::kCentre);
    b.button({960, 959, 962, 961}, 63, 39, Shape::kPlus);
    b.button({964, 963, 966, 965}, 63, 39, Shape::kMinus);
    b.text({891, 890, 893, 892}, 39, 39, "F+");
    b.text({895, 894, 897, 896}, 39, 39, "F-");
    b.text({935, 934, 937, 936}, 39, 39, "I+");
    b.text({931, 930, 933, 932}, 39, 39, "I-");
    b.text({883, 882, 885, 884}, 39, 39, "ALT");
    b.panel(595, 744, 130, Look::kSubPanel);
    b.text({972, 971, 974, 973}, 39, 39, "F1");
    b.text({968, 967, 970, 969}, 39, 39, "F2");
    for (int k = 0; k < 8; ++k) {
        // n is the id of the normal picture, and each set takes four ids from n - 1. For k = 0
        // that is 898 to 901 with label "F3", for k = 7 it is 926 to 929 with label "F10". "F1"
        // and "F2" lie outside this run and are listed above.
        const int n = 899 + 4 * k;
        const std::string label = "F" + std::to_string(k + 3);
        b.text({n, n - 1, n + 2, n + 1}, 39, 39, label.c_str());
    }

    // Backup.
    b.text({615, 614, 617, 616}, 38, 34, "T1");
    b.text({619, 618, 621, 620}, 38, 34, "T2");
    b.text({623, 622, 625, 624}, 38, 34, "DIR");
    b.text({607, 606, 609, 608}, 38, 34, "SPL");
    b.button({611, 610, 613, 612}, 38, 34, Shape::kRecord, "", Tint::kRed);
    b.text({603, 602, 605, 604}, 38, 34, "FLT");
    b.panel(594, 745, 80, Look::kSubPanel);

    // Digital camera control and its picture pad.
    b.button({1000, 999, 1002, 1001}, 38, 20, Shape::kArrowUp);
    b.button({980, 979, 982, 981}, 38, 20, Shape::kArrowDown);
    b.text({956, 955, 958, 957}, 38, 20, "MENU");
    b.panel(596, 108, 79, Look::kSubPanel);

    // Picture processing.
    b.text({843, 842, 845, 844}, 38, 34, "EXP");
    b.text({847, 846, 849, 848}, 38, 34, "PRN");
    // Breaks the usual pattern because 826 has no picture: disabled is 825, two below normal,
    // while hover and pressed stay at 829 and 828.
    b.text({827, 825, 829, 828}, 38, 34, "GRY");
    b.text({859, 858, 861, 860}, 38, 34, "ZM");
    b.text({814, 813, 816, 815}, 38, 34, "FX");
    b.button({839, 838, 841, 840}, 38, 34, Shape::kCheck);
    b.text({851, 850, 853, 852}, 38, 34, "ALL");
    b.text({818, 817, 820, 819}, 28, 20, "BL");
    b.text({822, 821, 824, 823}, 28, 20, "ED");
    b.text({831, 830, 833, 832}, 28, 20, "H1");
    b.text({835, 834, 837, 836}, 28, 20, "H2");
    b.panel(597, 745, 80, Look::kSubPanel);

    // Recorder picture configuration.
    b.text({875, 874, 877, 876}, 38, 20, "ZX");
    b.text({863, 862, 865, 864}, 38, 20, "DB");
    b.text({867, 866, 869, 868}, 38, 20, "DR");
    b.text({879, 878, 881, 880}, 38, 20, "SH");
    b.text({871, 870, 873, 872}, 38, 20, "MP2");
    b.panel(598, 745, 80, Look::kSubPanel);

    // Extended search page.
    b.button({761, 760, 763, 762}, 30, 20, Shape::kCheck);
    b.text({737, 736, 739, 738}, 30, 20, "R1");
    b.text({741, 740, 743, 742}, 30, 20, "R2");

    // Main panel function buttons.
    b.text({713, 712, 715, 714}, 39, 20, "LIVE");
    b.text({802, 801, 804, 803}, 39, 20, "TRK");
    b.text({733, 732, 735, 734}, 39, 20, "CFG");
    b.text({729, 728, 731, 730}, 39, 20, "PIC");
    b.text({655, 654, 657, 656}, 39, 20, "BAK");
    b.text({659, 658, 661, 660}, 39, 20, "CAM");
    b.text({684, 683, 686, 685}, 39, 20, "DB");
    b.button({793, 792, 795, 794}, 39, 20, Shape::kTrackBegin);
    b.button({692, 691, 694, 693}, 39, 20, Shape::kFastReverse);
    b.button({753, 752, 755, 754}, 39, 20, Shape::kReverse);
    b.button({721, 720, 723, 722}, 39, 20, Shape::kStepBack);
    b.button({789, 788, 791, 790}, 39, 20, Shape::kStop);
    b.button({725, 724, 727, 726}, 39, 20, Shape::kStepForward);
    b.button({696, 695, 698, 697}, 39, 20, Shape::kPlay);
    b.button({688, 687, 690, 689}, 39, 20, Shape::kFastForward);
    b.button({797, 796, 799, 798}, 39, 20, Shape::kTrackEnd);
    b.button({765, 764, 767, 766}, 39, 20, Shape::kCamera);
    b.button({717, 716, 719, 718}, 39, 20, Shape::kRecord, "", Tint::kRed);
    b.button({757, 756, 759, 758}, 39, 20, Shape::kSearch);
    b.text({745, 744, 747, 746}, 39, 20, "REL");
    // Another exception: here the pressed picture has the lowest id, 650, and hover is 653.
    // Rewriting this row to the common pattern would swap states.
    b.button({652, 651, 653, 650}, 39, 20, Shape::kSpeaker);
    b.button({670, 669, 672, 671}, 39, 20, Shape::kCross, "", Tint::kRed);

    // Split layouts.
    for (int n = 1; n <= 5; ++n) {
        // Id of the normal picture: n = 1 gives 769 and the set 768 to 771, n = 5 gives 785 and
        // the set 784 to 787.
        const int first = 769 + 4 * (n - 1);
        // For kGrid the text is the grid size as a digit, not a label to print.
        const std::string grid = std::to_string(n);
        b.button({first, first - 1, first + 2, first + 1}, 24, 20, Shape::kGrid, grid.c_str());
    }

    // Tab controls: search (five tabs), connect and track (three tabs).
    b.tabs(580, 5, 790, 20);
    // The page below the five tab strips 580 to 584, as wide as they are (790); 593 follows the
    // three strips 590 to 592 in the same way at width 600.
    b.panel(585, 790, 95, Look::kSubPanel);
    b.tabs(590, 3, 600, 20);
    b.panel(593, 600, 95, Look::kSubPanel);

    // Main panel, playback bar, track slider grooves.
    b.panel(576, 1000, 165, Look::kMainPanel);
    b.panel(572, 376, 26, Look::kBar);
    b.panel(574, 969, 20, Look::kGroove);
    b.panel(575, 773, 20, Look::kGroove);

    // Pictures no panel shows today, kept so the id range stays whole.
    b.panel(573, 376, 26, Look::kBar);
    b.panel(577, 240, 20, Look::kGroove);
    b.panel(578, 240, 20, Look::kGroove);
    b.panel(579, 240, 20, Look::kGroove);
    b.panel(587, 43, 140, Look::kPopup);
    b.panel(588, 43, 140, Look::kPopup);
    b.panel(599, 745, 80, Look::kSubPanel);
    b.panel(600, 745, 80, Look::kSubPanel);
    // The one amber picture in the table.
    b.single(800, 39, 20, State::kNormal, Tint::kAmber);
    return b.all;
}

} // namespace skinart
