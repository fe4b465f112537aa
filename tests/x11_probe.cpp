// x11_probe: looks at and closes a real X window for the end-to-end test.
//   x11_probe shot WINDOW FILE.png   save the window's client area
//   x11_probe check WINDOW           the eye window shows traces, border,
//                                    crosshairs and the axis
//   x11_probe still WINDOW MS        the picture does not change over MS ms
//   x11_probe painted WINDOW         the form around the picture is drawn
//   x11_probe pixel WINDOW X Y       prints the client pixel's colour, RRGGBB
//   x11_probe close WINDOW           ask the window to close, as a window
//                                    manager's close button does
// Qt first: Xlib's macros (Status, CursorShape, ...) break Qt's headers.
#include <QImage>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Client coordinates of the picture: the image covers x 50..549, y 20..419,
// and bitmap row r is shown at y = 419 - r.
constexpr int kImageLeft = 50, kImageTop = 20, kImageWidth = 500, kImageHeight = 400;
constexpr QRgb kBorder = 0xFF00FF00;     // (0, 255, 0)
constexpr QRgb kCrosshair = 0xFF008000;  // (0, 128, 0)

QImage Capture(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return {};
    XImage* x = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!x) return {};
    QImage image(attributes.width, attributes.height, QImage::Format_RGB32);
    for (int y = 0; y < attributes.height; ++y)
        for (int xx = 0; xx < attributes.width; ++xx) {
            const unsigned long p = XGetPixel(x, xx, y);
            image.setPixel(xx, y, qRgb((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF));
        }
    XDestroyImage(x);
    return image;
}

QRgb Picture(const QImage& shot, int x, int row) {
    return shot.pixel(kImageLeft + x, kImageTop + (kImageHeight - 1 - row)) | 0xFF000000;
}

int Check(const QImage& shot) {
    int failures = 0;
    auto expect = [&](bool ok, const std::string& what) {
        std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
        failures += !ok;
    };
    // Border: the outermost rows and columns of the picture.
    int border = 0;
    for (int x = 0; x < kImageWidth; ++x) border += (Picture(shot, x, 0) == kBorder) + (Picture(shot, x, 399) == kBorder);
    for (int r = 0; r < kImageHeight; ++r) border += (Picture(shot, 0, r) == kBorder) + (Picture(shot, 499, r) == kBorder);
    expect(border == 2 * kImageWidth + 2 * kImageHeight, "border (" + std::to_string(border) + " of 1800 pixels)");
    // Crosshairs: the vertical strokes at columns 125 and 375, rows 231..270 and 131..170.
    int cross = 0;
    for (int c : {125, 375})
        for (int r = 231; r <= 270; ++r) cross += (Picture(shot, c, r) == kCrosshair) + (Picture(shot, c, r - 100) == kCrosshair);
    expect(cross == 160, "crosshairs (" + std::to_string(cross) + " of 160 pixels)");
    // Traces: cyan pixels (red 0, green = blue > 0) of the trace ramp.
    int traces = 0;
    for (int r = 1; r < 399; ++r)
        for (int x = 1; x < 499; ++x) {
            const QRgb p = Picture(shot, x, r);
            traces += qRed(p) == 0 && qGreen(p) > 0 && qGreen(p) == qBlue(p);
        }
    expect(traces > 2000, "traces (" + std::to_string(traces) + " cyan pixels)");
    // Axis: the black line in column 40 from y 70 to 369 and the major tick at y 220.
    int axis = 0;
    for (int y = 70; y <= 369; ++y) axis += (shot.pixel(40, y) & 0xFFFFFF) == 0;
    int tick = 0;
    for (int x = 32; x <= 40; ++x) tick += (shot.pixel(x, 220) & 0xFFFFFF) == 0;
    expect(axis == 300 && tick == 9, "axis (" + std::to_string(axis) + " of 300, tick " + std::to_string(tick) + " of 9)");
    // Labels: some dark text pixels left of the ticks.
    int label = 0;
    for (int y = 60; y < 380; ++y)
        for (int x = 0; x < 31; ++x) label += qGray(shot.pixel(x, y)) < 100;
    expect(label > 50, "labels (" + std::to_string(label) + " dark pixels)");
    return failures == 0 ? 0 : 1;
}

// A window not yet drawn is black; the form above and right of the picture is not.
int Painted(const QImage& shot) {
    const bool painted = (shot.pixel(kImageLeft / 2, kImageTop / 2) & 0xFFFFFF) != 0 &&
                         (shot.pixel(kImageLeft + kImageWidth + 20, kImageTop + 10) & 0xFFFFFF) != 0;
    std::printf("%s: the form is %s\n", painted ? "ok" : "FAIL", painted ? "drawn" : "not drawn yet");
    return painted ? 0 : 1;
}

int Close(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: x11_probe shot|check|still|painted|pixel|close WINDOW [ARG]\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "x11_probe: cannot open display\n");
        return 2;
    }
    const std::string command = argv[1];
    const Window window = std::strtoul(argv[2], nullptr, 0);
    int status = 2;
    if (command == "close") {
        status = Close(display, window);
    } else {
        const QImage shot = Capture(display, window);
        if (shot.isNull()) {
            std::fprintf(stderr, "x11_probe: cannot capture window %s\n", argv[2]);
        } else if (command == "shot" && argc > 3) {
            status = shot.save(argv[3]) ? 0 : 1;
        } else if (command == "pixel" && argc > 4) {
            const int x = std::atoi(argv[3]), y = std::atoi(argv[4]);
            if (shot.rect().contains(x, y)) {
                std::printf("%06X\n", static_cast<unsigned>(shot.pixel(x, y) & 0xFFFFFF));
                status = 0;
            }
        } else if (command == "painted") {
            status = Painted(shot);
        } else if (command == "check") {
            status = Check(shot);
        } else if (command == "still" && argc > 3) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[3])));
            const QImage later = Capture(display, window);
            status = later == shot ? 0 : 1;
            std::printf("%s: the picture %s\n", status ? "FAIL" : "ok", status ? "still changes" : "stands still");
        }
    }
    XCloseDisplay(display);
    return status;
}
