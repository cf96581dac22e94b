#include "app_icon.h"

#include <QImageReader>

// The icons are built into the static UI library; naming their initialiser here keeps the
// linker from leaving them out of the program.
static void InitIconResources() {
    static const bool done = [] {
        Q_INIT_RESOURCE(sortwell);
        return true;
    }();
    (void)done;
}

namespace sortwell::ui {
namespace {

const char kSvgPath[] = ":/sortwell/sortwell.svg";
const char kPngPath[] = ":/sortwell/sortwell-48.png";

}  // namespace

QIcon ApplicationIcon() {
    InitIconResources();
    return QIcon(QString::fromLatin1(kPngPath));
}

QPixmap ApplicationPixmap(const QSize& box) {
    InitIconResources();
    // Without the SVG plugin the reader cannot read the SVG; a scaled PNG does then.
    QImageReader svg(QString::fromLatin1(kSvgPath));
    if (svg.canRead()) {
        QSize size = svg.size();
        if (size.isValid()) {
            svg.setScaledSize(size.scaled(box, Qt::KeepAspectRatio));
            const QImage image = svg.read();
            if (!image.isNull()) return QPixmap::fromImage(image);
        }
    }
    const QPixmap png(QString::fromLatin1(kPngPath));
    if (png.isNull()) return png;
    return png.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

}  // namespace sortwell::ui
