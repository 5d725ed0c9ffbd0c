#include "logo_assets.h"

#include <QByteArray>

namespace tavimor {

QPixmap pixmap_from_b64(const char *text)
{
    QPixmap pm;
    pm.loadFromData(QByteArray::fromBase64(QByteArray(text))); // format taken from the data
    return pm;
}

QIcon company_icon()
{
    const QPixmap pm = pixmap_from_b64(ICON_PNG_B64);
    return pm.isNull() ? QIcon() : QIcon(pm);
}

QPixmap company_logo(int height)
{
    const QPixmap pm = pixmap_from_b64(LOGO_PNG_B64);
    if (pm.isNull())
        return pm;
    return pm.scaledToHeight(height, Qt::SmoothTransformation);
}

} // namespace tavimor
