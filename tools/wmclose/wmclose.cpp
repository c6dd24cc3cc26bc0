// velmora-wmclose WINDOW-ID: asks an X window to close the way a window manager's close button
// does, with a WM_DELETE_WINDOW client message. Unlike killing the process, this runs the
// program's own close path (closeEvent, then the end of the event loop), which is what the
// start-up smoke test checks.
//
// Exit codes: 0 the message was sent; 1 usage; 2 no display; 3 no such window; 4 the window
// does not take WM_DELETE_WINDOW (a window manager would have to kill its client).

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool badWindow = false;

// Xlib's default handler ends the process on any error; a window that went away meanwhile
// is an answer here, not a crash.
int recordError(Display*, XErrorEvent* event) {
    if (event->error_code == BadWindow)
        badWindow = true;
    return 0;
}

bool parseWindowId(const char* text, Window* window) {
    errno = 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || value == 0)
        return false;
    *window = static_cast<Window>(value);
    return true;
}

bool takesDeleteWindow(Display* display, Window window, Atom deleteWindow) {
    Atom* protocols = nullptr;
    int count = 0;
    if (XGetWMProtocols(display, window, &protocols, &count) == 0)
        return false;
    bool found = false;
    for (int i = 0; i < count; ++i)
        found = found || protocols[i] == deleteWindow;
    XFree(protocols);
    return found;
}

}  // namespace

int main(int argc, char* argv[]) {
    Window window = 0;
    if (argc != 2 || !parseWindowId(argv[1], &window)) {
        std::fprintf(stderr, "usage: velmora-wmclose WINDOW-ID (decimal or 0x hexadecimal)\n");
        return 1;
    }

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "velmora-wmclose: cannot open the X display \"%s\"\n",
                     XDisplayName(nullptr));
        return 2;
    }
    XSetErrorHandler(recordError);

    const Atom wmProtocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom wmDeleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);

    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) == 0 || badWindow) {
        std::fprintf(stderr, "velmora-wmclose: there is no window 0x%lx\n", window);
        XCloseDisplay(display);
        return 3;
    }
    if (!takesDeleteWindow(display, window, wmDeleteWindow)) {
        std::fprintf(stderr, "velmora-wmclose: window 0x%lx does not take WM_DELETE_WINDOW\n",
                     window);
        XCloseDisplay(display);
        return 4;
    }

    // The event as a window manager sends it (ICCCM): to the client window itself, with no
    // event mask, the protocol atom first and a timestamp second.
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = wmProtocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(wmDeleteWindow);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    // XSync rather than XFlush: the send has then reached the server, and an error it caused
    // has come back to the handler.
    XSync(display, False);
    const bool gone = badWindow;
    XCloseDisplay(display);
    if (gone) {
        std::fprintf(stderr, "velmora-wmclose: window 0x%lx went away\n", window);
        return 3;
    }
    return 0;
}
