/*
 * Holds one listing pointer, not owned, null until a host sets it.
 */
#include "ui/PluginListing.h"

namespace ox {

namespace {

IPluginListing* g_listing = nullptr;

} // namespace

IPluginListing* pluginListing()
{
    return g_listing;
}

void setPluginListing(IPluginListing* listing)
{
    g_listing = listing;
}

} // namespace ox
