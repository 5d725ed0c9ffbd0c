#pragma once

// Small helpers shared by the scenario page suites: build a page by kind, find a row by node key,
// press its button, change one option input.

#include "fake_services.h"
#include "scenario_parts.h"
#include "scenario_pages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QtTest>
#include <memory>

namespace tavimor::testing {

inline std::unique_ptr<ScenarioPage> make_page(const QString &kind, PageServices *services)
{
    if (kind == QLatin1String("p2mp"))
        return std::make_unique<PageP2MP>(services);
    if (kind == QLatin1String("relay"))
        return std::make_unique<PageRelay>(services);
    return std::make_unique<PageP2P>(services);
}

inline NodeRow *row_of(const ScenarioPage &page, const QString &key)
{
    if (!page.rows)
        return nullptr;
    for (const auto &[k, row] : *page.rows)
        if (k == key)
            return row;
    return nullptr;
}

inline QStringList row_keys(const ScenarioPage &page)
{
    QStringList keys;
    if (page.rows)
        for (const auto &entry : *page.rows)
            keys << entry.first;
    return keys;
}

inline void press(const ScenarioPage &page, const QString &key)
{
    NodeRow *row = row_of(page, key);
    QVERIFY2(row, qPrintable(QStringLiteral("no row ") + key));
    write_button(row)->click();
}

// Changes one option input to a value other than its initial one.
inline void change_option(ScenarioPage &page, const QString &which)
{
    if (which == QLatin1String("channel"))
        channel_input(&page)->setCurrentIndex(1);
    else if (which == QLatin1String("code"))
        code_input(&page)->setValue(code_input(&page)->value() + 1);
    else if (which == QLatin1String("distance"))
        distance_input(&page)->setCurrentIndex(2);
    else if (which == QLatin1String("encryption"))
        encrypt_input(&page)->setChecked(!encrypt_input(&page)->isChecked());
    else if (which == QLatin1String("two relays"))
        two_relays_input(&page)->setChecked(true);
    else if (which == QLatin1String("one relay"))
        one_relay_input(&page)->setChecked(true);
    else
        QFAIL(qPrintable(QStringLiteral("unknown option ") + which));
}

// Finishes the held flow call as a success with `result`.
inline void finish_ok(FakeServices &fake, const FlowResult &result = {})
{
    QVERIFY(fake.pending);
    auto call = std::move(*fake.pending);
    fake.pending.reset();
    call.on_ok(result);
}

} // namespace tavimor::testing
