// Watches what a program's window shows, for tests/e2e/bench-peers.mjs: reads the window's pixels from
// the X server as fast as it can and prints a line each time they change, so the benchmark can tell when
// a program's first screen was drawn, without asking the program anything (it works for any program).
//
//   frame-watch PID DIR
//
// The window is the largest viewable one whose _NET_WM_PID is PID (found anew on every pass, so the
// first one shown is caught). Lines on standard output, times in ms of the wall clock (the same clock as
// Date.now()):
//   F TIME INDEX UNIFORM WIDTH HEIGHT   the window shows something new since the last pass; UNIFORM is 1
//                                       when every pixel has one colour; the frame is written to
//                                       DIR/frame-INDEX.ppm
//   T TIME                              a pass found the same pixels (at most every 50 ms)
// Built by the benchmark with the system's compiler: cc -O2 frame-watch.c -lX11.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// A window that goes away between the search and the read is not an error here.
static int ignore_errors(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;
}

static Atom pid_atom;

static long pid_of(Display* d, Window w) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = NULL;
  long pid = -1;
  if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data && count == 1 && format == 32)
    pid = *(long*)data;
  if (data) XFree(data);
  return pid;
}

// The largest viewable window of `pid` under `w`, searched a few levels down (a window manager's frame
// holds the program's window).
static void find(Display* d, Window w, long pid, int depth, Window* best, long* area) {
  Window root, parent, *children = NULL;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return;
  for (unsigned int i = 0; i < n; i++) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
    if (pid_of(d, children[i]) == pid && (long)a.width * a.height > *area) {
      *best = children[i];
      *area = (long)a.width * a.height;
    }
    if (depth < 3) find(d, children[i], pid, depth + 1, best, area);
  }
  if (children) XFree(children);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: frame-watch PID DIR\n");
    return 2;
  }
  long pid = atol(argv[1]);
  const char* dir = argv[2];
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "frame-watch: no display\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  setvbuf(stdout, NULL, _IOLBF, 0);
  uint64_t last = 0;
  int index = 0;
  double told = 0;
  for (;;) {
    Window w = 0;
    long area = 0;
    find(d, DefaultRootWindow(d), pid, 0, &w, &area);
    if (w) {
      XWindowAttributes a;
      XImage* image = XGetWindowAttributes(d, w, &a) ? XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap) : NULL;
      if (image) {
        double at = now_ms();
        uint64_t hash = 1469598103934665603ull ^ ((uint64_t)a.width << 32 | (uint64_t)a.height);
        unsigned long first = XGetPixel(image, 0, 0) & 0xffffff;
        int uniform = 1;
        int fast = image->bits_per_pixel == 32;
        for (int y = 0; y < a.height; y++) {
          const uint32_t* row = (const uint32_t*)(image->data + (size_t)y * image->bytes_per_line);
          for (int x = 0; x < a.width; x++) {
            unsigned long p = (fast ? row[x] : XGetPixel(image, x, y)) & 0xffffff;
            hash = (hash ^ p) * 1099511628211ull;
            if (p != first) uniform = 0;
          }
        }
        if (hash != last) {
          last = hash;
          index++;
          char name[4096];
          snprintf(name, sizeof name, "%s/frame-%d.ppm", dir, index);
          FILE* f = fopen(name, "wb");
          if (f) {
            fprintf(f, "P6\n%d %d\n255\n", a.width, a.height);
            for (int y = 0; y < a.height; y++)
              for (int x = 0; x < a.width; x++) {
                unsigned long p = XGetPixel(image, x, y);
                unsigned char rgb[3] = {(p >> 16) & 255, (p >> 8) & 255, p & 255};
                fwrite(rgb, 1, 3, f);
              }
            fclose(f);
          }
          printf("F %.1f %d %d %d %d\n", at, index, uniform, a.width, a.height);
          told = at;
        } else if (at - told >= 50) {
          printf("T %.1f\n", at);
          told = at;
        }
        XDestroyImage(image);
      }
    }
    struct timespec pause = {0, 5 * 1000 * 1000};
    nanosleep(&pause, NULL);
  }
}
