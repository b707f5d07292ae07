/*
 * Asks the X server for a window's attributes and takes a reply without an error as proof that the
 * window exists.
 */
#include "windowing/X11Windows.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>

namespace oxp {

bool x11WindowExists(uint32_t window)
{
    if (window == 0 || QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    xcb_generic_error_t* error = nullptr;
    // Waits for the server's answer; an unknown id gives a null reply and fills error.
    xcb_get_window_attributes_reply_t* reply =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), &error);
    const bool exists = reply != nullptr && error == nullptr;
    // The caller owns both malloc'ed blocks; free accepts null.
    std::free(reply);
    std::free(error);
    return exists;
}

} // namespace oxp
