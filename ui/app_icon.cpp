#include "app_icon.h"

#include <QImageReader>

namespace sortwell::ui {
namespace {

const char kSvgPath[] = ":/sortwell/sortwell.svg";
const char kPngPath[] = ":/sortwell/sortwell-48.png";

}  // namespace

QIcon ApplicationIcon() { return QIcon(QString::fromLatin1(kPngPath)); }

QPixmap ApplicationPixmap(const QSize& box) {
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
