#include "ui/ToolkitLanguage.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QString>
#include <QTranslator>

#include <memory>

#include <strings.h>

#include "core/log/Trace.h"
#include "core/text/TranslationTable.h"

namespace ox {

bool ApplyToolkitLanguage(const std::string& language)
{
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
