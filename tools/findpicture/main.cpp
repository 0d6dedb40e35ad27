// corvana-find-picture SCREENSHOT.png PICTURE.gif
//
// Finds a picture in a screenshot the way a person looking at the screen would:
// where the picture's pixels appear unchanged. Prints "X Y", the centre of the
// first such place (rows from the top, each from the left), and exits 0; exits 1
// with a line on standard error when the picture is nowhere on the screenshot or
// a file cannot be read. Both images are compared in Qt's RGB32 format; pixels
// of the picture that are fully transparent show whatever is behind them and are
// not compared.

#include <QImage>
#include <QString>

#include <cstdio>
#include <optional>
#include <vector>

namespace {

struct Point {
    int x;
    int y;
};

// The picture's pixels to compare, in RGB32, with the places that count.
struct Picture {
    QImage pixels;
    std::vector<std::vector<bool>> shown;  // [y][x]: opaque, so compared
    std::vector<Point> samples;            // a few shown pixels spread over the picture, tried first
};

std::optional<QImage> Load(const char* path) {
    QImage image;
    if (!image.load(QString::fromLocal8Bit(path)) || image.isNull()) {
        std::fprintf(stderr, "corvana-find-picture: cannot read the image %s\n", path);
        return std::nullopt;
    }
    return image;
}

std::optional<Picture> MakePicture(const QImage& loaded) {
    const QImage withAlpha = loaded.convertToFormat(QImage::Format_ARGB32);
    Picture picture;
    picture.pixels = loaded.convertToFormat(QImage::Format_RGB32);
    const int width = picture.pixels.width();
    const int height = picture.pixels.height();
    picture.shown.assign(height, std::vector<bool>(width, false));
    bool any = false;
    for (int y = 0; y < height; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(withAlpha.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            picture.shown[y][x] = qAlpha(line[x]) != 0;
            any = any || picture.shown[y][x];
        }
    }
    if (!any) return std::nullopt;
    // A 5x5 grid over the picture, each point moved to the next shown pixel of its row.
    for (int gy = 0; gy < 5; ++gy) {
        const int y = (height - 1) * gy / 4;
        for (int gx = 0; gx < 5; ++gx) {
            for (int x = (width - 1) * gx / 4; x < width; ++x) {
                if (picture.shown[y][x]) {
                    picture.samples.push_back({x, y});
                    break;
                }
            }
        }
    }
    return picture;
}

QRgb At(const QImage& image, int x, int y) { return reinterpret_cast<const QRgb*>(image.constScanLine(y))[x]; }

bool MatchesAt(const QImage& screen, const Picture& picture, int left, int top) {
    for (const Point& sample : picture.samples) {
        if (At(screen, left + sample.x, top + sample.y) != At(picture.pixels, sample.x, sample.y)) return false;
    }
    for (int y = 0; y < picture.pixels.height(); ++y) {
        const auto* screenLine = reinterpret_cast<const QRgb*>(screen.constScanLine(top + y)) + left;
        const auto* pictureLine = reinterpret_cast<const QRgb*>(picture.pixels.constScanLine(y));
        const std::vector<bool>& shown = picture.shown[y];
        for (int x = 0; x < picture.pixels.width(); ++x) {
            if (shown[x] && screenLine[x] != pictureLine[x]) return false;
        }
    }
    return true;
}

std::optional<Point> Find(const QImage& screen, const Picture& picture) {
    const int lastLeft = screen.width() - picture.pixels.width();
    const int lastTop = screen.height() - picture.pixels.height();
    for (int top = 0; top <= lastTop; ++top) {
        for (int left = 0; left <= lastLeft; ++left) {
            if (MatchesAt(screen, picture, left, top)) return Point{left, top};
        }
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: corvana-find-picture SCREENSHOT.png PICTURE.gif\n");
        return 1;
    }
    const std::optional<QImage> screenshot = Load(argv[1]);
    const std::optional<QImage> loaded = Load(argv[2]);
    if (!screenshot || !loaded) return 1;
    const std::optional<Picture> picture = MakePicture(*loaded);
    if (!picture) {
        std::fprintf(stderr, "corvana-find-picture: the picture %s has no visible pixel\n", argv[2]);
        return 1;
    }
    const QImage screen = screenshot->convertToFormat(QImage::Format_RGB32);
    const std::optional<Point> found = Find(screen, *picture);
    if (!found) {
        std::fprintf(stderr, "corvana-find-picture: %s (%dx%d) is nowhere on %s (%dx%d)\n", argv[2],
                     picture->pixels.width(), picture->pixels.height(), argv[1], screen.width(), screen.height());
        return 1;
    }
    std::printf("%d %d\n", found->x + picture->pixels.width() / 2, found->y + picture->pixels.height() / 2);
    return 0;
}
