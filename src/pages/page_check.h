#pragma once

#include "errors.h"
#include "module_params.h"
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
    // Replaces the browser's content with the explanation and the raw line of `readout`, under a
    // line that says when and on which port it was read.
    void read_done(const ModuleParams &readout, const QString &port = {});
    // A failure after which the module may no longer hold what was read keeps the read-out, marked
    // as read before the write.
    void fail(const Failure &failure);

    QPushButton *btn_read = nullptr;
    QPushButton *btn_factory = nullptr;
    QTextBrowser *txt = nullptr; // the last explained read-out; empty at start

private:
    QString m_readout_html; // the last read-out as shown, without a mark
};

} // namespace tavimor
