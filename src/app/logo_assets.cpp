#include "logo_assets.h"

#include <QImageReader>

namespace tavimor {

namespace {

// Our own pictures are PNG: read them as such, without letting every image plugin of the system
// be loaded to look at them first.
QImage read_picture(const char *path)
{
    QImageReader reader(QString::fromLatin1(path), "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

} // namespace

QIcon company_icon()
{
    const QImage image = read_picture(ICON_PICTURE);
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

QPixmap company_logo(int height)
{
    const QImage image = read_picture(LOGO_PICTURE);
    if (image.isNull())
        return {};
    return QPixmap::fromImage(image.scaledToHeight(height, Qt::SmoothTransformation));
}

} // namespace tavimor
