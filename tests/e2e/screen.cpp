// e2e-screen: looks at the launcher window on the test display (DISPLAY) for the
// end-to-end tests. Test helper; single-threaded.
//
//   e2e-screen grab TITLE FILE.ppm     the mapped window titled TITLE, cut from the
//                                      screen, written as a binary PPM; prints
//                                      "WIDTHxHEIGHT COLOURS KIND"; status 3 when no
//                                      such window is shown
//   e2e-screen kind FILE.ppm|-         "WIDTHxHEIGHT COLOURS KIND" of a PPM picture
//   e2e-screen watch TITLE PID PREFIX  until process PID ends, grabs the window every
//                                      20 ms and writes PREFIX-NN-KIND.ppm each time
//                                      the kind of screen changes; prints each path
//
// KIND tells the launcher's screens apart by colours only one of them draws: "error"
// (the red message), "eula" (the agreement box), "progress" (the bars, empty or
// filled), "launching" (the logo), else "status" (spinner and text: checking,
// waiting, installing, creating shortcuts). COLOURS is the number of distinct
// colours: 1 for a window mapped but not drawn yet.
//
// It exists because the shell tools take a quarter of a second per capture, longer
// than some screens stay up: the launching screen shows for about half a second.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

// A colour and how far each channel may stray from it: wide for marks drawn with
// anti-aliased edges, narrow for flat theme colours that sit close to the background.
struct Rgb {
    int r, g, b;
    int tolerance;
};

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // row by row from the top left, 3 bytes a pixel
};

// The theme's colours that mark each screen. The window background is (15, 15, 15).
constexpr Rgb kErrorRed{255, 0, 0, 40};
constexpr Rgb kAgreementBox{10, 10, 10, 1};
constexpr Rgb kProgressTrack{29, 47, 73, 3};  // also the disabled Install button
constexpr Rgb kProgressFill{230, 179, 0, 40};
constexpr Rgb kLogoPurple{122, 63, 230, 40};

bool near(const std::uint8_t* p, Rgb c) {
    return std::abs(p[0] - c.r) <= c.tolerance && std::abs(p[1] - c.g) <= c.tolerance &&
           std::abs(p[2] - c.b) <= c.tolerance;
}

struct Analysis {
    std::size_t colours = 0;
    std::string kind;
};

Analysis analyse(const Picture& picture) {
    std::unordered_set<std::uint32_t> colours;
    std::size_t red = 0, box = 0, track = 0, fill = 0, logo = 0;
    for (std::size_t i = 0; i + 2 < picture.rgb.size(); i += 3) {
        const std::uint8_t* p = &picture.rgb[i];
        colours.insert(std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2]);
        red += near(p, kErrorRed);
        box += near(p, kAgreementBox);
        track += near(p, kProgressTrack);
        fill += near(p, kProgressFill);
        logo += near(p, kLogoPurple);
    }
    // Pixel counts well below what each mark covers (the error text several hundred,
    // the agreement box 800 and more, the bars 7000) and above any stray edge pixels.
    std::string kind = red > 40                     ? "error"
                       : box > 400                  ? "eula"
                       : track > 3000 || fill > 200 ? "progress"
                       : logo > 200                 ? "launching"
                                                    : "status";
    return {colours.size(), std::move(kind)};
}

std::string describe(const Picture& picture) {
    const Analysis analysis = analyse(picture);
    return std::to_string(picture.width) + "x" + std::to_string(picture.height) + " " +
           std::to_string(analysis.colours) + " " + analysis.kind;
}

bool write_ppm(const Picture& picture, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << picture.width << ' ' << picture.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(picture.rgb.data()),
              static_cast<std::streamsize>(picture.rgb.size()));
    return static_cast<bool>(out);
}

// Binary PPM with a maxval of 255 and no comments, as ImageMagick writes it.
std::optional<Picture> read_ppm(std::istream& in) {
    std::string magic;
    Picture picture;
    int maxval = 0;
    if (!(in >> magic >> picture.width >> picture.height >> maxval) || magic != "P6" ||
        maxval != 255 || picture.width <= 0 || picture.height <= 0)
        return std::nullopt;
    in.get();  // the one whitespace byte before the pixels
    picture.rgb.resize(static_cast<std::size_t>(picture.width) * picture.height * 3);
    if (!in.read(reinterpret_cast<char*>(picture.rgb.data()),
                 static_cast<std::streamsize>(picture.rgb.size())))
        return std::nullopt;
    return picture;
}

// --- the display -------------------------------------------------------------------

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

struct ImageDeleter {
    void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImageHandle = std::unique_ptr<XImage, ImageDeleter>;

struct XFreeDeleter {
    void operator()(void* data) const { XFree(data); }
};

// A window may close between the lookup and the capture; the request then fails and
// the capture reports no window instead of Xlib ending the program.
int ignore_x_error(Display*, XErrorEvent*) {
    return 0;
}

struct Geometry {
    int x, y, width, height;
};

// The mapped top-level window with that title. There is no window manager on the
// test display, so top-level windows are children of the root and their position is
// their place on the screen.
std::optional<Geometry> find_window(Display* display, const std::string& title) {
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count))
        return std::nullopt;
    const std::unique_ptr<Window, XFreeDeleter> owned(children);
    for (unsigned i = count; i-- > 0;) {  // topmost first
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, children[i], &attributes) ||
            attributes.map_state != IsViewable)
            continue;
        char* name = nullptr;
        if (!XFetchName(display, children[i], &name) || name == nullptr) continue;
        const std::unique_ptr<char, XFreeDeleter> owned_name(name);
        if (title == name)
            return Geometry{attributes.x, attributes.y, attributes.width, attributes.height};
    }
    return std::nullopt;
}

std::optional<Picture> grab(Display* display, const std::string& title) {
    const auto geometry = find_window(display, title);
    if (!geometry) return std::nullopt;
    // The root's contents there, rather than the window's own: no window manager,
    // no compositor, so they are the same pixels, and the root outlives the window.
    const ImageHandle image(XGetImage(display, DefaultRootWindow(display), geometry->x, geometry->y,
                                      static_cast<unsigned>(geometry->width),
                                      static_cast<unsigned>(geometry->height), AllPlanes, ZPixmap));
    if (!image) return std::nullopt;
    Picture picture{geometry->width, geometry->height, {}};
    picture.rgb.reserve(static_cast<std::size_t>(picture.width) * picture.height * 3);
    const auto channel = [](unsigned long pixel, unsigned long mask) {
        int shift = 0;
        while (mask != 0 && (mask & 1) == 0) {
            mask >>= 1;
            ++shift;
        }
        return static_cast<std::uint8_t>((pixel >> shift) & 0xff);
    };
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const unsigned long pixel = XGetPixel(image.get(), x, y);
            picture.rgb.push_back(channel(pixel, image->red_mask));
            picture.rgb.push_back(channel(pixel, image->green_mask));
            picture.rgb.push_back(channel(pixel, image->blue_mask));
        }
    }
    return picture;
}

DisplayHandle open_display() {
    XSetErrorHandler(ignore_x_error);
    DisplayHandle display(XOpenDisplay(nullptr));
    if (!display) std::cerr << "e2e-screen: cannot open display\n";
    return display;
}

bool process_running(pid_t pid) {
    return ::kill(pid, 0) == 0;
}

int watch(Display* display, const std::string& title, pid_t pid, const std::string& prefix) {
    std::string last_kind;
    int written = 0;
    while (process_running(pid)) {
        if (auto picture = grab(display, title)) {
            const Analysis analysis = analyse(*picture);
            if (analysis.colours > 1 && analysis.kind != last_kind) {
                char number[16];
                std::snprintf(number, sizeof number, "%02d", ++written);
                const std::string path = prefix + "-" + number + "-" + analysis.kind + ".ppm";
                if (!write_ppm(*picture, path)) {
                    std::cerr << "e2e-screen: cannot write " << path << '\n';
                    return 1;
                }
                std::cout << path << std::endl;
                last_kind = analysis.kind;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

int usage() {
    std::cerr << "usage: e2e-screen grab TITLE FILE.ppm | kind FILE.ppm|- | "
                 "watch TITLE PID PREFIX\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "kind") {
        std::ifstream file;
        if (args[1] != "-") file.open(args[1], std::ios::binary);
        std::istream& in = args[1] == "-" ? std::cin : file;
        const auto picture = read_ppm(in);
        if (!picture) {
            std::cerr << "e2e-screen: not a binary PPM: " << args[1] << '\n';
            return 1;
        }
        std::cout << describe(*picture) << '\n';
        return 0;
    }
    if (args.size() == 3 && args[0] == "grab") {
        const DisplayHandle display = open_display();
        if (!display) return 1;
        const auto picture = grab(display.get(), args[1]);
        if (!picture) return 3;
        if (!write_ppm(*picture, args[2])) {
            std::cerr << "e2e-screen: cannot write " << args[2] << '\n';
            return 1;
        }
        std::cout << describe(*picture) << '\n';
        return 0;
    }
    if (args.size() == 4 && args[0] == "watch") {
        const DisplayHandle display = open_display();
        if (!display) return 1;
        return watch(display.get(), args[1], static_cast<pid_t>(std::stol(args[2])), args[3]);
    }
    return usage();
}
