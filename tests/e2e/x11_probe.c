/* What the end-to-end tests need from the X server on $DISPLAY, which has no window manager to
 * ask: find the program's window and say where it is and what it shows, ask it to close the way a
 * window manager does, count the windows that appear, and set the desktop's font resolution.
 *
 *   x11_probe find  [--title T]           one JSON line about the window (found: false if none)
 *   x11_probe frames [--title T]          the frames the program has drawn (its _VELVRA_FRAMES
 *                                         property), without reading the screen; null if none
 *   x11_probe wait  [--title T] [--colour R,G,B] [--timeout S]
 *                                         until the window is mapped (and its centre shows the
 *                                         colour on screen); JSON with mapped_at and drawn_at in
 *                                         CLOCK_MONOTONIC seconds; exit 1 at the deadline
 *   x11_probe close [--title T]           sends WM_DELETE_WINDOW; exit 1 if there is no window
 *   x11_probe watch                       prints "ready", then counts top-level windows created
 *                                         and mapped until standard input ends; one JSON line
 *   x11_probe set-dpi N                   Xft.dpi in the root window's resources; prints "ready"
 *                                         and holds the setting until standard input ends (the
 *                                         server forgets it when its last client leaves)
 */
#define _POSIX_C_SOURCE 200809L

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static Display* display;
static Window root;

/* Windows come and go while we look at them; a vanished one is simply not found. */
static int ignoreErrors(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;
}

static double monotonicSeconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int hasTitle(Window w, const char* title) {
  int same = 0;
  Atom type;
  int format;
  unsigned long count, remaining;
  unsigned char* data = NULL;
  const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  if (XGetWindowProperty(display, w, netName, 0, 256, False, utf8, &type, &format, &count, &remaining, &data) ==
          Success &&
      data) {
    same = format == 8 && count == strlen(title) && memcmp(data, title, count) == 0;
    XFree(data);
    if (same) return 1;
  }
  char* name = NULL;
  if (XFetchName(display, w, &name) && name) {
    same = strcmp(name, title) == 0;
    XFree(name);
  }
  return same;
}

/* Depth first, so that a window manager's frame around the window does not hide it. */
static Window findWindow(Window under, const char* title) {
  Window rootReturn, parent, *children = NULL;
  unsigned int count = 0;
  if (!XQueryTree(display, under, &rootReturn, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && !found; ++i) {
    if (hasTitle(children[i], title)) found = children[i];
  }
  for (unsigned int i = 0; i < count && !found; ++i) found = findWindow(children[i], title);
  if (children) XFree(children);
  return found;
}

struct Geometry {
  int x, y, width, height, mapped;
};

static int geometry(Window w, struct Geometry* g) {
  XWindowAttributes a;
  Window child;
  if (!XGetWindowAttributes(display, w, &a)) return 0;
  if (!XTranslateCoordinates(display, w, root, 0, 0, &g->x, &g->y, &child)) return 0;
  g->width = a.width;
  g->height = a.height;
  g->mapped = a.map_state == IsViewable;
  return 1;
}

/* The on-screen pixel at (x, y) as 8-bit RGB; 0 when it is off the screen. */
static int screenPixel(int x, int y, int rgb[3]) {
  XImage* image = XGetImage(display, root, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0;
  const unsigned long p = XGetPixel(image, 0, 0);
  const unsigned long masks[3] = {image->red_mask, image->green_mask, image->blue_mask};
  for (int c = 0; c < 3; ++c) {
    unsigned long m = masks[c], v = p & m;
    while (m && !(m & 1)) {
      m >>= 1;
      v >>= 1;
    }
    rgb[c] = m ? (int)(v * 255 / m) : 0;
  }
  XDestroyImage(image);
  return 1;
}

/* Share of the window's on-screen pixels equal to its centre pixel. */
static double fillShare(const struct Geometry* g) {
  const int sw = XDisplayWidth(display, XDefaultScreen(display));
  const int sh = XDisplayHeight(display, XDefaultScreen(display));
  const int x0 = g->x < 0 ? 0 : g->x, y0 = g->y < 0 ? 0 : g->y;
  const int x1 = g->x + g->width > sw ? sw : g->x + g->width;
  const int y1 = g->y + g->height > sh ? sh : g->y + g->height;
  if (x1 <= x0 || y1 <= y0) return 0.0;
  XImage* image = XGetImage(display, root, x0, y0, (unsigned)(x1 - x0), (unsigned)(y1 - y0), AllPlanes, ZPixmap);
  if (!image) return 0.0;
  const unsigned long centre = XGetPixel(image, (g->x + g->width / 2) - x0, (g->y + g->height / 2) - y0);
  unsigned long same = 0;
  for (int y = 0; y < y1 - y0; ++y) {
    for (int x = 0; x < x1 - x0; ++x) same += XGetPixel(image, x, y) == centre;
  }
  XDestroyImage(image);
  return (double)same / ((double)(x1 - x0) * (double)(y1 - y0));
}

/* The frame loop's own count of frames drawn, or -1 when the window has none. */
static long framesDrawn(Window w) {
  Atom type;
  int format;
  unsigned long count = 0, remaining;
  unsigned char* data = NULL;
  long frames = -1;
  if (XGetWindowProperty(display, w, XInternAtom(display, "_VELVRA_FRAMES", False), 0, 1, False, XA_CARDINAL,
                         &type, &format, &count, &remaining, &data) == Success &&
      data) {
    if (format == 32 && count == 1) frames = *(const long*)(const void*)data;
    XFree(data);
  }
  return frames;
}

static void printFrames(long frames) {
  if (frames < 0) {
    printf("\"frames\":null");
  } else {
    printf("\"frames\":%ld", frames);
  }
}

static int frames(const char* title) {
  const Window w = findWindow(root, title);
  printf("{\"found\":%s,", w ? "true" : "false");
  printFrames(w ? framesDrawn(w) : -1);
  printf("}\n");
  return 0;
}

static void printStates(Window w) {
  Atom type;
  int format;
  unsigned long count = 0, remaining;
  unsigned char* data = NULL;
  printf("\"state\":[");
  if (XGetWindowProperty(display, w, XInternAtom(display, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type,
                         &format, &count, &remaining, &data) == Success &&
      data) {
    const Atom* atoms = (const Atom*)(const void*)data;
    for (unsigned long i = 0; format == 32 && i < count; ++i) {
      char* name = XGetAtomName(display, atoms[i]);
      printf("%s\"%s\"", i ? "," : "", name ? name : "");
      if (name) XFree(name);
    }
    XFree(data);
  }
  printf("]");
}

/* The JSON object's members for a found window, without the braces. */
static void printWindow(Window w, const struct Geometry* g) {
  printf("\"found\":true,\"window\":%lu,\"x\":%d,\"y\":%d,\"width\":%d,\"height\":%d,\"mapped\":%s,", w, g->x,
         g->y, g->width, g->height, g->mapped ? "true" : "false");
  XSizeHints hints;
  long supplied = 0;
  memset(&hints, 0, sizeof hints);
  if (XGetWMNormalHints(display, w, &hints, &supplied) && (hints.flags & PMinSize)) {
    printf("\"min_width\":%d,\"min_height\":%d,", hints.min_width, hints.min_height);
  } else {
    printf("\"min_width\":null,\"min_height\":null,");
  }
  printStates(w);
  printf(",");
  printFrames(framesDrawn(w));
  int rgb[3];
  if (g->mapped && screenPixel(g->x + g->width / 2, g->y + g->height / 2, rgb)) {
    printf(",\"centre\":[%d,%d,%d],\"fill\":%.6f", rgb[0], rgb[1], rgb[2], fillShare(g));
  } else {
    printf(",\"centre\":null,\"fill\":null");
  }
}

static int find(const char* title) {
  const Window w = findWindow(root, title);
  struct Geometry g;
  if (!w || !geometry(w, &g)) {
    printf("{\"found\":false}\n");
    return 1;
  }
  printf("{");
  printWindow(w, &g);
  printf("}\n");
  return 0;
}

static int near(const int a[3], const int b[3]) {
  for (int c = 0; c < 3; ++c) {
    if (abs(a[c] - b[c]) > 1) return 0;
  }
  return 1;
}

static int waitFor(const char* title, const int* colour, double timeout) {
  const double deadline = monotonicSeconds() + timeout;
  double mappedAt = 0.0, drawnAt = 0.0;
  Window w = 0;
  struct Geometry g;
  const struct timespec pause = {0, 2000000};
  for (;;) {
    const double now = monotonicSeconds();
    if (!w) w = findWindow(root, title);
    if (w && !geometry(w, &g)) w = 0;
    if (w && g.mapped) {
      if (mappedAt == 0.0) mappedAt = now;
      int rgb[3];
      if (!colour) break;
      if (screenPixel(g.x + g.width / 2, g.y + g.height / 2, rgb) && near(rgb, colour)) {
        drawnAt = now;
        break;
      }
    }
    if (now > deadline) {
      printf("{\"found\":%s,\"timeout\":true}\n", w ? "true" : "false");
      return 1;
    }
    nanosleep(&pause, NULL);
  }
  printf("{");
  printWindow(w, &g);
  printf(",\"mapped_at\":%.6f", mappedAt);
  if (colour) printf(",\"drawn_at\":%.6f", drawnAt);
  printf("}\n");
  return 0;
}

static int closeWindow(const char* title) {
  const Window w = findWindow(root, title);
  if (!w) {
    printf("{\"sent\":false}\n");
    return 1;
  }
  XEvent e;
  memset(&e, 0, sizeof e);
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, w, False, NoEventMask, &e);
  XSync(display, False);
  printf("{\"sent\":true,\"window\":%lu}\n", w);
  return 0;
}

static int watch(void) {
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);
  printf("ready\n");
  fflush(stdout);
  long created = 0, mapped = 0;
  struct pollfd fds[2] = {{XConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  char buffer[256];
  int open = 1;
  while (open) {
    while (XPending(display)) {
      XEvent e;
      XNextEvent(display, &e);
      created += e.type == CreateNotify;
      mapped += e.type == MapNotify;
    }
    if (poll(fds, 2, -1) < 0) break;
    if (fds[1].revents) open = read(STDIN_FILENO, buffer, sizeof buffer) > 0;
  }
  /* What the server did before standard input ended has reached us after a round trip. */
  XSync(display, False);
  while (XPending(display)) {
    XEvent e;
    XNextEvent(display, &e);
    created += e.type == CreateNotify;
    mapped += e.type == MapNotify;
  }
  printf("{\"created\":%ld,\"mapped\":%ld}\n", created, mapped);
  return 0;
}

static int setDpi(const char* dpi) {
  char resources[64];
  snprintf(resources, sizeof resources, "Xft.dpi:\t%s\n", dpi);
  XChangeProperty(display, root, XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                  (const unsigned char*)resources, (int)strlen(resources));
  XSync(display, False);
  printf("ready\n");
  fflush(stdout);
  char buffer[256];
  while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  return 0;
}

static int usage(void) {
  fprintf(stderr, "usage: x11_probe find|frames|wait|close|watch|set-dpi N [--title T] [--colour R,G,B] [--timeout S]\n");
  return 64;
}

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const char* command = argv[1];
  const char* title = "Velvra";
  const char* dpi = NULL;
  int colour[3], hasColour = 0;
  double timeout = 10.0;
  int i = 2;
  if (strcmp(command, "set-dpi") == 0) {
    if (argc < 3) return usage();
    dpi = argv[2];
    i = 3;
  }
  for (; i < argc; ++i) {
    if (strcmp(argv[i], "--title") == 0 && i + 1 < argc) {
      title = argv[++i];
    } else if (strcmp(argv[i], "--colour") == 0 && i + 1 < argc) {
      if (sscanf(argv[++i], "%d,%d,%d", &colour[0], &colour[1], &colour[2]) != 3) return usage();
      hasColour = 1;
    } else if (strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
      timeout = atof(argv[++i]);
    } else {
      return usage();
    }
  }

  display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "x11_probe: cannot open display\n");
    return 2;
  }
  XSetErrorHandler(ignoreErrors);
  root = XDefaultRootWindow(display);

  int result;
  if (strcmp(command, "find") == 0) result = find(title);
  else if (strcmp(command, "frames") == 0) result = frames(title);
  else if (strcmp(command, "wait") == 0) result = waitFor(title, hasColour ? colour : NULL, timeout);
  else if (strcmp(command, "close") == 0) result = closeWindow(title);
  else if (strcmp(command, "watch") == 0) result = watch();
  else if (strcmp(command, "set-dpi") == 0) result = setDpi(dpi);
  else result = usage();
  fflush(stdout);
  XCloseDisplay(display);
  return result;
}
