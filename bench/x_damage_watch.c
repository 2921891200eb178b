/* Prints each rectangle the X server reports as drawn in one window (the DAMAGE extension, raw
   rectangles), one line each: seconds.microseconds x y width height. Used by
   window_damage_rects.sh; built by it on the fly. Runs until it is ended. */
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: x_damage_watch WINDOW_ID\n");
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "x_damage_watch: cannot open the display\n");
        return 1;
    }
    int event_base = 0, error_base = 0;
    if (!XDamageQueryExtension(display, &event_base, &error_base)) {
        fprintf(stderr, "x_damage_watch: the display has no DAMAGE extension\n");
        return 1;
    }
    XDamageCreate(display, (Window)strtoul(argv[1], NULL, 0), XDamageReportRawRectangles);
    XSync(display, False);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != event_base + XDamageNotify) continue;
        const XDamageNotifyEvent* damage = (const XDamageNotifyEvent*)&event;
        struct timeval now;
        gettimeofday(&now, NULL);
        printf("%ld.%06ld %d %d %d %d\n", (long)now.tv_sec, (long)now.tv_usec, damage->area.x, damage->area.y,
               damage->area.width, damage->area.height);
        fflush(stdout);
    }
}
