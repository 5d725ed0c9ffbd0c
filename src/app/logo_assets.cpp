#include "logo_assets.h"

namespace tavimor {

QIcon company_icon()
{
    return QIcon(QString::fromLatin1(ICON_PICTURE));
}

QPixmap company_logo(int height)
{
    const QPixmap pm(QString::fromLatin1(LOGO_PICTURE));
    if (pm.isNull())
        return pm;
    return pm.scaledToHeight(height, Qt::SmoothTransformation);
}

} // namespace tavimor
