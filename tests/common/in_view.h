#pragma once

// What a page must show without scrolling in a window of a given size: its header (the way back
// and the title), and on a scenario page the diagram and every row's write button and
// "連續寫入" box, on any other page every button.

#include "main_window.h"
#include "scenario_parts.h"
#include "scenario_page.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStringList>

namespace tavimor::testing {

// One line for each widget of the current page `key` that is not wholly in view; none when all are.
inline QStringList out_of_view(MainWindow &w, const QString &key)
{
    QScrollArea *area = w.page_area(key);
    QWidget *page = area->widget();
    QList<QWidget *> must;
    for (QWidget *x : page->findChildren<QWidget *>())
        if (x->objectName() == QLatin1String("pagetitle") || x->objectName() == QLatin1String("back"))
            must << x;
    if (auto *s = qobject_cast<ScenarioPage *>(page)) {
        must << s->topo;
        for (const auto &row : *s->rows) {
            must << write_button(row.second);
            if (series_box(row.second))
                must << series_box(row.second);
        }
    } else {
        for (QPushButton *b : page->findChildren<QPushButton *>())
            if (b->isVisibleTo(page))
                must << b;
    }
    QStringList out;
    if (must.size() < (key == QLatin1String("home") ? 7 : 3))
        out << QStringLiteral("only %1 widgets to look for").arg(must.size());
    for (QWidget *x : must) {
        const QRect r(x->mapTo(area->viewport(), QPoint(0, 0)), x->size());
        if (!x->isVisibleTo(page) || !area->viewport()->rect().contains(r))
            out << QStringLiteral("%1 %2 \"%3\" at %4..%5, view %6 px high")
                       .arg(x->objectName(), QLatin1String(x->metaObject()->className()), x->property("text").toString())
                       .arg(r.top())
                       .arg(r.bottom())
                       .arg(area->viewport()->height());
    }
    return out;
}

} // namespace tavimor::testing
