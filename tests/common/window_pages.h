#pragma once

// The pages of a main window as tests reach them: built on first use, rows by their node key.

#include "main_window.h"
#include "scenario_page.h"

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

} // namespace tavimor::testing
