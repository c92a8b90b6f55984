/* Looks at top-level windows from outside the program under test.
     nelvo_x11_probe windows <title>  one line per top-level window with that
                                      title: id viewable width height undecorated fixed
     nelvo_x11_probe close <id>       asks the window to close (WM_DELETE_WINDOW)
     nelvo_x11_probe frame <id> <out.pam>
                                      writes the window's pixels (alpha too, for a
                                      window with an alpha visual) as a PAM image and
                                      prints: x y width height depth screen_width
                                      screen_height icon_width icon_height
                                      (position on the root window; icon size from
                                      _NET_WM_ICON, 0 0 without one)
     nelvo_x11_probe root <out.pam>   writes the whole screen as a PAM image */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The program answers one request per run about the default display: main picks the command, opens
   the connection and hands over to helpers that read window properties or pixels. Answers go to
   standard output as plain numbers or to a PAM file. The exit status names the failed step: 2 for
   wrong usage, 3 for no display, 4 for a window that cannot be examined or is not viewable, 5 for
   no image, 6 for a file that could not be opened. A title is taken from the UTF-8 property first,
   and the older window name counts only when that gives no data. */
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

/* The Motif hints are a row of values: flags first, decorations third. The third counts only if
   the flags have bit value 2 set, so 2, 0, 0 gives 1, while 0, 0, 0 or a missing property gives 0. */
static int undecorated(Display* d, Window w) {
  Atom hints = XInternAtom(d, "_MOTIF_WM_HINTS", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = NULL;
  int result = 0;
  if (XGetWindowProperty(d, w, hints, 0, 5, False, AnyPropertyType, &type, &format, &n, &after, &data) == Success &&
      data) {
    /* Xlib hands over 32-bit format properties as an array of long, even where long has 64 bits. */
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
  /* Both flags are needed, because a limit without its flag carries no meaning. */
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
      /* Each channel is cut out by its mask and moved down by the mask's trailing zeros. With the
         usual masks, pixel 0xff3366cc gives red 0x33, green 0x66 and blue 0xcc. The masks must not
         be zero, since counting the trailing zeros of zero is undefined. */
      px[0] = (unsigned char)((p & visual->red_mask) >> __builtin_ctzl(visual->red_mask));
      px[1] = (unsigned char)((p & visual->green_mask) >> __builtin_ctzl(visual->green_mask));
      px[2] = (unsigned char)((p & visual->blue_mask) >> __builtin_ctzl(visual->blue_mask));
      /* The visual has no mask for alpha, so it is taken from the top byte: 0xff in the example
         above. */
      px[3] = has_alpha ? (unsigned char)(p >> 24) : 255;
      fwrite(px, 1, 4, out);
    }
  }
  fclose(out);
  return 1;
}

static void icon_size(Display* d, Window w, long* width, long* height) {
  Atom icon = XInternAtom(d, "_NET_WM_ICON", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = NULL;
  *width = *height = 0;
  /* The property starts with width and height, followed by the pixels. Asking for two values
     fetches only the size of the first icon and leaves its pixels on the server. */
  if (XGetWindowProperty(d, w, icon, 0, 2, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success && data) {
    if (n == 2 && format == 32) {
      *width = ((long*)data)[0];
      *height = ((long*)data)[1];
    }
    XFree(data);
  }
}

static int frame(Display* d, Window w, const char* path) {
  XWindowAttributes a;
  /* XGetImage on a window that is not viewable raises an X error, which by default ends the
     program, so this is checked beforehand. */
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return 4;
  int x = 0, y = 0;
  Window child;
  /* The attributes give the position relative to the parent. Translating the window's own 0, 0
     gives it on the root window, whatever the parent is. */
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  XImage* image = XGetImage(d, w, 0, 0, (unsigned)a.width, (unsigned)a.height, AllPlanes, ZPixmap);
  if (!image) return 5;
  int ok = write_pam(image, a.visual, a.depth, path);
  XDestroyImage(image);
  if (!ok) return 6;
  long iw, ih;
  icon_size(d, w, &iw, &ih);
  printf("%d %d %d %d %d %d %d %ld %ld\n", x, y, a.width, a.height, a.depth, DisplayWidth(d, DefaultScreen(d)),
         DisplayHeight(d, DefaultScreen(d)), iw, ih);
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

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "frame") == 0) {
    Display* d = XOpenDisplay(NULL);
    if (!d) return 3;
    /* Base 0 lets strtoul accept the 0x form in which the windows command prints ids. */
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
    /* Only direct children of the root are listed, so a window is found by its title as long as no
       window manager has put it inside a frame. */
    XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count);
    for (unsigned int i = 0; i < count; ++i) {
      if (!has_title(d, children[i], argv[2])) continue;
      XWindowAttributes a;
      if (!XGetWindowAttributes(d, children[i], &a)) continue;
      printf("0x%lx %d %d %d %d %d\n", (unsigned long)children[i], a.map_state == IsViewable, a.width, a.height,
             undecorated(d, children[i]), fixed_size(d, children[i]));
    }
    /* The list stays NULL when the root has no children. */
    if (children) XFree(children);
  } else if (strcmp(argv[1], "close") == 0) {
    Window w = (Window)strtoul(argv[2], NULL, 0);
    XEvent e;
    memset(&e, 0, sizeof e);
    /* This is the standard request to close, as a window manager sends it. The program receiving
       it decides what happens, so it may hide its window instead of ending. */
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    /* With an empty event mask the event goes to the client that created the window. */
    XSendEvent(d, w, False, NoEventMask, &e);
  } else {
    return 2;
  }
  /* Closing the connection also flushes it; until then the close request may still sit in Xlib's
     output buffer. */
  XCloseDisplay(d);
  return 0;
}
