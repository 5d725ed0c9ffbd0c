#pragma once

// The pages of a main window as tests reach them: built on first use, rows by their node key.

#include "main_window.h"
#include "scenario_parts.h"
#include "scenario_page.h"
#include "scenario_pages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QScrollArea>

namespace tavimor::testing {

template <typename Page>
Page *page(MainWindow &w, const QString &key)
{
    return qobject_cast<Page *>(w.page_area(key)->widget());
}

inline NodeRow *row(ScenarioPage *p, const QString &key)
{
    for (const auto &[k, r] : *p->rows)
        if (k == key)
            return r;
    return nullptr;
}

// The one-to-many page with continuous writing started on its receiver row, on the first port of
// the list; nullptr when the page is not there.
inline PageP2MP *start_receivers_run(MainWindow &w)
{
    w.port_selector()->setCurrentIndex(0);
    w.go_to(QStringLiteral("p2mp"));
    auto *p2mp = page<PageP2MP>(w, QStringLiteral("p2mp"));
    if (!p2mp)
        return nullptr;
    NodeRow *receivers = row(p2mp, QStringLiteral("S"));
    series_box(receivers)->setChecked(true);
    write_button(receivers)->click();
    return p2mp;
}

} // namespace tavimor::testing
