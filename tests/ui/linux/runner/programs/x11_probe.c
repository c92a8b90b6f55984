/* Looks at top-level windows from outside the program under test.
     nelvo_x11_probe windows <title>  one line per top-level window with that
                                      title: id viewable width height undecorated fixed
     nelvo_x11_probe close <id>       asks the window to close (WM_DELETE_WINDOW)
     nelvo_x11_probe frame <id> <out.pam>
                                      writes the window's pixels (alpha too, for a
                                      window with an alpha visual) as a PAM image and
                                      prints: x y width height depth screen_width
                                      screen_height icon_width icon_height icon_middle
                                      (position on the root window; size and middle
                                      pixel (ARGB) of the first icon of _NET_WM_ICON,
                                      0 0 0 without one)
     nelvo_x11_probe root <out.pam>   writes the whole screen as a PAM image
     nelvo_x11_probe tray             a system tray (XEmbed): takes the tray selection,
                                      docks every icon that asks at 32x32 in a window
                                      of its own at the top right, prints
                                      "docked <icon id>" for each, runs until killed
     nelvo_x11_probe click <id> <button>
                                      moves the pointer to the middle of the window and
                                      presses and releases the button (XTest)
     nelvo_x11_probe popups           one line per viewable override-redirect top-level
                                      window (menus, tooltips): id x y width height
     nelvo_x11_probe requests         records every client's requests to map a window
                                      (RECORD extension): prints "ready" once recording,
                                      then "map <id> own|other <title>" for each (own:
                                      asked by the client that made the window; the
                                      title read when the request is seen) and
                                      "pong <n>" for each answer to a ping (below); runs
                                      until killed
     nelvo_x11_probe ping <id> <n>    asks the window's program for a sign of life
                                      (_NET_WM_PING with the number n): its answer comes
                                      after every event the server sent it before
     nelvo_x11_probe embedded         one line per viewable window anywhere in the tree
                                      that carries _XEMBED_INFO (a docked tray icon): id
     nelvo_x11_probe owner <selection>
                                      prints the owner of the selection, exits 1 without
     nelvo_x11_probe wm               exits 0 when a window manager announces itself
                                      (_NET_SUPPORTING_WM_CHECK on the root window) */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/record.h>
#include <X11/Xlibint.h> /* the display's resource id mask */
#include <X11/Xproto.h>
#include <sys/select.h>
#include <unistd.h>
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

/* Writes `image` as PAM (RGB_ALPHA). Without an alpha visual every pixel is opaque. */
static int write_pam(XImage* image, Visual* visual, int depth, const char* path) {
  FILE* out = fopen(path, "wb");
  if (!out) return 0;
  fprintf(out, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", image->width,
          image->height);
  int has_alpha = depth == 32;
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      unsigned long p = XGetPixel(image, x, y);
      unsigned char px[4];
      px[0] = (unsigned char)((p & visual->red_mask) >> __builtin_ctzl(visual->red_mask));
      px[1] = (unsigned char)((p & visual->green_mask) >> __builtin_ctzl(visual->green_mask));
      px[2] = (unsigned char)((p & visual->blue_mask) >> __builtin_ctzl(visual->blue_mask));
      px[3] = has_alpha ? (unsigned char)(p >> 24) : 255;
      fwrite(px, 1, 4, out);
    }
  }
  fclose(out);
  return 1;
}

/* The size of the first icon of _NET_WM_ICON and its middle pixel (ARGB). */
static void icon_size(Display* d, Window w, long* width, long* height, unsigned long* middle) {
  Atom icon = XInternAtom(d, "_NET_WM_ICON", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = NULL;
  *width = *height = 0;
  *middle = 0;
  if (XGetWindowProperty(d, w, icon, 0, 2, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success && data) {
    if (n == 2 && format == 32) {
      *width = ((long*)data)[0];
      *height = ((long*)data)[1];
    }
    XFree(data);
  }
  if (*width <= 0 || *height <= 0) return;
  const long at = 2 + (*height / 2) * *width + *width / 2;
  data = NULL;
  if (XGetWindowProperty(d, w, icon, at, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success && data) {
    if (n == 1 && format == 32) *middle = ((unsigned long*)data)[0] & 0xFFFFFFFFul;
    XFree(data);
  }
}

static int frame(Display* d, Window w, const char* path) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return 4;
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  XImage* image = XGetImage(d, w, 0, 0, (unsigned)a.width, (unsigned)a.height, AllPlanes, ZPixmap);
  if (!image) return 5;
  int ok = write_pam(image, a.visual, a.depth, path);
  XDestroyImage(image);
  if (!ok) return 6;
  long iw, ih;
  unsigned long middle;
  icon_size(d, w, &iw, &ih, &middle);
  printf("%d %d %d %d %d %d %d %ld %ld %lu\n", x, y, a.width, a.height, a.depth, DisplayWidth(d, DefaultScreen(d)),
         DisplayHeight(d, DefaultScreen(d)), iw, ih, middle);
  return 0;
}

static int root_shot(Display* d, const char* path) {
  Window root = DefaultRootWindow(d);
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, root, &a)) return 4;
  XImage* image = XGetImage(d, root, 0, 0, (unsigned)a.width, (unsigned)a.height, AllPlanes, ZPixmap);
  if (!image) return 5;
  int ok = write_pam(image, a.visual, a.depth, path);
  XDestroyImage(image);
  return ok ? 0 : 6;
}

/* An icon may go away between its dock request and our answer (it re-docks
   when it is rebuilt): the tray keeps running. */
static int ignore_errors(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;
}

static int tray(Display* d) {
  XSetErrorHandler(ignore_errors);
  int screen = DefaultScreen(d);
  Window root = RootWindow(d, screen);
  Window owner = XCreateSimpleWindow(d, root, -10, -10, 1, 1, 0, 0, 0);
  char name[64];
  snprintf(name, sizeof name, "_NET_SYSTEM_TRAY_S%d", screen);
  Atom selection = XInternAtom(d, name, False);
  Atom opcode = XInternAtom(d, "_NET_SYSTEM_TRAY_OPCODE", False);
  Atom manager = XInternAtom(d, "MANAGER", False);
  Atom xembed = XInternAtom(d, "_XEMBED", False);
  XSetSelectionOwner(d, selection, owner, CurrentTime);
  if (XGetSelectionOwner(d, selection) != owner) return 7;
  XEvent e;
  memset(&e, 0, sizeof e);
  e.xclient.type = ClientMessage;
  e.xclient.window = root;
  e.xclient.message_type = manager;
  e.xclient.format = 32;
  e.xclient.data.l[0] = CurrentTime;
  e.xclient.data.l[1] = (long)selection;
  e.xclient.data.l[2] = (long)owner;
  XSendEvent(d, root, False, StructureNotifyMask, &e);
  XFlush(d);
  printf("ready\n");
  fflush(stdout);
  int docked = 0;
  for (;;) {
    XNextEvent(d, &e);
    if (e.type != ClientMessage || e.xclient.message_type != opcode || e.xclient.data.l[1] != 0) continue;
    Window icon = (Window)e.xclient.data.l[2];
    int x = DisplayWidth(d, screen) - 40 * (docked + 1);
    Window holder = XCreateSimpleWindow(d, root, x, 4, 32, 32, 0, 0, 0x333333);
    XSetWindowAttributes attrs;
    attrs.override_redirect = True;
    XChangeWindowAttributes(d, holder, CWOverrideRedirect, &attrs);
    XMapWindow(d, holder);
    XReparentWindow(d, icon, holder, 0, 0);
    XResizeWindow(d, icon, 32, 32);
    XMapWindow(d, icon);
    XEvent n;
    memset(&n, 0, sizeof n);
    n.xclient.type = ClientMessage;
    n.xclient.window = icon;
    n.xclient.message_type = xembed;
    n.xclient.format = 32;
    n.xclient.data.l[0] = CurrentTime;
    n.xclient.data.l[1] = 0; /* XEMBED_EMBEDDED_NOTIFY */
    n.xclient.data.l[3] = (long)holder;
    XSendEvent(d, icon, False, NoEventMask, &n);
    XFlush(d);
    printf("docked 0x%lx\n", (unsigned long)icon);
    fflush(stdout);
    ++docked;
  }
  return 0;
}

static int click(Display* d, Window w, unsigned button) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return 4;
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), a.width / 2, a.height / 2, &x, &y, &child);
  XTestFakeMotionEvent(d, DefaultScreen(d), x, y, CurrentTime);
  XSync(d, False);
  usleep(50000);
  /* One quick click: both reach the program before it can answer the press. */
  XTestFakeButtonEvent(d, button, True, CurrentTime);
  XTestFakeButtonEvent(d, button, False, CurrentTime);
  XSync(d, False);
  return 0;
}

static void popups(Display* d) {
  Window root, parent, *children = NULL;
  unsigned int count = 0;
  XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count);
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, children[i], &a)) continue;
    if (a.map_state != IsViewable || !a.override_redirect) continue;
    printf("0x%lx %d %d %d %d\n", (unsigned long)children[i], a.x, a.y, a.width, a.height);
  }
  if (children) XFree(children);
}


/* The window's title (_NET_WM_NAME, else WM_NAME), or "" without one. */
static void title_of(Display* d, Window w, char* out, size_t size) {
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = NULL;
  out[0] = 0;
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success && data) {
    snprintf(out, size, "%s", (const char*)data);
    XFree(data);
    return;
  }
  char* name = NULL;
  if (XFetchName(d, w, &name) && name) {
    snprintf(out, size, "%s", name);
    XFree(name);
  }
}

struct recording {
  Display* control;
  Atom protocols;
  Atom ping;
  Window root;
  XID resource_mask;
};

static void on_recorded(XPointer closure, XRecordInterceptData* data) {
  struct recording* r = (struct recording*)closure;
  if (data->category == XRecordStartOfData) {
    printf("ready\n");
    fflush(stdout);
  } else if (data->category == XRecordFromClient && data->data) {
    const unsigned char* request = data->data;
    if (request[0] == X_MapWindow) {
      const xResourceReq* map = (const xResourceReq*)request;
      char title[256];
      title_of(r->control, (Window)map->id, title, sizeof title);
      /* A window manager maps the windows it manages too: "own" marks a
         request from the client that made the window. */
      const int own = ((map->id ^ data->id_base) & ~r->resource_mask) == 0;
      printf("map 0x%lx %s %s\n", (unsigned long)map->id, own ? "own" : "other", title);
      fflush(stdout);
    } else if (request[0] == X_SendEvent) {
      const xSendEventReq* send = (const xSendEventReq*)request;
      const xEvent* event = &send->event;
      if ((event->u.u.type & 0x7f) == ClientMessage && send->destination == r->root &&
          event->u.clientMessage.u.l.type == r->protocols &&
          (Atom)event->u.clientMessage.u.l.longs0 == r->ping) {
        printf("pong %ld\n", (long)event->u.clientMessage.u.l.longs1);
        fflush(stdout);
      }
    }
  }
  XRecordFreeData(data);
}

static int requests(void) {
  XSetErrorHandler(ignore_errors);
  Display* control = XOpenDisplay(NULL);
  Display* source = XOpenDisplay(NULL);
  if (!control || !source) return 3;
  int major = 0, minor = 0;
  if (!XRecordQueryVersion(control, &major, &minor)) return 8;
  XRecordRange* range = XRecordAllocRange();
  if (!range) return 9;
  range->core_requests.first = X_MapWindow;
  range->core_requests.last = X_MapWindow;
  XRecordRange* sends = XRecordAllocRange();
  if (!sends) return 9;
  sends->core_requests.first = X_SendEvent;
  sends->core_requests.last = X_SendEvent;
  XRecordRange* ranges[2] = {range, sends};
  XRecordClientSpec clients = XRecordAllClients;
  XRecordContext context = XRecordCreateContext(control, 0, &clients, 1, ranges, 2);
  if (!context) return 10;
  XSync(control, False);
  struct recording r = {control, XInternAtom(control, "WM_PROTOCOLS", False),
                        XInternAtom(control, "_NET_WM_PING", False), DefaultRootWindow(control),
                        control->resource_mask};
  if (!XRecordEnableContextAsync(source, context, on_recorded, (XPointer)&r)) return 11;
  for (;;) {
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(ConnectionNumber(source), &fds);
    select(ConnectionNumber(source) + 1, &fds, NULL, NULL, NULL);
    XRecordProcessReplies(source);
  }
  return 0;
}

static int ping(Display* d, Window w, long n) {
  XEvent e;
  memset(&e, 0, sizeof e);
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = (long)XInternAtom(d, "_NET_WM_PING", False);
  e.xclient.data.l[1] = n;
  e.xclient.data.l[2] = (long)w;
  XSendEvent(d, w, False, NoEventMask, &e);
  XSync(d, False);
  return 0;
}

static void embedded_below(Display* d, Window w, Atom info) {
  Window root, parent, *children = NULL;
  unsigned int count = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &count)) return;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, children[i], &a)) continue;
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = NULL;
    if (a.map_state == IsViewable &&
        XGetWindowProperty(d, children[i], info, 0, 2, False, AnyPropertyType, &type, &format, &n, &after, &data) ==
            Success &&
        data) {
      XFree(data);
      printf("0x%lx\n", (unsigned long)children[i]);
    }
    embedded_below(d, children[i], info);
  }
  if (children) XFree(children);
}

static int wm_announced(Display* d) {
  Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = NULL;
  int found = 0;
  if (XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &n, &after, &data) ==
          Success &&
      data) {
    found = n == 1;
    XFree(data);
  }
  return found ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "requests") == 0) return requests();
  if (argc == 2 && (strcmp(argv[1], "embedded") == 0 || strcmp(argv[1], "wm") == 0)) {
    Display* d = XOpenDisplay(NULL);
    if (!d) return 3;
    XSetErrorHandler(ignore_errors);
    int rc = 0;
    if (strcmp(argv[1], "wm") == 0) rc = wm_announced(d);
    else embedded_below(d, DefaultRootWindow(d), XInternAtom(d, "_XEMBED_INFO", False));
    XCloseDisplay(d);
    return rc;
  }
  if (argc == 4 && strcmp(argv[1], "ping") == 0) {
    Display* d = XOpenDisplay(NULL);
    if (!d) return 3;
    int rc = ping(d, (Window)strtoul(argv[2], NULL, 0), atol(argv[3]));
    XCloseDisplay(d);
    return rc;
  }
  if (argc == 3 && strcmp(argv[1], "owner") == 0) {
    Display* d = XOpenDisplay(NULL);
    if (!d) return 3;
    Window owner = XGetSelectionOwner(d, XInternAtom(d, argv[2], False));
    XCloseDisplay(d);
    if (owner == None) return 1;
    printf("0x%lx\n", (unsigned long)owner);
    return 0;
  }
  if (argc == 2 && (strcmp(argv[1], "tray") == 0 || strcmp(argv[1], "popups") == 0)) {
    Display* d = XOpenDisplay(NULL);
    if (!d) return 3;
    int rc = 0;
    if (strcmp(argv[1], "tray") == 0) rc = tray(d);
    else popups(d);
    XCloseDisplay(d);
    return rc;
  }
  if (argc == 4 && strcmp(argv[1], "click") == 0) {
    Display* d = XOpenDisplay(NULL);
    if (!d) return 3;
    int rc = click(d, (Window)strtoul(argv[2], NULL, 0), (unsigned)atoi(argv[3]));
    XCloseDisplay(d);
    return rc;
  }
  if (argc == 4 && strcmp(argv[1], "frame") == 0) {
    Display* d = XOpenDisplay(NULL);
    if (!d) return 3;
    int rc = frame(d, (Window)strtoul(argv[2], NULL, 0), argv[3]);
    XCloseDisplay(d);
    return rc;
  }
  if (argc != 3) return 2;
  if (strcmp(argv[1], "root") == 0) {
    Display* d = XOpenDisplay(NULL);
    if (!d) return 3;
    int rc = root_shot(d, argv[2]);
    XCloseDisplay(d);
    return rc;
  }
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
