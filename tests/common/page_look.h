#pragma once

// What a page shows, as one value to compare before and after: every label's text and style,
// every button's text and whether it can be pressed, the banner's message, and the diagram's
// states and counts by node. A refused press must leave it as it was.

#include "page_kit.h"
#include "topo_view.h"

#include <QAbstractButton>
#include <QLabel>
#include <QStringList>

namespace tavimor::testing {

inline QStringList page_look(const WizardPage &page)
{
    QStringList look;
    for (const QLabel *l : page.findChildren<QLabel *>())
        look << QStringLiteral("label %1 [%2] %3").arg(l->objectName(), l->styleSheet(), l->text());
    for (const QAbstractButton *b : page.findChildren<QAbstractButton *>())
        look << QStringLiteral("button %1 %2 %3").arg(b->text()).arg(b->isEnabled()).arg(b->isChecked());
    if (page.banner) {
        const BannerMessage &m = page.banner->message();
        look << QStringLiteral("banner %1 %2 %3 [%4]")
                    .arg(m.text)
                    .arg(static_cast<int>(m.tone))
                    .arg(m.big)
                    .arg(page.banner->text());
    }
    for (const TopoView *topo : page.findChildren<TopoView *>()) {
        for (const auto &[key, state] : topo->states())
            look << QStringLiteral("node %1 %2").arg(key).arg(static_cast<int>(state));
        for (const auto &[key, count] : topo->counts())
            look << QStringLiteral("count %1 %2").arg(key).arg(count);
    }
    return look;
}

} // namespace tavimor::testing
