/* Small X11 client for the black-box tests: what a window manager would do
 * (close request, focus) and what xdotool does not offer exactly (exact
 * title match, pixel digest). No window manager runs under the test X
 * server, so these are done by hand.
 *
 *   xwin find PID TITLE [TIMEOUT_MS]  mapped top-levels of PID titled TITLE
 *                                     (exact, case-sensitive); waits for one
 *   xwin gone WINDOW [TIMEOUT_MS]     waits until WINDOW is unmapped or gone
 *   xwin close WINDOW                 sends WM_DELETE_WINDOW
 *   xwin focus WINDOW                 raises it and gives it the keyboard
 *   xwin focused WINDOW               exit 0 when WINDOW has the focus
 *   xwin digest WINDOW X Y W H        a hash of the pixels of that area
 *   xwin geometry WINDOW              "X Y W H" of the window on the root
 *   xwin cover WINDOW X Y W H         puts a window of our own over that area
 *                                     of WINDOW, prints the area's digest
 *                                     while covered, then takes it away
 *   xwin cursor WINDOW X Y            moves the pointer there, prints a hash
 *                                     of the cursor image the server shows
 *   xwin watch-cursor                 the same hash for the X cursor font's
 *                                     watch, shown over a window of our own
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static Display* dpy;

static int IgnoreErrors(Display* d, XErrorEvent* e) {
  (void)d, (void)e;
  return 0;
}

static long NowMs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

static unsigned char* Property(Window w, const char* name, Atom type, unsigned long* n) {
  Atom actual;
  int format;
  unsigned long after;
  unsigned char* data = NULL;
  *n = 0;
  if (XGetWindowProperty(dpy, w, XInternAtom(dpy, name, False), 0, 65536, False, type, &actual, &format, n, &after,
                         &data) != Success ||
      actual == None) {
    if (data) XFree(data);
    *n = 0;
    return NULL;
  }
  return data;
}

static int TitleIs(Window w, const char* title) {
  unsigned long n;
  unsigned char* s = Property(w, "_NET_WM_NAME", XInternAtom(dpy, "UTF8_STRING", False), &n);
  if (!s) s = Property(w, "WM_NAME", XA_STRING, &n);
  const int same = s && n == strlen(title) && memcmp(s, title, n) == 0;
  if (s) XFree(s);
  return same;
}

static long PidOf(Window w) {
  unsigned long n;
  unsigned char* p = Property(w, "_NET_WM_PID", XA_CARDINAL, &n);
  const long pid = p && n > 0 ? *(long*)p : -1;
  if (p) XFree(p);
  return pid;
}

static int Viewable(Window w) {
  XWindowAttributes a;
  return XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable;
}

static int Find(long pid, const char* title, long timeout_ms) {
  const long end = NowMs() + timeout_ms;
  for (;;) {
    Window root_ret, parent, *kids = NULL;
    unsigned int n = 0;
    int found = 0;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root_ret, &parent, &kids, &n)) {
      for (unsigned int i = 0; i < n; ++i) {
        if (Viewable(kids[i]) && TitleIs(kids[i], title) && (pid == 0 || PidOf(kids[i]) == pid)) {
          printf("%lu\n", (unsigned long)kids[i]);
          ++found;
        }
      }
      if (kids) XFree(kids);
    }
    if (found) return 0;
    if (NowMs() >= end) return 1;
    usleep(50000);
  }
}

static int Gone(Window w, long timeout_ms) {
  const long end = NowMs() + timeout_ms;
  while (Viewable(w)) {
    if (NowMs() >= end) return 1;
    usleep(50000);
  }
  return 0;
}

static int Close(Window w) {
  XEvent e;
  memset(&e, 0, sizeof e);
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = (long)XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, w, False, NoEventMask, &e);
  XSync(dpy, False);
  return 0;
}

static int Focus(Window w) {
  XRaiseWindow(dpy, w);
  XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
  XSync(dpy, False);
  Window f;
  int revert;
  XGetInputFocus(dpy, &f, &revert);
  return f == w ? 0 : 1;
}

static int Focused(Window w) {
  Window f;
  int revert;
  XGetInputFocus(dpy, &f, &revert);
  return f == w ? 0 : 1;
}

static int Digest(Window w, int x, int y, unsigned int width, unsigned int height) {
  XImage* img = XGetImage(dpy, w, x, y, width, height, AllPlanes, ZPixmap);
  if (!img) return 1;
  uint64_t h = 1469598103934665603ULL;  // FNV-1a
  for (unsigned int j = 0; j < height; ++j) {
    for (unsigned int i = 0; i < width; ++i) {
      unsigned long p = XGetPixel(img, (int)i, (int)j);
      for (int k = 0; k < 4; ++k) {
        h ^= (p >> (8 * k)) & 0xff;
        h *= 1099511628211ULL;
      }
    }
  }
  XDestroyImage(img);
  printf("%016llx\n", (unsigned long long)h);
  return 0;
}

// An override-redirect window: placed where asked, no window manager needed.
static int Cover(Window w, int x, int y, unsigned int width, unsigned int height) {
  Window child;
  int rx, ry;
  XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), x, y, &rx, &ry, &child);
  XSetWindowAttributes a;
  a.override_redirect = True;
  a.background_pixel = BlackPixel(dpy, DefaultScreen(dpy));
  a.event_mask = ExposureMask;
  Window cover = XCreateWindow(dpy, DefaultRootWindow(dpy), rx, ry, width, height, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
  XMapRaised(dpy, cover);
  XEvent e;
  do XNextEvent(dpy, &e);
  while (e.type != Expose);
  XSync(dpy, False);
  const int rc = Digest(w, x, y, width, height);
  XDestroyWindow(dpy, cover);
  XSync(dpy, False);
  return rc;
}

static int Geometry(Window w) {
  XWindowAttributes a;
  Window child;
  int x, y;
  if (!XGetWindowAttributes(dpy, w, &a)) return 1;
  XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
  printf("%d %d %d %d\n", x, y, a.width, a.height);
  return 0;
}

// The image the server shows now, hashed; the pointer sits at (x, y) of w.
static int CursorAt(Window w, int x, int y) {
  XWarpPointer(dpy, None, w, 0, 0, 0, 0, x, y);
  XSync(dpy, False);
  usleep(50 * 1000);
  XFixesCursorImage* c = XFixesGetCursorImage(dpy);
  if (!c) return 1;
  uint64_t h = 1469598103934665603ULL;  // FNV-1a
  const unsigned long n = (unsigned long)c->width * c->height;
  for (unsigned long i = 0; i < n; ++i) {
    for (int k = 0; k < 4; ++k) {
      h ^= (c->pixels[i] >> (8 * k)) & 0xff;
      h *= 1099511628211ULL;
    }
  }
  printf("%ux%u+%u+%u-%016llx\n", c->width, c->height, c->xhot, c->yhot, (unsigned long long)h);
  XFree(c);
  return 0;
}

static int WatchCursor(void) {
  XSetWindowAttributes a;
  a.override_redirect = True;
  a.cursor = XCreateFontCursor(dpy, XC_watch);
  Window w = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 40, 40, 0, CopyFromParent, InputOutput, CopyFromParent,
                           CWOverrideRedirect | CWCursor, &a);
  XMapRaised(dpy, w);
  XSync(dpy, False);
  usleep(100 * 1000);
  const int rc = CursorAt(w, 20, 20);
  XDestroyWindow(dpy, w);
  XFreeCursor(dpy, a.cursor);
  XSync(dpy, False);
  return rc;
}

static Window WindowArg(const char* s) { return (Window)strtoul(s, NULL, 0); }

int main(int argc, char** argv) {
  if (argc < 2 || (argc < 3 && strcmp(argv[1], "watch-cursor") != 0)) {
    fprintf(stderr, "usage: xwin find|gone|close|focus|focused|digest|geometry|cover|cursor|watch-cursor ...\n");
    return 2;
  }
  dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "xwin: cannot open display\n");
    return 2;
  }
  // Windows come and go under us; a vanished one must not abort the query.
  XSetErrorHandler(IgnoreErrors);
  const char* cmd = argv[1];
  int rc = 2;
  if (strcmp(cmd, "find") == 0 && argc >= 4) {
    rc = Find(strtol(argv[2], NULL, 10), argv[3], argc > 4 ? strtol(argv[4], NULL, 10) : 0);
  } else if (strcmp(cmd, "gone") == 0) {
    rc = Gone(WindowArg(argv[2]), argc > 3 ? strtol(argv[3], NULL, 10) : 0);
  } else if (strcmp(cmd, "close") == 0) {
    rc = Close(WindowArg(argv[2]));
  } else if (strcmp(cmd, "focus") == 0) {
    rc = Focus(WindowArg(argv[2]));
  } else if (strcmp(cmd, "focused") == 0) {
    rc = Focused(WindowArg(argv[2]));
  } else if (strcmp(cmd, "digest") == 0 && argc >= 7) {
    rc = Digest(WindowArg(argv[2]), atoi(argv[3]), atoi(argv[4]), (unsigned)atoi(argv[5]), (unsigned)atoi(argv[6]));
  } else if (strcmp(cmd, "cover") == 0 && argc >= 7) {
    rc = Cover(WindowArg(argv[2]), atoi(argv[3]), atoi(argv[4]), (unsigned)atoi(argv[5]), (unsigned)atoi(argv[6]));
  } else if (strcmp(cmd, "cursor") == 0 && argc >= 5) {
    rc = CursorAt(WindowArg(argv[2]), atoi(argv[3]), atoi(argv[4]));
  } else if (strcmp(cmd, "watch-cursor") == 0) {
    rc = WatchCursor();
  } else if (strcmp(cmd, "geometry") == 0) {
    rc = Geometry(WindowArg(argv[2]));
  } else {
    fprintf(stderr, "xwin: bad command\n");
  }
  XCloseDisplay(dpy);
  return rc;
}
