// The window sweep: walks a window's widgets as they are laid out and
// reports what a user cannot read: a text wider (or taller) than the
// widget's content rectangle, a child outside its parent, two visible
// siblings that overlap, and a text in another language than the window's:
// in the English program a text with no English entry, in the German
// program a text that is no German text of the tables (a key written in
// English is none, unless the German table gives it a German text). Reports are compared
// with an allow-list file whose lines name a report by its key and give a
// reason.
#pragma once

#include <QColor>
#include <QFont>
#include <QRegularExpression>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QWidget;

namespace oxtest {

struct SweepReport {
    std::string window; // the name the test gave the swept window
    std::string widget; // path of object names or class#index below it
    std::string kind;   // "text-wider", "text-taller", "elided", "outside-parent", "overlap", "no-english",
                        // "no-german", "unlike-faces", "wrong-face"
    std::string detail; // the text and the sizes
    // "window | widget | kind": what an allow-list line names.
    std::string key() const { return window + " | " + widget + " | " + kind; }
};

// How a widget that paints its own text draws it.
struct TextDraw {
    QFont font;
    QString text;       // the whole text
    bool elided = false; // drawn cut, the whole text as tool tip
    bool wraps = false;  // wraps at word ends
};
using TextDrawLookup = std::function<std::optional<TextDraw>(QWidget*)>;

// The language a swept window speaks; kLayoutOnly checks no language (the
// toolkit's own dialogs).
enum class SweepLanguage { kEnglish, kGerman, kLayoutOnly };

// What a lamp toggle's face shows in one state: the colour of its lens.
struct LampFace {
    int state;
    QRgb lens;
};

class WindowSweep {
public:
    explicit WindowSweep(SweepLanguage language);

    // A text that is content the test filled in (a recorder name, a camera
    // name): where it stands as whole words in a shown text, the rest of the
    // text needs an entry of its own.
    void addContent(const QString& text) { m_content.push_back(text); }

    // Asked first for every label: a widget class that paints its own text
    // says how.
    void setTextDraw(TextDrawLookup lookup) { m_textDraw = std::move(lookup); }

    // Sweeps the window and every visible widget below it.
    void sweep(const std::string& window, QWidget* root);
    // A row of like controls (toggles that differ only by what their tool
    // tips say): the controls that draw the same state must draw the same
    // face. Each control is given with the state it draws; a face that
    // differs from the first of its state is reported as "unlike-faces".
    // The faces are compared inside a margin of `inset` pixels, where the
    // backdrop under a rounded corner does not count.
    void sweepAlikeFaces(const std::string& window, const std::vector<std::pair<QWidget*, int>>& row, int inset);
    // A row of lamp toggles: besides being alike, each face shows a round
    // lens in its state's colour at its middle, with the body around it
    // ("wrong-face" otherwise: a digit or any other picture in its place).
    void sweepLampFaces(const std::string& window, const std::vector<std::pair<QWidget*, int>>& row, int inset,
                        const std::vector<LampFace>& faces);
    // Writes the window's picture to the screenshot folder as NAME.png and
    // returns the path (empty when it could not be written).
    std::string screenshot(const std::string& name, QWidget* root) const;

    // The folder the screenshots go to: $OXLEN_SWEEP_SHOTS, else
    // $OXLEN_BINARY_DIR/sweep-shots, else sweep-shots.
    static std::string ShotFolder();
    // Keys of an allow-list file: lines "window | widget | kind # reason",
    // where "*" in the window stands for any text inside one name (it
    // crosses no "/" and no " | "), "?" for the "#" before a widget's index
    // and "\c" for the character c. Each line names one widget (or pair)
    // and one kind: a line without a reason, with a "*" in the widget or the
    // kind, or admitting a whole list is an error and lands in `faults`.
    static std::set<std::string> LoadAllowList(const std::string& path, std::vector<std::string>& faults);
    // Whether one of the allow-list's keys names the report.
    static bool Allowed(const std::set<std::string>& keys, const SweepReport& report);
    // Whether the key `pattern` names `key`, by the rules above.
    static bool KeyMatches(const std::string& pattern, const std::string& key);

    const std::vector<SweepReport>& reports() const { return m_reports; }

private:
    void walk(const std::string& window, const std::string& path, QWidget* w);
    void checkText(const std::string& window, const std::string& path, QWidget* w);
    void checkChildren(const std::string& window, const std::string& path, QWidget* w);
    void checkEnglish(const std::string& window, const std::string& path, const QString& text);
    void report(const std::string& window, const std::string& path, const char* kind, const QString& detail);
    // Whether the text is one the window's language shows: a text of the
    // table's side `texts` (or such texts one per line, or two joined by a
    // blank, or a formatted one), words-free, or content with such a rest.
    bool inLanguage(const QString& text, const std::set<QString>& texts, const std::vector<QRegularExpression>& patterns,
                    bool withContent) const;

    SweepLanguage m_language;
    TextDrawLookup m_textDraw;
    std::set<QString> m_values;           // every English text of the table
    std::set<QString> m_keys;             // every text the German program shows
    std::map<QString, QString> m_pairs;   // German → English
    std::vector<QRegularExpression> m_formatPatterns; // English texts with printf fields, as patterns
    std::vector<QRegularExpression> m_keyPatterns;    // those with printf fields, as patterns
    std::vector<QString> m_content;
    std::vector<SweepReport> m_reports;
    std::set<std::string> m_seen;
};

} // namespace oxtest
