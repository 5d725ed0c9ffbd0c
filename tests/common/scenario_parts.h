#pragma once

// The parts of a scenario page and of its rows as tests reach them: by their object names. A
// part a page must have and has not stops the test with its name.

#include "plan_table.h"
#include "scenario_options.h"
#include "scenario_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <memory>

namespace tavimor::parts {

// A page or row as a plain pointer, also when a test holds it in a unique_ptr.
inline const QObject *object_of(const QObject *o)
{
    return o;
}
template <typename T>
const QObject *object_of(const std::unique_ptr<T> &o)
{
    return o.get();
}

// The part named `name` under `owner`, or nullptr.
template <typename W>
W *maybe(const QObject *owner, const char *name)
{
    return owner ? owner->findChild<W *>(QLatin1String(name)) : nullptr;
}

template <typename W>
W *need(const QObject *owner, const char *name)
{
    W *w = maybe<W>(owner, name);
    if (!w)
        qFatal("no part \"%s\" under %s", name, owner ? owner->metaObject()->className() : "nullptr");
    return w;
}

} // namespace tavimor::parts

namespace tavimor {

// Step 1 of a scenario page.
template <typename P>
ScenarioOptions *options_box(const P &page)
{
    return parts::need<ScenarioOptions>(parts::object_of(page), "options");
}
template <typename P>
QComboBox *channel_input(const P &page)
{
    return parts::need<QComboBox>(parts::object_of(page), "channel");
}
template <typename P>
QSpinBox *code_input(const P &page)
{
    return parts::need<QSpinBox>(parts::object_of(page), "pair_code");
}
template <typename P>
QComboBox *distance_input(const P &page)
{
    return parts::need<QComboBox>(parts::object_of(page), "distance");
}
template <typename P>
QCheckBox *encrypt_input(const P &page)
{
    return parts::need<QCheckBox>(parts::object_of(page), "encrypt");
}
template <typename P>
QLabel *air_line(const P &page)
{
    return parts::need<QLabel>(parts::object_of(page), "air_rate");
}
// Relay pages only; nullptr elsewhere.
template <typename P>
QRadioButton *one_relay_input(const P &page)
{
    return parts::maybe<QRadioButton>(parts::object_of(page), "one_relay");
}
template <typename P>
QRadioButton *two_relays_input(const P &page)
{
    return parts::maybe<QRadioButton>(parts::object_of(page), "two_relays");
}
// Everything of step 1 but its folded line; the folded line, its text and its "修改".
template <typename P>
QWidget *options_inputs(const P &page)
{
    return parts::need<QWidget>(parts::object_of(page), "options_inputs");
}
template <typename P>
QWidget *options_line(const P &page)
{
    return parts::need<QWidget>(parts::object_of(page), "options_line");
}
template <typename P>
QLabel *summary_line(const P &page)
{
    return parts::need<QLabel>(parts::object_of(page), "options_summary");
}
template <typename P>
QPushButton *unfold_button(const P &page)
{
    return parts::need<QPushButton>(parts::object_of(page), "unfold_options");
}

// Step 2 and the detail under it.
template <typename P>
QLayout *nodes_layout(const P &page)
{
    return parts::need<QGroupBox>(parts::object_of(page), "nodes")->layout();
}
template <typename P>
PlanTable *detail_box(const P &page)
{
    return parts::need<PlanTable>(parts::object_of(page), "plan_detail");
}
template <typename P>
QTableWidget *detail_table(const P &page)
{
    return parts::need<QTableWidget>(parts::object_of(page), "plan_table");
}

// A row's write button and status; its "連續寫入" box, on multi rows only (nullptr elsewhere).
template <typename P>
QPushButton *write_button(const P &row)
{
    return parts::need<QPushButton>(parts::object_of(row), "write");
}
template <typename P>
QLabel *status_label(const P &row)
{
    return parts::need<QLabel>(parts::object_of(row), "status");
}
template <typename P>
QCheckBox *series_box(const P &row)
{
    return parts::maybe<QCheckBox>(parts::object_of(row), "series");
}

} // namespace tavimor
