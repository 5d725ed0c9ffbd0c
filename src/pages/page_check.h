#pragma once

#include "errors.h"
#include "module_params.h"
#include "module_view.h"
#include "page_kit.h"

class QPushButton;
class QTextBrowser;

namespace tavimor {

// Reads the connected module and explains it in plain words with its raw values, and restores a
// module to the defaults after a confirmation.
class PageCheck : public WizardPage {
    Q_OBJECT
public:
    explicit PageCheck(PageServices *main, QWidget *parent = nullptr);

    void on_read();
    void on_factory();
    // Shows the explanation and the raw line of `readout`, under a line that says when and on
    // which port it was read.
    void read_done(const ModuleParams &readout, const QString &port = {});
    // The read-out stays, marked: as read before a write that may have changed the module, or as
    // an earlier module's when this try did not reach one.
    void fail(const Failure &failure);
    // What was read on another port is not the module in front of the page: it goes.
    void port_changed(const QString &port) override;
    [[nodiscard]] const ShownModule &shown() const { return m_shown; }

    QPushButton *btn_read = nullptr;
    QPushButton *btn_factory = nullptr;
    QTextBrowser *txt = nullptr; // the last explained read-out; empty at start

private:
    void render();
    ShownModule m_shown;
};

} // namespace tavimor
