// Helpers for the GUI tests. Pixel checks on PNG files (the window's capture, a screen grab, or
// a frame of trivista-render), and the window manager's close request:
//   gui-probe compare A.png B.png [--exclude X0 Y0 X1 Y1]...   identical outside the boxes
//   gui-probe help-screen GRAB.png                              the grey help screen
//   gui-probe close-window WINDOW_ID                            send WM_DELETE_WINDOW
//   gui-probe size A.png                                        print WIDTHxHEIGHT
//   gui-probe pending-term PROGRAM ARGS...                      run it with a SIGTERM pending
// Boxes are in pixels, top-left origin, X1/Y1 exclusive. Exit status 0 when the check holds.
#include <X11/Xlib.h>
#include <png.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    const unsigned char* At(int x, int y) const { return &rgb[3 * ((size_t)y * width + x)]; }
};

bool Load(const char* path, Image& image) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path)) {
        fprintf(stderr, "%s: %s\n", path, png.message);
        return false;
    }
    png.format = PNG_FORMAT_RGB;
    image.width = (int)png.width;
    image.height = (int)png.height;
    image.rgb.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr)) {
        fprintf(stderr, "%s: %s\n", path, png.message);
        return false;
    }
    return true;
}

struct Box {
    int x0, y0, x1, y1;
    bool Holds(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

int Compare(int argc, char** argv) {
    if (argc < 4) return 2;
    Image a, b;
    if (!Load(argv[2], a) || !Load(argv[3], b)) return 2;
    std::vector<Box> excluded;
    for (int i = 4; i + 4 < argc + 0 && strcmp(argv[i], "--exclude") == 0; i += 5)
        excluded.push_back({atoi(argv[i + 1]), atoi(argv[i + 2]), atoi(argv[i + 3]), atoi(argv[i + 4])});
    if (a.width != b.width || a.height != b.height) {
        printf("sizes differ: %dx%d and %dx%d\n", a.width, a.height, b.width, b.height);
        return 1;
    }
    long compared = 0, differing = 0;
    int minX = a.width, minY = a.height, maxX = -1, maxY = -1;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            bool skip = false;
            for (const Box& box : excluded) skip = skip || box.Holds(x, y);
            if (skip) continue;
            ++compared;
            const unsigned char *p = a.At(x, y), *q = b.At(x, y);
            if (memcmp(p, q, 3) == 0) continue;
            minX = x < minX ? x : minX;
            minY = y < minY ? y : minY;
            maxX = x > maxX ? x : maxX;
            maxY = y > maxY ? y : maxY;
            if (differing < 5)
                printf("(%d, %d): %d %d %d vs %d %d %d\n", x, y, p[0], p[1], p[2], q[0], q[1], q[2]);
            ++differing;
        }
    }
    printf("%ld of %ld compared pixels differ", differing, compared);
    if (differing) printf(", within x %d..%d, y %d..%d", minX, maxX, minY, maxY);
    printf("\n");
    return differing == 0 && compared > 0 ? 0 : 1;
}

// Grey (0.3 of 255) everywhere but white text on the help lines; line k's baseline is at row
// 30 + 15k (y = 0.9 - 0.05k). Line 1 and the one before the last are empty.
constexpr int HELP_LINES = 21;
int HelpScreen(int argc, char** argv) {
    if (argc < 3) return 2;
    Image image;
    if (!Load(argv[2], image)) return 2;
    long grey = 0, white = 0, other = 0;
    int whiteInLine[HELP_LINES] = {};
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const unsigned char* p = image.At(x, y);
            const bool isGrey = p[0] == p[1] && p[1] == p[2] && (p[0] == 76 || p[0] == 77);
            const bool isWhite = p[0] == 255 && p[1] == 255 && p[2] == 255;
            grey += isGrey;
            white += isWhite;
            other += !isGrey && !isWhite;
            if (!isWhite) continue;
            // A glyph of Helvetica 12 reaches 9 rows above and 3 below its baseline.
            for (int k = 0; k < HELP_LINES; ++k)
                if (y > 30 + 15 * k - 11 && y <= 30 + 15 * k + 3) ++whiteInLine[k];
        }
    }
    printf("grey %ld white %ld other %ld; white per line:", grey, white, other);
    for (int k = 0; k < HELP_LINES; ++k) printf(" %d", whiteInLine[k]);
    printf("\n");
    bool ok = image.width == 800 && image.height == 600 && other == 0 && white > 1000 &&
              grey > 800L * 600 * 9 / 10;
    for (int k = 0; k < HELP_LINES; ++k) ok = ok && ((k == 1 || k == HELP_LINES - 2) ? whiteInLine[k] == 0 : whiteInLine[k] > 20);
    return ok ? 0 : 1;
}
int Size(int argc, char** argv) {
    if (argc < 3) return 2;
    Image image;
    if (!Load(argv[2], image)) return 2;
    printf("%dx%d\n", image.width, image.height);
    return 0;
}

// What a window manager sends when the user clicks the close button.
int CloseWindow(int argc, char** argv) {
    if (argc < 3) return 2;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        fprintf(stderr, "cannot open the display\n");
        return 2;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = (Window)strtoul(argv[2], nullptr, 0);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
    return sent ? 0 : 1;
}
}  // namespace

// Blocked signals stay blocked and pending across exec: the program starts with a stop that
// arrived before it could act on one.
int PendingTerm(int argc, char** argv) {
    if (argc < 3) return 2;
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, nullptr);
    kill(getpid(), SIGTERM);
    execv(argv[2], argv + 2);
    perror(argv[2]);
    return 2;
}

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "compare") == 0) return Compare(argc, argv);
    if (argc >= 2 && strcmp(argv[1], "help-screen") == 0) return HelpScreen(argc, argv);
    if (argc >= 2 && strcmp(argv[1], "close-window") == 0) return CloseWindow(argc, argv);
    if (argc >= 2 && strcmp(argv[1], "size") == 0) return Size(argc, argv);
    if (argc >= 2 && strcmp(argv[1], "pending-term") == 0) return PendingTerm(argc, argv);
    fprintf(stderr, "usage: gui-probe compare A.png B.png [--exclude X0 Y0 X1 Y1]...\n"
                    "       gui-probe help-screen GRAB.png\n"
                    "       gui-probe close-window WINDOW_ID\n"
                    "       gui-probe size A.png\n");
    return 2;
}
