/* Talks to a top-level window of another program through the X server, as
 * a window manager does:
 *   oxlen_xwindow ping WINDOW   pings the window (_NET_WM_PING) every 10 ms
 *                               until it is gone or the program gets
 *                               SIGTERM; one line per ping on standard
 *                               output: "<sent, monotonic ms> <reply ms>",
 *                               with " open" for the last one when it was
 *                               not answered (its wait so far), " gone"
 *                               when the window was unmapped or destroyed
 *                               before its answer (its wait until then)
 *   oxlen_xwindow close WINDOW  asks the window to close (WM_DELETE_WINDOW,
 *                               the close box of its frame)
 * A ping is answered by the program's event loop, so its reply time is the
 * time a click would wait there. */
#include <xcb/xcb.h>

#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static volatile sig_atomic_t g_stop;

static void onSignal(int s)
{
    (void)s;
    g_stop = 1;
}

static double nowMs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static xcb_atom_t atomOf(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (uint16_t)strlen(name), name), NULL);
    const xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
    free(r);
    return a;
}

/* A WM_PROTOCOLS message to the window; 0 when the window took it. */
static int sendProtocol(xcb_connection_t* c, xcb_window_t w, xcb_atom_t protocols, xcb_atom_t what, uint32_t stamp)
{
    xcb_client_message_event_t e;
    memset(&e, 0, sizeof e);
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = w;
    e.type = protocols;
    e.data.data32[0] = what;
    e.data.data32[1] = stamp;
    e.data.data32[2] = w;
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_send_event_checked(c, 0, w, XCB_EVENT_MASK_NO_EVENT, (const char*)&e));
    const int failed = error != NULL;
    free(error);
    return failed;
}

static int ping(xcb_connection_t* c, xcb_window_t w)
{
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    /* Replies go to the root window, sent for its structure's watchers. */
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t protocols = atomOf(c, "WM_PROTOCOLS");
    const xcb_atom_t pingAtom = atomOf(c, "_NET_WM_PING");
    const int fd = xcb_get_file_descriptor(c);
    for (uint32_t stamp = 1; !g_stop; ++stamp) {
        const double sent = nowMs();
        if (sendProtocol(c, w, protocols, pingAtom, stamp) != 0) {
            printf("%.1f gone\n", sent);
            return 0;
        }
        int answered = 0, gone = 0;
        while (!answered && !g_stop) {
            xcb_generic_event_t* ev;
            while ((ev = xcb_poll_for_event(c)) != NULL) {
                const uint8_t type = ev->response_type & 0x7f;
                if (type == XCB_CLIENT_MESSAGE) {
                    const xcb_client_message_event_t* m = (const xcb_client_message_event_t*)ev;
                    answered |= m->data.data32[0] == pingAtom && m->data.data32[1] == stamp;
                }
                /* The window left the screen: the wait ends there. */
                if (type == XCB_UNMAP_NOTIFY)
                    gone |= ((const xcb_unmap_notify_event_t*)ev)->window == w;
                if (type == XCB_DESTROY_NOTIFY)
                    gone |= ((const xcb_destroy_notify_event_t*)ev)->window == w;
                free(ev);
            }
            if (gone && !answered) {
                printf("%.1f %.1f gone\n", sent, nowMs() - sent);
                return 0;
            }
            if (xcb_connection_has_error(c)) {
                printf("%.1f lost the X server\n", nowMs());
                return 1;
            }
            if (!answered) {
                struct pollfd p = {fd, POLLIN, 0};
                poll(&p, 1, 50);
                /* A window that went away answers no more. */
                if (nowMs() - sent > 1000) {
                    fprintf(stderr, "%.1f waiting since %.1f\n", nowMs(), sent);
                    xcb_get_window_attributes_reply_t* a =
                        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), NULL);
                    if (!a) {
                        printf("%.1f %.1f gone\n", sent, nowMs() - sent);
                        return 0;
                    }
                    free(a);
                }
            }
        }
        /* A ping still open at the end counts with its wait so far. */
        printf("%.1f %.1f%s\n", sent, nowMs() - sent, answered ? "" : " open");
        fflush(stdout);
        const struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, NULL);
    }
    return 0;
}

int main(int argc, char** argv)
{
    if (argc != 3 || (strcmp(argv[1], "ping") != 0 && strcmp(argv[1], "close") != 0)) {
        fprintf(stderr, "usage: oxlen_xwindow ping|close WINDOW\n");
        return 2;
    }
    const xcb_window_t w = (xcb_window_t)strtoul(argv[2], NULL, 0);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGINT, &action, NULL);
    xcb_connection_t* c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "oxlen_xwindow: no X server\n");
        return 1;
    }
    int status = 0;
    if (strcmp(argv[1], "ping") == 0)
        status = ping(c, w);
    else
        status = sendProtocol(c, w, atomOf(c, "WM_PROTOCOLS"), atomOf(c, "WM_DELETE_WINDOW"), XCB_CURRENT_TIME);
    xcb_disconnect(c);
    return status;
}
