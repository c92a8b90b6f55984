/* Looks at top-level windows from outside the program under test.
     nelvo_x11_probe windows <title>  one line per top-level window with that
                                      title: id viewable width height undecorated fixed
     nelvo_x11_probe close <id>       asks the window to close (WM_DELETE_WINDOW) */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int has_title(Display* d, Window w, const char* title) {
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = NULL;
  int match = 0;
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success && data) {
    match = strcmp((const char*)data, title) == 0;
    XFree(data);
    return match;
  }
  char* name = NULL;
  if (XFetchName(d, w, &name) && name) {
    match = strcmp(name, title) == 0;
    XFree(name);
  }
  return match;
}

static int undecorated(Display* d, Window w) {
  Atom hints = XInternAtom(d, "_MOTIF_WM_HINTS", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = NULL;
  int result = 0;
  if (XGetWindowProperty(d, w, hints, 0, 5, False, AnyPropertyType, &type, &format, &n, &after, &data) == Success &&
      data) {
    long* v = (long*)data;
    if (n >= 3 && (v[0] & 2) && v[2] == 0) result = 1;
    XFree(data);
  }
  return result;
}

static int fixed_size(Display* d, Window w) {
  XSizeHints hints;
  long supplied = 0;
  if (!XGetWMNormalHints(d, w, &hints, &supplied)) return 0;
  if (!(hints.flags & PMinSize) || !(hints.flags & PMaxSize)) return 0;
  return hints.min_width == hints.max_width && hints.min_height == hints.max_height;
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  Display* d = XOpenDisplay(NULL);
  if (!d) return 3;
  if (strcmp(argv[1], "windows") == 0) {
    Window root, parent, *children = NULL;
    unsigned int count = 0;
    XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count);
    for (unsigned int i = 0; i < count; ++i) {
      if (!has_title(d, children[i], argv[2])) continue;
      XWindowAttributes a;
      if (!XGetWindowAttributes(d, children[i], &a)) continue;
      printf("0x%lx %d %d %d %d %d\n", (unsigned long)children[i], a.map_state == IsViewable, a.width, a.height,
             undecorated(d, children[i]), fixed_size(d, children[i]));
    }
    if (children) XFree(children);
  } else if (strcmp(argv[1], "close") == 0) {
    Window w = (Window)strtoul(argv[2], NULL, 0);
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
  } else {
    return 2;
  }
  XCloseDisplay(d);
  return 0;
}
