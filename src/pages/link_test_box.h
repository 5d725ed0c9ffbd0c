#pragma once

// The scenario pages' "📡 測試這一組" box: the adapters of one group's modules, ticked as in the
// several-adapters box, one press to test that the group talks over the air (link_test.h), and what
// came of each pair: its verdict in large letters, the round trip and what to check.

#include "link_test.h"

#include <QGroupBox>
#include <QList>
#include <QString>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tavimor {

class PortTicks;
class ScenarioPage;
struct Failure;
struct ModuleChange;

class LinkTestBox : public QGroupBox {
    Q_OBJECT
public:
    explicit LinkTestBox(ScenarioPage &page, QWidget *parent = nullptr);

    void refresh_ports();
    [[nodiscard]] QStringList chosen_ports() const;
    // Starts the test on the ticked ports; false (with a banner line) when fewer than two are
    // ticked or the window refused.
    bool start();
    // What the test found, or why it could not read the modules.
    void show_result(const LinkTestResult &r);
    void show_failure(const Failure &f);
    // A flow changed a module: when it may be one the result shown was tested with, the box says
    // that the result no longer holds.
    void module_changed(const ModuleChange &change);

    [[nodiscard]] PortTicks &ticks() const { return *m_ticks; }
    [[nodiscard]] QPushButton *start_button() const { return m_start; }
    // The lines shown now, in order (tests and the page-rendering tool).
    [[nodiscard]] QList<QLabel *> shown() const { return m_shown; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    // The test has started on `ports`.
    void show_running(const QStringList &ports);
    // What the test showed, scrolled into the page's view.
    void bring_into_view();
    QLabel *add_line(const QString &text, const QString &style);
    void clear_lines();

    ScenarioPage &m_page;
    PortTicks *m_ticks;
    QPushButton *m_start;
    QVBoxLayout *m_lines;
    QList<QLabel *> m_shown;
    std::vector<LinkEnd> m_tested; // the modules of the result shown, as they were read
    bool m_stale = false;          // one of them may have been changed since
    bool m_running = false;
};

} // namespace tavimor
