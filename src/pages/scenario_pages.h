#pragma once

#include "scenario_page.h"

namespace tavimor {
class LanesBox;
}

namespace tavimor {

// One-to-one: modules A and B exchange data like a wireless extension cord.
class PageP2P : public ScenarioPage {
    Q_OBJECT
public:
    explicit PageP2P(PageServices *main, QWidget *parent = nullptr);
    [[nodiscard]] Plan current_plan() const override;
};

// One-to-many: one master and any number of identically written receivers.
class PageP2MP : public ScenarioPage {
    Q_OBJECT
public:
    explicit PageP2MP(PageServices *main, QWidget *parent = nullptr);
    [[nodiscard]] Plan current_plan() const override;

    QGroupBox *station_box; // the warning about distinct station numbers
    LanesBox *lanes_box;    // continuous writing on several adapters at once
};

// Relay chain: two end modules with one or two relays between them.
class PageRelay : public ScenarioPage {
    Q_OBJECT
public:
    explicit PageRelay(PageServices *main, QWidget *parent = nullptr);
    [[nodiscard]] Plan current_plan() const override;
    [[nodiscard]] int current_levels() const;
    // The number of rows depends on the options, so every change rebuilds them.
    void on_options_changed() override;
};

} // namespace tavimor
