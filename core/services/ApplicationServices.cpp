/*
 * Hands out the installed services through an atomic pointer, falling back to a built-in default
 * object, so callers need no null check.
 */
#include "core/services/ApplicationServices.h"

#include <atomic>

#include "core/log/Trace.h"

namespace {
IApplicationServices g_default;
std::atomic<IApplicationServices*> g_installed{nullptr};
}  // namespace

void IApplicationServices::ExportPicture(PictureExportRequest request)
{
    Trace("Picture export to %s dropped: no export job installed\n", request.file.c_str());
    // Counts the dropped picture as failed; otherwise its tally would never settle.
    request.report(false);
}

void IApplicationServices::SettingsNotSaved(const std::string& text)
{
    Trace("Settings not saved: %s\n", text.c_str());
}

IApplicationServices& ApplicationServices()
{
    IApplicationServices* installed = g_installed.load();
    return installed ? *installed : g_default;
}

void SetApplicationServices(IApplicationServices* services)
{
    g_installed.store(services);
}
