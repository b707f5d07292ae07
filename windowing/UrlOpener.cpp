/*
 * Hands links to the desktop through a replaceable opener: urlOpener() returns the one set by
 * setUrlOpener(), or the static desktop opener while that pointer is null.
 */
#include "windowing/UrlOpener.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace ox {

namespace {

class DesktopUrlOpener : public IUrlOpener {
public:
    bool open(const std::string& url) override
    {
        const QString text = QString::fromStdString(url);
        // A bare address ("www.example.com") becomes an http link.
        const QUrl link = text.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive) ? QUrl(text)
                                                                                         : QUrl::fromUserInput(text);
        // Text that gives no valid URL returns false without reaching the desktop.
        return link.isValid() && QDesktopServices::openUrl(link);
    }
};

DesktopUrlOpener g_desktop;
IUrlOpener* g_opener = nullptr;

} // namespace

IUrlOpener& urlOpener()
{
    return g_opener ? *g_opener : g_desktop;
}

void setUrlOpener(IUrlOpener* opener)
{
    // Only the pointer is kept, so the opener must outlive its installation.
    g_opener = opener;
}

} // namespace ox
