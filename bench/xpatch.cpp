// SPDX-License-Identifier: GPL-3.0-or-later
// Watches a patch of the X screen fast (XGetImage on the root window, a few hundred times a
// second) and clicks through XTest, for the whole-program benchmark. The patch's brightness is
// the mean of R, G and B over its pixels, 0..255.
//
// Usage (DISPLAY set):
//   orlune_xpatch mean X Y W H                      prints the patch's brightness
//   orlune_xpatch wait X Y W H lit|dark LEVEL MS [POLL]
//                                                   waits until brightness > (lit) or < (dark)
//                                                   LEVEL, looking every POLL ms (default 20);
//                                                   exit 1 after MS ms
//   orlune_xpatch click X Y [2]                     a (double) click of the left button
//   orlune_xpatch jump BX BY X Y W H MS             clicks at BX,BY and watches the patch until
//                                                   it shows another picture (brightness off the
//                                                   one before by more than 20, not black);
//                                                   prints the time from the release, and
//                                                   whether (and when) the patch went black
//   orlune_xpatch trace X Y W H MS                  watches the patch for MS ms, looking every
//                                                   millisecond, and prints the time (ms from the
//                                                   start) and brightness of each change of
//                                                   more than 6: one line per new picture
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const double kBlack = 16.0;  // at most this bright: a black picture (or the empty label)
const double kChange = 20.0; // at least this far from the picture before: another picture
const double kStep = 6.0;    // a picture counter's step is at least this far from the last

Display* dpy = nullptr;

int shift(unsigned long mask) {
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

double brightness(int x, int y, int w, int h) {
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, w, h, AllPlanes, ZPixmap);
    if (!img)
        return -1.0;
    const int rs = shift(img->red_mask), gs = shift(img->green_mask), bs = shift(img->blue_mask);
    double sum = 0.0;
    for (int j = 0; j < h; ++j) {
        for (int i = 0; i < w; ++i) {
            const unsigned long p = XGetPixel(img, i, j);
            sum += ((p & img->red_mask) >> rs) + ((p & img->green_mask) >> gs) +
                   ((p & img->blue_mask) >> bs);
        }
    }
    XDestroyImage(img);
    return sum / (3.0 * w * h);
}

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void click(int x, int y, int times) {
    XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
    XSync(dpy, False);
    sleepMs(50);
    for (int i = 0; i < times; ++i) {
        if (i)
            sleepMs(100);
        XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
        XSync(dpy, False);
        sleepMs(20);
        XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
        XSync(dpy, False);
    }
}

int usage() {
    std::fprintf(stderr, "usage: orlune_xpatch mean|wait|click|jump ... (see the source)\n");
    return 2;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 2)
        return usage();
    dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "orlune_xpatch: no X display\n");
        return 2;
    }
    const char* mode = argv[1];
    auto arg = [&](int i) { return i < argc ? std::atoi(argv[i]) : 0; };

    if (!std::strcmp(mode, "mean") && argc == 6) {
        std::printf("%.1f\n", brightness(arg(2), arg(3), arg(4), arg(5)));
        return 0;
    }
    if (!std::strcmp(mode, "wait") && (argc == 9 || argc == 10)) {
        const int poll = argc == 10 ? std::max(1, arg(9)) : 20;
        const bool lit = !std::strcmp(argv[6], "lit");
        const double level = std::atof(argv[7]);
        const Clock::time_point start = Clock::now();
        while (msSince(start) < arg(8)) {
            const double b = brightness(arg(2), arg(3), arg(4), arg(5));
            if (b >= 0 && (lit ? b > level : b < level)) {
                std::printf("%.0f\n", msSince(start));
                return 0;
            }
            sleepMs(poll);
        }
        return 1;
    }
    if (!std::strcmp(mode, "click") && (argc == 4 || argc == 5)) {
        click(arg(2), arg(3), argc == 5 ? arg(4) : 1);
        return 0;
    }
    if (!std::strcmp(mode, "jump") && argc == 9) {
        const int bx = arg(2), by = arg(3), x = arg(4), y = arg(5), w = arg(6), h = arg(7);
        XTestFakeMotionEvent(dpy, -1, bx, by, CurrentTime);
        XSync(dpy, False);
        sleepMs(100);
        std::vector<double> before;
        for (int i = 0; i < 5; ++i) {
            before.push_back(brightness(x, y, w, h));
            sleepMs(10);
        }
        std::sort(before.begin(), before.end());
        const double was = before[2];
        XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
        XSync(dpy, False);
        sleepMs(20);
        XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
        XSync(dpy, False);
        const Clock::time_point start = Clock::now();
        double blackMs = -1.0;
        while (msSince(start) < arg(8)) {
            const double b = brightness(x, y, w, h);
            const double t = msSince(start);
            if (b >= 0 && b <= kBlack) {
                if (blackMs < 0)
                    blackMs = t;
            } else if (b >= 0 && std::abs(b - was) > kChange) {
                std::printf("before=%.1f after=%.1f new_ms=%.1f black=%d black_ms=%.1f\n", was, b,
                            t, blackMs >= 0 ? 1 : 0, blackMs);
                return 0;
            }
            sleepMs(2);
        }
        std::printf("before=%.1f after=-1 new_ms=-1 black=%d black_ms=%.1f\n", was,
                    blackMs >= 0 ? 1 : 0, blackMs);
        return 1;
    }
    if (!std::strcmp(mode, "trace") && argc == 7) {
        const Clock::time_point start = Clock::now();
        double last = -100.0;
        std::vector<std::pair<double, double>> seen; // printed at the end: no I/O while watching
        seen.reserve(8192);
        while (msSince(start) < arg(6)) {
            const double b = brightness(arg(2), arg(3), arg(4), arg(5));
            if (b >= 0 && std::abs(b - last) > kStep) {
                seen.emplace_back(msSince(start), b);
                last = b;
            }
            sleepMs(1);
        }
        for (const auto& [t, b] : seen)
            std::printf("%.2f %.1f\n", t, b);
        return 0;
    }
    return usage();
}
