#include "series_control.h"

#include "flows.h"
#include "page_kit.h"
#include "page_services.h"
#include "scenario_page.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>

namespace tavimor {

void SeriesControl::start(NodeRow *row, const PlanNode &node, FlowArgs args,
                          const std::function<void(const Failure &)> &on_question,
                          const std::function<void()> &on_started)
{
    // The row may be gone by the time the run ends if the rows were rebuilt meanwhile.
    QPointer<NodeRow> guarded(row);
    args.on_series = [this, guarded, node](const SeriesEvent &e) { step(guarded, node, e); };
    m_page.main->run_flow(
        flow_series(), args, [this, guarded](const FlowResult &) { end(guarded, nullptr); },
        [this, guarded, on_question](const Failure &failure) {
            on_question(failure);
            end(guarded, &failure);
        },
        [this, on_started] {
            if (on_started)
                on_started();
            m_running = true;
            m_count = 0;
            big_banner(QStringLiteral("連續寫入：先讀接著的這台…"), BannerTone::run);
        });
}

void SeriesControl::big_banner(const QString &text, BannerTone tone)
{
    m_page.banner->show_message({text, tone, true});
}

void SeriesControl::step(NodeRow *row, const PlanNode &node, const SeriesEvent &e)
{
    m_count = e.count;
    // The run's own count ("這一輪") beside the row's, which counts every receiver written since
    // the options were chosen ("共").
    const auto counts = [&] {
        return QStringLiteral("（這一輪 %1 台，共 %2 台）").arg(e.count).arg(row ? row->count() : e.count);
    };
    switch (e.step) {
    case SeriesStep::writing:
        if (row) {
            if (row->state() != NodeState::run || row->row_state().waiting)
                row->apply(RowEvent::start);
            row->show_phase(e.phase);
        }
        m_page.refresh_topo();
        big_banner(series_text(e), BannerTone::run);
        return;
    case SeriesStep::done:
    case SeriesStep::held: {
        // Every module of the run is another module (the last one left first, or its values
        // differ), so each counts, also one that already held the receiver's settings.
        FlowResult counted = e.result.value_or(FlowResult{});
        if (!counted.readback)
            counted.readback = counted.readout;
        m_page.write_done(row, node, counted, e.step == SeriesStep::held ? RowEvent::held_other : RowEvent::written);
        QApplication::beep();
        big_banner(series_text(e) + QStringLiteral("（共 %1 台）").arg(row ? row->count() : e.count), BannerTone::ok);
        return;
    }
    case SeriesStep::failed:
        // A question and an abort end the run; end() shows them.
        if (!e.failure || e.failure->kind != FailKind::failed)
            return;
        m_page.write_fail(row, *e.failure);
        big_banner(series_text(e), BannerTone::fail);
        return;
    case SeriesStep::waiting:
        if (row)
            row->apply(RowEvent::waiting);
        m_page.refresh_topo();
        big_banner(series_text(e) + counts(), BannerTone::run);
        return;
    case SeriesStep::arrived:
        big_banner(QStringLiteral("偵測到「%1」的下一台，先讀這台…").arg(node.name), BannerTone::run);
        return;
    case SeriesStep::gone:
        return;
    }
}

void SeriesControl::end(NodeRow *row, const Failure *failure)
{
    m_running = false;
    // The run has ended: the log and the banner say so, and what to press.
    const QString ended = series_ended_text(failure, m_count) + QStringLiteral("。");
    if (failure && (failure->kind == FailKind::conflict || failure->maybe_written())) {
        // The same question (or doubt) a single press leaves; after a conflict the next press
        // overwrites that module or writes the one put in its place, and the run goes on.
        m_page.write_fail(row, *failure);
        if (row)
            row->apply(RowEvent::ended);
        if (failure->kind == FailKind::conflict) {
            // The question, then what to press, in the band's first two lines; how the run ended below.
            const QString next =
                QStringLiteral("要改寫這台，再按一次「寫入這台」；不改寫就換上下一台，再按「寫入這台」接著連續寫入。");
            m_page.set_banner_colour(question_text(*failure, next, ended), BannerTone::question);
            if (m_page.main)
                m_page.main->log(ended + next, LogLevel::warn);
            return;
        }
        const QString next = QStringLiteral("確認過這台後，按「寫入這台」接著連續寫入。");
        m_page.set_banner_colour(QStringList{series_failed_head(*failure), next, ended, failure->message}.join(QLatin1Char('\n')),
                                 BannerTone::question);
        if (m_page.main)
            m_page.main->log(ended + next, LogLevel::warn);
        return;
    }
    // Nothing happened to the module in hand: the row shows what the run's modules left.
    if (row)
        row->apply(RowEvent::ended);
    m_page.refresh_topo();
    const QString next = QStringLiteral("要再開始，按「寫入這台」。");
    QString text = ended + next;
    if (failure && failure->kind != FailKind::aborted)
        text += QLatin1Char('\n') + failure->message;
    m_page.set_banner_colour(text, BannerTone::hint);
    if (m_page.main)
        m_page.main->log(ended + next, LogLevel::info);
}

} // namespace tavimor
