// zel_icon_png: writes the largest image of an icon file as a PNG, for the desktop's icon theme.
//
// Uses: Qt 6 Gui's image readers (the ICO plugin) and its PNG writer. Build-time tool only.
#include <cstdio>

#include <QCoreApplication>
#include <QImage>
#include <QImageReader>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);  // image format plugins are found through it
    if (argc != 3) {
        std::fprintf(stderr, "usage: zel_icon_png ICON.ico OUTPUT.png\n");
        return 2;
    }
    QImageReader reader(QString::fromLocal8Bit(argv[1]));
    QImage largest;
    do {
        const QImage image = reader.read();
        if (!image.isNull() && image.width() * image.height() > largest.width() * largest.height()) largest = image;
    } while (reader.jumpToNextImage());
    if (largest.isNull()) {
        std::fprintf(stderr, "zel_icon_png: cannot read %s: %s\n", argv[1], qPrintable(reader.errorString()));
        return 1;
    }
    if (!largest.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "zel_icon_png: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
