/*
 * Lists a parameter set as upper-case KEY=value items in WRIT_ORDER, joined by "、".
 */
#include "readout.h"

namespace tavimor {

QString raw_line(const ModuleParams &p)
{
    QStringList items;
    for (Key k : WRIT_ORDER)
        items << key_name(k).toUpper() + QLatin1Char('=') + p.text(k).value_or(QStringLiteral("—"));
    return items.join(QStringLiteral("、"));
}

} // namespace tavimor
