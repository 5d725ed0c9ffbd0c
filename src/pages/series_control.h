#pragma once

// Continuous writing of a scenario page's receiver row: the run's start, every step the runner
// hands over (the row, the diagram and the large banner follow it) and its end, after which the
// log and the banner say that it has ended and what to press.

#include "continuous.h"
#include "errors.h"
#include "page_kit.h"
#include "plans.h"

#include <QString>
#include <functional>

namespace tavimor {

class NodeRow;
class ScenarioPage;
struct FlowArgs;

class SeriesControl {
public:
    explicit SeriesControl(ScenarioPage &page) : m_page(page) {}

    // Starts the run for `node` on `row` with the single press's arguments; `on_started` shows
    // the row writing, as for a single press, once the window has started the run (a refused run
    // changes nothing); `on_question` notes a question the run ended at, as after a single press.
    void start(NodeRow *row, const PlanNode &node, FlowArgs args,
               const std::function<void(const Failure &)> &on_question, const std::function<void()> &on_started);
    [[nodiscard]] bool running() const { return m_running; }

    // Every step of the run, as the runner hands it over.
    void step(NodeRow *row, const PlanNode &node, const SeriesEvent &e);
    // The run has ended: by its count (no failure), at a question or by an abort.
    void end(NodeRow *row, const Failure *failure);

private:
    void big_banner(const QString &text, BannerTone tone);

    ScenarioPage &m_page;
    bool m_running = false;
    int m_count = 0; // modules done or found held in this run
};

} // namespace tavimor
