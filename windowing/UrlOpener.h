// Opens web and mail links with the desktop's programs. The program uses the
// desktop opener; tests install one that records what would be opened.
#pragma once

#include <string>

namespace ox {

class IUrlOpener {
public:
    virtual ~IUrlOpener() = default;
    // A web address ("www.example.com", "https://...") or "mailto:...".
    virtual bool open(const std::string& url) = 0;
};

// The opener in use (never null): QDesktopServices unless another is set.
IUrlOpener& urlOpener();
// Installs an opener; null restores the desktop one. Not owned.
void setUrlOpener(IUrlOpener* opener);

} // namespace ox
