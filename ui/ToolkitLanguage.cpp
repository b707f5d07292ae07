#include "ui/ToolkitLanguage.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QString>
#include <QTranslator>

#include <memory>

#include <strings.h>

#include "core/log/Trace.h"
#include "core/text/TranslationTable.h"

namespace ox {

namespace {

// The toolkit's locale of a language of the program; the system's for none.
QLocale toolkitLocale(const std::string& language)
{
    static const struct {
        const char* name;
        QLocale::Language language;
    } kLocales[] = {{"German", QLocale::German},   {"English", QLocale::English}, {"Spanish", QLocale::Spanish},
                    {"French", QLocale::French},   {"Italian", QLocale::Italian}, {"Dutch", QLocale::Dutch},
                    {"Polish", QLocale::Polish}};
    for (const auto& l : kLocales)
        if (strcasecmp(language.c_str(), l.name) == 0)
            return QLocale(l.language);
    return QLocale::system();
}

} // namespace

bool ApplyToolkitLanguage(const std::string& language)
{
    // The toolkit's own words (a calendar's month and weekday names) in the
    // program's language, for the windows made from now on.
    QLocale::setDefault(toolkitLocale(language));
    static std::unique_ptr<QTranslator> installed;
    if (installed) {
        QCoreApplication::removeTranslator(installed.get());
        installed.reset();
    }
    if (strcasecmp(language.c_str(), CTranslationTable::kSourceLanguage) != 0)
        return true;
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral("qtbase_de"), folder)) {
        Trace("Qt's German texts are missing: no qtbase_de in %s\n", folder.toUtf8().constData());
        return false;
    }
    QCoreApplication::installTranslator(translator.get());
    installed = std::move(translator);
    return true;
}

} // namespace ox
