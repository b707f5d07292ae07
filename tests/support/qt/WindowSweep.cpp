/*
 * Measures the widgets of a shown window against their laid-out rectangles and checks their texts
 * against the translation table, collecting one report per distinct key. The constructor turns the
 * table into sets of exact texts and patterns for formatted ones; a sweep then goes down the
 * widget tree, and at each widget text checks, child checks and language checks all end in
 * report(). Reports pile up in the object over several sweeps, so content texts and the text-draw
 * lookup must be set before the sweep that needs them. The allow-list functions are static and
 * work on key strings alone: one loads and vets the lines, another matches them against a report's
 * key.
 */
#include "support/qt/WindowSweep.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTabWidget>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string_view>

#include "core/text/TranslationTable.h"
#include "support/EnglishKeys.h"

namespace oxtest {

namespace {

// The printf fields (and the numbered fields %1 … %9) of a table text as a
// pattern that a formatted text matches.
QString formatPattern(const QString& text)
{
    // The lookahead keeps a printf width from being taken for a numbered field: in "%5d" the
    // letter after the 5 rules out the first alternative and the second takes the whole "%5d",
    // while "%1 of" is matched as "%1".
    static const QRegularExpression field(
        QStringLiteral("%[1-9](?![0-9a-zA-Z.])|%[-+ 0#]*[0-9]*(\\.[0-9]+)?(l|ll|h|I64)?[diuxXfFgGs]"));
    QString pattern = QStringLiteral("^");
    qsizetype last = 0;
    for (auto it = field.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // The literal text between two fields is escaped, so a bracket or a dot in it matches only
        // itself: "Gain %d (%s)" becomes "Gain", any text, a literal bracket, any text and the
        // closing bracket.
        pattern += QRegularExpression::escape(text.mid(last, m.capturedStart() - last));
        pattern += QStringLiteral(".*");
        last = m.capturedEnd();
    }
    // With "^" in front and "$" behind, a text must match as a whole and not merely contain the
    // formatted one.
    pattern += QRegularExpression::escape(text.mid(last)) + QStringLiteral("$");
    return pattern;
}

// The text a button or label shows: without its mnemonic marks.
QString shown(QString text)
{
    // A doubled mark stands for a real ampersand, so it is parked as \x01 while the single marks
    // are removed: "&Cut && Paste" goes through "Cut \x01 Paste" to "Cut & Paste". Removing first
    // would lose both.
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return text;
}

// Measures line by line, since horizontalAdvance takes a text as one run and would add up the
// widths of all its lines.
int widest(const QFontMetrics& fm, const QString& text)
{
    int w = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        w = std::max(w, fm.horizontalAdvance(line));
    return w;
}

// Builds the detail of a size report, for example "Start" needs 48 px, has 40.
QString sizes(const QString& text, int need, int room)
{
    return QStringLiteral("\"%1\" needs %2 px, has %3").arg(text).arg(need).arg(room);
}

} // namespace

// Fills the sets and patterns for both languages whatever the sweep's own language is; the checks
// pick the side they need later.
WindowSweep::WindowSweep(SweepLanguage language)
    : m_language(language)
{
    // The German program's texts: the German table's text for a key that is
    // not German as it stands, else the key, unless it is written in English.
    std::map<std::string, std::string> germanTexts;
    // emplace keeps the first text should a key come twice.
    for (auto& [key, text] : TablePairs(CTranslationTable::kSourceLanguage))
        germanTexts.emplace(std::move(key), std::move(text));
    // The pairs of the English table drive the loop, so a key that stands in the German table
    // alone adds nothing to either side.
    for (const auto& [german, english] : TablePairs("English")) {
        const QString value = QString::fromStdString(english);
        const QString key = QString::fromStdString(german);
        m_values.insert(value);
        m_pairs[key] = value;
        // Texts without a "%" are found by plain set lookup and need no pattern. The dot matches
        // everything so that a filled-in field may itself contain a line break.
        if (value.contains(QLatin1Char('%')))
            m_formatPatterns.emplace_back(formatPattern(value), QRegularExpression::DotMatchesEverythingOption);
        QString shownInGerman;
        if (const auto own = germanTexts.find(german); own != germanTexts.end())
            shownInGerman = QString::fromStdString(own->second);
        else if (!KeyWrittenInEnglish(german, english))
            shownInGerman = key;
        // Empty when the German table gives an empty text, or when it has none and the key is
        // written in English. Such an entry adds no German text, so a German window cannot pass by
        // it.
        if (shownInGerman.isEmpty())
            continue;
        m_keys.insert(shownInGerman);
        if (shownInGerman.contains(QLatin1Char('%')))
            m_keyPatterns.emplace_back(formatPattern(shownInGerman), QRegularExpression::DotMatchesEverythingOption);
    }
}

std::string WindowSweep::ShotFolder()
{
    // A variable that is set but empty counts as not set and falls through to the next choice.
    if (const char* dir = std::getenv("OXLEN_SWEEP_SHOTS"); dir && *dir)
        return dir;
    if (const char* bin = std::getenv("OXLEN_BINARY_DIR"); bin && *bin)
        return std::string(bin) + "/sweep-shots";
    return "sweep-shots";
}

std::string WindowSweep::screenshot(const std::string& name, QWidget* root) const
{
    const QString dir = QString::fromStdString(ShotFolder());
    // Creates missing parent folders too. Its result is not needed: if the folder cannot be made,
    // save() fails below and the caller gets the empty string.
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + QString::fromStdString(name) + QStringLiteral(".png");
    return root->grab().save(path) ? path.toStdString() : std::string();
}

// Reads the file line by line; a bad line adds its fault and is dropped, and reading goes on, so
// one pass gathers the faults of the whole file.
std::set<std::string> WindowSweep::LoadAllowList(const std::string& path, std::vector<std::string>& faults)
{
    std::set<std::string> keys;
    std::ifstream in(path);
    // A file that cannot be opened is a fault as well, and the empty set it gives allows no
    // report.
    if (!in) {
        faults.push_back("no allow-list " + path);
        return keys;
    }
    std::string line;
    // For a line of only "\r", b is 0 and e is npos, so e - b + 1 wraps to 0 and the result is
    // empty: the line is skipped as blank.
    auto trim = [](std::string s) {
        const size_t b = s.find_first_not_of(" \t");
        const size_t e = s.find_last_not_of(" \t\r");
        return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    };
    while (std::getline(in, line)) {
        if (trim(line).empty() || trim(line)[0] == ';')
            continue;
        // The first "#" ends the key. An index therefore has to be written "QLabel?0": with
        // "QLabel#0" the key would be cut off after "QLabel".
        const size_t hash = line.find('#');
        if (hash == std::string::npos || trim(line.substr(hash + 1)).empty()) {
            faults.push_back("allow-list line without a reason: " + line);
            continue;
        }
        const std::string key = trim(line.substr(0, hash));
        // One window pattern, one widget (or pair), one kind: a "*" stands
        // for the language and the page in the window only.
        std::vector<std::string> parts;
        // Cuts at each " | " with its blanks: "main | a ~ b | overlap" gives "main", "a ~ b" and
        // "overlap". A bar without blanks on both sides stays part of a name.
        for (size_t from = 0;;) {
            const size_t bar = key.find(" | ", from);
            parts.push_back(key.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
            if (bar == std::string::npos)
                break;
            from = bar + 3;
        }
        // Finds an unescaped "*". A backslash skips the character after it, so "\*" names a real
        // star and is no wildcard.
        auto wild = [](const std::string& part) {
            for (size_t i = 0; i < part.size(); ++i) {
                if (part[i] == '\\')
                    ++i;
                else if (part[i] == '*')
                    return true;
            }
            return false;
        };
        if (parts.size() != 3) {
            faults.push_back("allow-list line is not \"window | widget | kind\": " + line);
            continue;
        }
        if (wild(parts[1]) || wild(parts[2])) {
            faults.push_back("allow-list line names more than one widget: " + line);
            continue;
        }
        // A language report names one text: a key for every item of a list
        // or every cell of a table would let any text there through.
        const bool language = key.find("| no-english") != std::string::npos || key.find("| no-german") != std::string::npos;
        // checkText gives the entries of a combo box the one path ending "[item]" and the cells of
        // a view "[cell]", without an index, so such a key could not tell one text from another.
        if (language && (key.find("[item] |") != std::string::npos || key.find("[cell] |") != std::string::npos)) {
            faults.push_back("allow-list line admits a whole list: " + line);
            continue;
        }
        keys.insert(key);
    }
    return keys;
}

// A small backtracking matcher, with p as the place in the pattern and k the place in the key.
// "main-* | QLabel?0 | overlap" names "main-de | QLabel#0 | overlap": the star takes "de" and
// stops before " | ".
bool WindowSweep::KeyMatches(const std::string& pattern, const std::string& key)
{
    // Where a "*" may not reach: a "/" and the " | " between the key's parts.
    auto boundary = [&](size_t at) { return key[at] == '/' || key.compare(at, 3, " | ") == 0; };
    std::function<bool(size_t, size_t)> match = [&](size_t p, size_t k) -> bool {
        while (p < pattern.size()) {
            const char c = pattern[p];
            if (c == '*') {
                // Tries the shortest run first, beginning with none, so a star may also stand for
                // nothing. Each longer run takes one more character and matches the rest of the
                // pattern afresh.
                for (size_t end = k;; ++end) {
                    if (match(p + 1, end))
                        return true;
                    // The size is tested first because boundary() reads key[end]. The star may end
                    // in front of a boundary but never takes it in, so it stays within one name.
                    if (end >= key.size() || boundary(end))
                        return false;
                }
            }
            if (k >= key.size())
                return false;
            // Unlike in a shell pattern, "?" is not any character: it matches "#" and nothing
            // else.
            if (c == '?') {
                if (key[k] != '#')
                    return false;
            } else if (c == '\\' && p + 1 < pattern.size()) {
                // Steps onto the escaped character and compares it literally. A backslash at the
                // very end of the pattern has nothing to escape and is compared as itself in the
                // next branch.
                if (key[k] != pattern[++p])
                    return false;
            } else if (key[k] != c) {
                return false;
            }
            ++p;
            ++k;
        }
        // The key must be used up as well: a pattern ending in "over" does not name a key ending
        // in "overlap".
        return k == key.size();
    };
    return match(0, 0);
}

// Tries the keys one after another as patterns; a set lookup would miss those with wildcards or
// escapes.
bool WindowSweep::Allowed(const std::set<std::string>& keys, const SweepReport& report)
{
    const std::string key = report.key();
    for (const std::string& k : keys)
        if (KeyMatches(k, key))
            return true;
    return false;
}

// A null or hidden root is passed over without a report, so the window has to be shown before it
// is swept. The root's own path is empty, which report() writes as ".".
void WindowSweep::sweep(const std::string& window, QWidget* root)
{
    if (root && root->isVisible())
        walk(window, std::string(), root);
}

void WindowSweep::sweepAlikeFaces(const std::string& window, const std::vector<std::pair<QWidget*, int>>& row,
                                  int inset)
{
    // For each state, the first visible control and its picture; the later controls of that state
    // are compared with it.
    std::map<int, std::pair<QWidget*, QImage>> first;
    for (const auto& [w, state] : row) {
        if (!w || !w->isVisible())
            continue;
        // Cuts the margin off on all four sides. Image equality includes the size, so two controls
        // of different size count as unlike even when they are drawn alike.
        const QImage face = w->grab(w->rect().adjusted(inset, inset, -inset, -inset)).toImage();
        // emplace leaves an existing entry alone and returns it, so "at" is the first control of
        // the state whether or not this one was added.
        auto [at, added] = first.emplace(state, std::make_pair(w, face));
        if (!added && at->second.second != face)
            report(window, w->objectName().toStdString(), "unlike-faces",
                   QStringLiteral("state %1 drawn unlike %2").arg(state).arg(at->second.first->objectName()));
    }
}

void WindowSweep::sweepLampFaces(const std::string& window, const std::vector<std::pair<QWidget*, int>>& row, int inset,
                                 const std::vector<LampFace>& faces)
{
    sweepAlikeFaces(window, row, inset);
    auto near = [](QRgb a, QRgb b) {
        // The distance allowed in each colour channel, which leaves room for shading: against
        // #ff0000, #e80000 is 23 away in red and near, #e60000 is 25 away and not.
        constexpr int kTolerance = 24;
        return std::abs(qRed(a) - qRed(b)) <= kTolerance && std::abs(qGreen(a) - qGreen(b)) <= kTolerance &&
               std::abs(qBlue(a) - qBlue(b)) <= kTolerance;
    };
    for (const auto& [w, state] : row) {
        if (!w || !w->isVisible())
            continue;
        const auto face = std::find_if(faces.begin(), faces.end(), [&wanted = state](const LampFace& f) { return f.state == wanted; });
        // A state missing from the list of faces is reported rather than skipped, so an incomplete
        // list shows up in the reports.
        if (face == faces.end()) {
            report(window, w->objectName().toStdString(), "wrong-face", QStringLiteral("state %1 has no face").arg(state));
            continue;
        }
        // Here the whole widget is grabbed, margin included; the inset comes in through the radius
        // and the corner below.
        const QImage image = w->grab().toImage();
        const QPointF centre(image.width() / 2.0, image.height() / 2.0);
        // The lens fills the middle: its colour at the centre and half way
        // out in the four directions the highlight does not cover; the body
        // shows at the inset corners.
        const double r = (std::min(image.width(), image.height()) - 2 * inset) / 2.0;
        const QPointF lens[] = {{0, 0}, {0.45, 0}, {0, 0.45}, {0.35, 0.35}, {-0.45, 0.2}, {0.2, -0.45}};
        QString wrong;
        for (const QPointF& at : lens) {
            // For a 40 by 30 image and an inset of 3, r is (30 - 6) / 2 = 12 and the centre is
            // 20,15; the point {0.45, 0} then lies at 25.4,15 and is read at pixel 25,15.
            const QPoint p = (centre + at * r).toPoint();
            // Drops the alpha byte so that the report prints the colour as six hex digits; near()
            // does not look at alpha.
            const QRgb c = image.pixel(p) & 0xFFFFFF;
            if (!near(c, face->lens))
                wrong += QStringLiteral(" %1,%2 is #%3").arg(p.x()).arg(p.y()).arg(c, 6, 16, QLatin1Char('0'));
        }
        const QPoint corner(inset, inset);
        // A face filled with the lens colour all over would pass every point above. The top left
        // inset corner tells it from a round lens.
        if (near(image.pixel(corner) & 0xFFFFFF, face->lens))
            wrong += QStringLiteral(" the corner is lens-coloured");
        // The wrong points are gathered into one report per control, as a second one with the same
        // key would be dropped.
        if (!wrong.isEmpty())
            report(window, w->objectName().toStdString(), "wrong-face",
                   QStringLiteral("state %1: no lens of #%2:%3").arg(state).arg(face->lens & 0xFFFFFF, 6, 16, QLatin1Char('0')).arg(wrong));
    }
}

// Checks the widget, then its children against it and each other, then goes down into each visible
// child. The child names are built by the same rules as in checkChildren, so that both give a
// widget the same path.
void WindowSweep::walk(const std::string& window, const std::string& path, QWidget* w)
{
    checkText(window, path, w);
    checkChildren(window, path, w);
    std::map<std::string, int> counts;
    for (QObject* o : w->children()) {
        auto* child = qobject_cast<QWidget*>(o);
        // A child that is a window of its own, such as a dialog, does not lie within this one; it
        // needs a sweep under its own name.
        if (!child || child->isWindow())
            continue;
        const std::string cls = child->metaObject()->className();
        // Counted before the visibility test, and for named children too, so that an index does
        // not change when a sibling is hidden: with the first of two labels hidden, the second is
        // still "QLabel#1".
        const int index = counts[cls]++;
        if (!child->isVisible())
            continue;
        std::string name = child->objectName().toStdString();
        // Qt's internal names, which begin with "qt_", are treated like missing ones and replaced
        // by class and index: a spin box's "qt_spinbox_lineedit" becomes "QLineEdit#0".
        if (name.empty() || name.rfind("qt_", 0) == 0 || name == "-1")
            name = cls + "#" + std::to_string(index);
        walk(window, path.empty() ? name : path + "/" + name, child);
    }
}

void WindowSweep::report(const std::string& window, const std::string& path, const char* kind, const QString& detail)
{
    SweepReport r{window, path.empty() ? std::string(".") : path, kind, detail.toStdString()};
    // The key leaves out the detail, so only the first report for a window, widget and kind is
    // kept, with that first text. The key must be taken before r is moved from.
    if (m_seen.insert(r.key()).second)
        m_reports.push_back(std::move(r));
}

// Goes from the cheap tests to the dear ones and accepts at the first that fits: no words, the
// whole text, line by line, two joined texts, a pattern, and last the content with its rest.
bool WindowSweep::inLanguage(const QString& raw, const std::set<QString>& texts, const std::vector<QRegularExpression>& patterns,
                             bool withContent) const
{
    const QString text = raw.trimmed();
    // Numbers, dates, times and signs are no words to translate.
    static const QRegularExpression letters(QStringLiteral("[A-Za-z\\x{00C0}-\\x{024F}]{2,}"));
    // It takes two letters in a row to make a word: "12:30" and "5 V" pass in either language,
    // while "5 dB" needs an entry.
    if (!letters.match(text).hasMatch())
        return true;
    if (texts.count(text) != 0)
        return true;
    bool everyLine = true;
    // "Start\nStop" passes when both lines are entries, even if the table has no entry for the two
    // together.
    for (const QString& line : text.split(QLatin1Char('\n')))
        everyLine = everyLine && texts.count(line.trimmed()) != 0;
    if (everyLine)
        return true;
    // A formatted text, whose last field may be empty.
    auto formatted = [&patterns](const QString& part) {
        for (const QRegularExpression& re : patterns)
            if (re.match(part).hasMatch())
                return true;
        return false;
    };
    // Two texts (a formatted one among them) joined by a blank or a slash.
    for (qsizetype at = 1; at < text.size(); ++at) {
        if (text[at] != QLatin1Char(' ') && text[at] != QLatin1Char('/'))
            continue;
        const QString left = text.left(at), right = text.mid(at + 1);
        const bool leftIn = texts.count(left) != 0, rightIn = texts.count(right) != 0;
        if (leftIn && rightIn)
            return true;
        // Either half may be an exact text or a formatted one: with the entries "Gain %d dB" and
        // "Stop", "Gain 5 dB/Stop" passes at the slash. Every blank and slash is tried as the
        // joint.
        if ((leftIn || formatted(left)) && (rightIn || formatted(right)))
            return true;
    }
    // The untrimmed text is tried as well: "Name: %s" with an empty field shows "Name: ", and
    // trimming takes away the blank that the pattern asks for.
    if (formatted(text) || formatted(raw))
        return true;
    // The call for the leftover pieces below passes false, which ends the recursion after one
    // level.
    if (!withContent)
        return false;
    // Content counts where it stands as whole words (longest first); what
    // is left needs an entry of its own.
    std::vector<QString> content = m_content;
    // With "Studio" and "Studio West" both as content, taking the shorter first would leave "West"
    // behind as a word in need of an entry.
    std::sort(content.begin(), content.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    auto wordChar = [](QChar c) { return c.isLetterOrNumber(); };
    QString rest = text;
    bool found = false;
    for (const QString& c : content) {
        const QString piece = c.trimmed();
        if (piece.isEmpty())
            continue;
        for (qsizetype at = rest.indexOf(piece); at >= 0; at = rest.indexOf(piece, at + 1)) {
            const qsizetype end = at + piece.size();
            // Whole words only: the content "Cam" is not taken out of "Camera", because a letter
            // follows it.
            if ((at > 0 && wordChar(rest[at - 1])) || (end < rest.size() && wordChar(rest[end])))
                continue;
            // The line break marks the gap for the split below. With "Studio" as content, "Delete
            // Studio?" becomes "Delete \n?"; "Delete" then needs an entry and "?" has no word in
            // it.
            rest.replace(at, piece.size(), QStringLiteral("\n"));
            found = true;
        }
    }
    // Without any content taken out, the rest would be the same text that has already failed
    // above.
    if (!found)
        return false;
    for (const QString& part : rest.split(QLatin1Char('\n')))
        if (!inLanguage(part, texts, patterns, false))
            return false;
    return true;
}

// Serves the German program too, not only the English one: the sweep's language picks the set and
// patterns to check against and the kind to report.
void WindowSweep::checkEnglish(const std::string& window, const std::string& path, const QString& text)
{
    if (text.isEmpty() || m_language == SweepLanguage::kLayoutOnly)
        return;
    if (m_language == SweepLanguage::kEnglish && !inLanguage(text, m_values, m_formatPatterns, true)) {
        const auto german = m_pairs.find(text.trimmed());
        // Both strings go in through one arg() call, which replaces them in a single pass, so a
        // "%2" inside the shown text stays as it is. The hint appears when the shown text is
        // itself a German key of the table.
        report(window, path, "no-english",
               QStringLiteral("\"%1\"%2").arg(text, german == m_pairs.end()
                                                        ? QString()
                                                        : QStringLiteral(" (the table has \"%1\")").arg(german->second)));
    }
    if (m_language == SweepLanguage::kGerman && !inLanguage(text, m_keys, m_keyPatterns, true))
        report(window, path, "no-german", QStringLiteral("\"%1\"%2").arg(text, m_values.count(text.trimmed()) != 0
                                                                            ? QStringLiteral(" (an English text)")
                                                                            : QString()));
}

// Tool tip and window title are checked for any widget; after that the first class that fits
// decides and returns. The order matters: a header is also an item view, so it has to be asked for
// first.
void WindowSweep::checkText(const std::string& window, const std::string& path, QWidget* w)
{
    const QFontMetrics fm = w->fontMetrics();
    if (!w->toolTip().isEmpty())
        checkEnglish(window, path + "[tip]", w->toolTip());
    if (w->isWindow() && !w->windowTitle().isEmpty())
        checkEnglish(window, path + "[title]", w->windowTitle());

    if (auto* label = qobject_cast<QLabel*>(w)) {
        // A label that names a field shows its mnemonic as an underline.
        const QString text = label->buddy() ? shown(label->text()) : label->text();
        // Rich text is left out of both the language and the size checks, since its markup would
        // be measured and looked up as if it were shown.
        if (text.isEmpty() || label->textFormat() == Qt::RichText || Qt::mightBeRichText(text))
            return;
        checkEnglish(window, path, text);
        const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(),
                                                          -label->margin());
        // The lookup's answer replaces the standard measuring, with its own font. With no lookup
        // set, or none of its answers for this label, the checks further down apply.
        if (const std::optional<TextDraw> draw = m_textDraw ? m_textDraw(w) : std::nullopt) {
            const QFontMetrics dfm(draw->font);
            if (draw->elided) {
                report(window, path, "elided", QStringLiteral("\"%1\" cut to %2 px").arg(text).arg(room.width()));
                return;
            }
            // Wrapping counts only where two lines fit. With a line spacing of 16, a room 30 px
            // high is less than 32, so the text is judged as a single line.
            if (draw->wraps && room.height() >= 2 * dfm.lineSpacing()) {
                // The rectangle grows wider than the room when a single word is longer than a
                // line; that too is reported as "text-taller".
                const QRect need = dfm.boundingRect(room, Qt::TextWordWrap, text);
                if (need.height() > room.height() || need.width() > room.width())
                    report(window, path, "text-taller", sizes(text, need.height(), room.height()));
                return;
            }
            const int need = widest(dfm, text);
            if (need > room.width())
                report(window, path, "text-wider", sizes(text, need, room.width()));
            // One pixel of excess is let pass.
            if (dfm.ascent() + dfm.descent() > room.height() + 1)
                report(window, path, "text-taller", sizes(text, dfm.ascent() + dfm.descent(), room.height()));
            return;
        }
        // A label that elides shows its whole text as its tool tip.
        if (label->toolTip() == text)
            return;
        if (label->wordWrap()) {
            const QRect need = fm.boundingRect(room, Qt::TextWordWrap | int(label->alignment()), text);
            if (need.height() > room.height())
                report(window, path, "text-taller", sizes(text, need.height(), room.height()));
            return;
        }
        // indent() is -1 unless it has been set, and must not make the need smaller.
        const int need = widest(fm, text) + std::max(0, label->indent());
        if (need > room.width())
            report(window, path, "text-wider", sizes(text, need, room.width()));
        const int lines = int(text.count(QLatin1Char('\n'))) + 1;
        // A single line needs no leading, so ascent and descent are enough; several lines are
        // counted with the full line spacing.
        const int height = lines == 1 ? fm.ascent() + fm.descent() : lines * fm.lineSpacing();
        if (height > room.height() + 1)
            report(window, path, "text-taller", sizes(text, height, room.height()));
        return;
    }
    if (auto* group = qobject_cast<QGroupBox*>(w)) {
        const QString text = shown(group->title());
        checkEnglish(window, path, text);
        // Flat allowances around the title, more when there is a check box: a title of 80 px needs
        // 96, or 116 when the group is checkable.
        const int need = fm.horizontalAdvance(text) + 16 + (group->isCheckable() ? 20 : 0);
        if (!text.isEmpty() && need > group->width())
            report(window, path, "text-wider", sizes(text, need, group->width()));
        return;
    }
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        const QString text = shown(button->text());
        if (text.isEmpty())
            return;
        checkEnglish(window, path, text);
        int need = widest(fm, text);
        // Check boxes and radio buttons take the width of the indicator and its gap from the
        // style; other buttons get a flat allowance. Text of 50 px with a 16 px icon needs 50 + 6
        // + 16 + 4 = 76.
        if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) {
            const bool radio = qobject_cast<QRadioButton*>(w) != nullptr;
            need += w->style()->pixelMetric(radio ? QStyle::PM_ExclusiveIndicatorWidth : QStyle::PM_IndicatorWidth,
                                            nullptr, w) +
                    w->style()->pixelMetric(radio ? QStyle::PM_RadioButtonLabelSpacing : QStyle::PM_CheckBoxLabelSpacing,
                                            nullptr, w);
        } else {
            need += 6;
            if (!button->icon().isNull())
                need += button->iconSize().width() + 4;
        }
        if (need > button->width())
            report(window, path, "text-wider", sizes(text, need, button->width()));
        return;
    }
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        // In the other echo modes the field does not show its text as typed, so there is nothing
        // to measure. What stands in a field is not checked for language either.
        const QString text = edit->echoMode() == QLineEdit::Normal ? edit->text() : QString();
        if (text.isEmpty())
            return;
        const QMargins m = edit->textMargins();
        const int frame = edit->hasFrame() ? w->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, w) : 0;
        // With a width of 100, a frame of 2 and no text margins, 100 - 4 - 4 leaves 92 px.
        const int room = edit->width() - 2 * frame - 4 - m.left() - m.right();
        const int need = fm.horizontalAdvance(text);
        if (need > room)
            report(window, path, "text-wider", sizes(text, need, room));
        return;
    }
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        if (combo->isEditable())
            return; // its line edit is checked
        // The style works out the text field from this option; initFrom gives it the box's
        // rectangle and state, without which there would be no width to divide up.
        QStyleOptionComboBox opt;
        opt.initFrom(combo);
        opt.editable = false;
        const int room = combo->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo)
                             .width() -
                         4;
        // Goes through the entries and not just the current one, as a later choice may be too
        // wide. The first that is ends the loop, and its report stands for the box.
        for (int i = 0; i < combo->count(); ++i) {
            const QString text = combo->itemText(i);
            checkEnglish(window, path + "[item]", text);
            const int need = fm.horizontalAdvance(text) + (combo->itemIcon(i).isNull() ? 0 : combo->iconSize().width() + 4);
            if (need > room) {
                report(window, path, "text-wider", sizes(text, need, room));
                break;
            }
        }
        return;
    }
    if (auto* tabs = qobject_cast<QTabBar*>(w)) {
        for (int i = 0; i < tabs->count(); ++i) {
            const QString text = shown(tabs->tabText(i));
            // Language reports share the path ending "[tab]", while the size reports below carry
            // the tab's index.
            checkEnglish(window, path + "[tab]", text);
            const int need = fm.horizontalAdvance(text) + 8;
            if (tabs->elideMode() != Qt::ElideNone || tabs->tabRect(i).width() < need)
                if (tabs->tabRect(i).width() < need)
                    report(window, path + "[tab " + std::to_string(i) + "]", "text-wider",
                           sizes(text, need, tabs->tabRect(i).width()));
            if (!tabs->rect().contains(tabs->tabRect(i)))
                report(window, path + "[tab " + std::to_string(i) + "]", "outside-parent", text);
        }
        return;
    }
    if (auto* header = qobject_cast<QHeaderView*>(w)) {
        if (header->orientation() != Qt::Horizontal || !header->model())
            return;
        const int margin = w->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, w);
        // s is the logical index, which the model and the header both use, so text and width
        // belong together even after columns have been moved.
        for (int s = 0; s < header->count(); ++s) {
            if (header->isSectionHidden(s))
                continue;
            const QString text = header->model()->headerData(s, Qt::Horizontal, Qt::DisplayRole).toString();
            checkEnglish(window, path + "[column]", text);
            const int need = fm.horizontalAdvance(text) + 2 * margin;
            if (!text.isEmpty() && need > header->sectionSize(s))
                report(window, path + "[column " + std::to_string(s) + "]", "text-wider",
                       sizes(text, need, header->sectionSize(s)));
        }
        return;
    }
    if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
        QAbstractItemModel* model = view->model();
        if (!model)
            return;
        const QFontMetrics vfm = view->viewport()->fontMetrics();
        // Bounds the work on long tables: of 5000 rows the first 200 are looked at. Only top-level
        // rows are counted, not the children in a tree.
        const int rows = std::min(model->rowCount(), 200);
        for (int c = 0; c < model->columnCount(); ++c) {
            for (int r = 0; r < rows; ++r) {
                const QModelIndex index = model->index(r, c);
                const QString text = index.data(Qt::DisplayRole).toString();
                if (text.isEmpty())
                    continue;
                checkEnglish(window, path + "[cell]", text);
                const QRect rect = view->visualRect(index);
                // A cell without a rectangle, such as one in a hidden column, has had its language
                // checked but has no width to compare.
                if (rect.isEmpty())
                    continue;
                int need = vfm.horizontalAdvance(text) + 6;
                // A view without an icon size of its own is given a flat 20 px for the decoration.
                if (!index.data(Qt::DecorationRole).isNull())
                    need += view->iconSize().isValid() ? view->iconSize().width() + 4 : 20;
                const QString tip = index.data(Qt::ToolTipRole).toString();
                // A cut cell is accepted when its tool tip gives the same text in full.
                if (need > rect.width() && tip != text) {
                    report(window, path + "[column " + std::to_string(c) + "]", "text-wider",
                           sizes(text, need, rect.width()));
                    // The path names the column and not the row, so the first cell that is too
                    // wide stands for its column.
                    break;
                }
            }
        }
    }
}

void WindowSweep::checkChildren(const std::string& window, const std::string& path, QWidget* w)
{
    // What scrolls inside a view is meant to leave it.
    if (qobject_cast<QAbstractScrollArea*>(w->parentWidget()) || qobject_cast<QAbstractScrollArea*>(w))
        return;
    std::vector<std::pair<std::string, QWidget*>> shownChildren;
    std::map<std::string, int> counts;
    for (QObject* o : w->children()) {
        auto* child = qobject_cast<QWidget*>(o);
        if (!child || child->isWindow())
            continue;
        const std::string cls = child->metaObject()->className();
        // Counted as in walk(), hidden children included, so that the paths of both agree.
        const int index = counts[cls]++;
        if (!child->isVisible())
            continue;
        std::string name = child->objectName().toStdString();
        if (name.empty() || name.rfind("qt_", 0) == 0 || name == "-1")
            name = cls + "#" + std::to_string(index);
        const std::string childPath = path.empty() ? name : path + "/" + name;
        // A child's geometry is in its parent's coordinates, as is rect(), which starts at 0,0. A
        // child 20 px wide at x 90 in a parent 100 px wide sticks out and is reported.
        if (!w->rect().contains(child->geometry())) {
            const QRect g = child->geometry();
            report(window, childPath, "outside-parent",
                   QStringLiteral("%1,%2 %3x%4 in %5x%6")
                       .arg(g.x())
                       .arg(g.y())
                       .arg(g.width())
                       .arg(g.height())
                       .arg(w->width())
                       .arg(w->height()));
        }
        shownChildren.emplace_back(childPath, child);
    }
    if (qobject_cast<QTabWidget*>(w))
        return; // its bar and its page stack share their edge by design
    if (qobject_cast<QTabBar*>(w))
        return; // its two scroll arrows are Qt's own and share an edge
    // Takes each pair once, the child that comes first in children() in front; an allow-list line
    // has to name the pair "a ~ b" in that order.
    for (size_t a = 0; a < shownChildren.size(); ++a)
        for (size_t b = a + 1; b < shownChildren.size(); ++b) {
            // Siblings that merely touch have no pixel in common: one covering x 0 to 49 and one
            // from 50 on give an empty rectangle.
            const QRect overlap =
                shownChildren[a].second->geometry().intersected(shownChildren[b].second->geometry());
            if (overlap.isEmpty())
                continue;
            report(window, shownChildren[a].first + " ~ " + shownChildren[b].first, "overlap",
                   QStringLiteral("%1x%2 in common").arg(overlap.width()).arg(overlap.height()));
        }
}

} // namespace oxtest
