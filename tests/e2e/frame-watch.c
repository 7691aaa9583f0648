// Watches what a program's window shows, for tests/e2e/bench-peers.mjs: reads the window's pixels from
// the X server as fast as it can and prints a line each time they change, so the benchmark can tell when
// a program's first screen was drawn, without asking the program anything (it works for any program).
//
//   frame-watch PID DIR
//
// The window is the largest viewable one whose _NET_WM_PID is PID (found anew on every pass, so the
// first one shown is caught). Lines on standard output, times in ms of the wall clock (the same clock as
// Date.now()):
//   F TIME INDEX UNIFORM WIDTH HEIGHT   the window shows a new frame: more than 0.5 % of its pixels
//                                       differ from the last frame reported (so a turning spinner or
//                                       a countdown's digits are the same frame), or it is the first
//                                       not of one colour after one that was; UNIFORM is 1 when
//                                       every pixel has one colour; the frame is written to
//                                       DIR/frame-INDEX.ppm
//   T TIME                              a pass found the same frame (at most every 50 ms)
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

// The share of pixels, in thousandths, that must differ from the last frame reported for a new one.
#define CHANGED_PER_MILLE 5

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
  uint32_t* reference = NULL;  // the last frame reported, one pixel a word
  size_t reference_size = 0;
  int fresh = 1;
  int reference_uniform = 1;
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
        size_t pixels = (size_t)a.width * a.height;
        if (pixels != reference_size) {
          free(reference);
          reference = calloc(pixels, sizeof *reference);
          reference_size = pixels;
          fresh = 1;
        }
        unsigned long first = XGetPixel(image, 0, 0) & 0xffffff;
        int uniform = 1;
        size_t changed = 0;
        int fast = image->bits_per_pixel == 32;
        for (int y = 0; y < a.height; y++) {
          const uint32_t* row = (const uint32_t*)(image->data + (size_t)y * image->bytes_per_line);
          uint32_t* kept = reference + (size_t)y * a.width;
          for (int x = 0; x < a.width; x++) {
            uint32_t p = (uint32_t)(fast ? row[x] : XGetPixel(image, x, y)) & 0xffffff;
            if (p != kept[x]) changed++;
            if (p != first) uniform = 0;
          }
        }
        // A new frame: more than a small share of the pixels differ from the last one reported (a
        // spinner turning or a clock's digits do not make a new one), or the first pixels that do
        // not have the window's one colour (a page of one word).
        if (fresh || uniform != reference_uniform || changed * 1000 > pixels * CHANGED_PER_MILLE) {
          fresh = 0;
          reference_uniform = uniform;
          index++;
          for (int y = 0; y < a.height; y++)
            for (int x = 0; x < a.width; x++) reference[(size_t)y * a.width + x] = (uint32_t)XGetPixel(image, x, y) & 0xffffff;
          char name[4096];
          snprintf(name, sizeof name, "%s/frame-%d.ppm", dir, index);
          FILE* f = fopen(name, "wb");
          if (f) {
            fprintf(f, "P6\n%d %d\n255\n", a.width, a.height);
            for (size_t i = 0; i < pixels; i++) {
              unsigned char rgb[3] = {(reference[i] >> 16) & 255, (reference[i] >> 8) & 255, reference[i] & 255};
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
