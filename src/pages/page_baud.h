#pragma once

#include "errors.h"
#include "module_params.h"
#include "module_view.h"
#include "page_kit.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace tavimor {

// Reads and changes the serial rate on the module's device side, the one setting this page touches.
class PageBaud : public WizardPage {
    Q_OBJECT
public:
    explicit PageBaud(PageServices *main, QWidget *parent = nullptr);

    void on_read();
    void on_set();
    // Shows the rate and format of `readout` and moves the selector to that rate.
    void show_now(const ModuleParams &readout, const QString &port = {},
                  ModuleView::Source source = ModuleView::Source::read);
    // Another port, another module: the value shown, the selector's choice taken from it and the
    // banner that told of it go.
    void port_changed(const QString &port) override;
    // The value shown stays, marked as the module's before the write or as an earlier module's.
    void fail(const Failure &failure);
    [[nodiscard]] const ShownModule &shown() const { return m_shown; }

    QLabel *lbl_now = nullptr;
    QLabel *lbl_now_stamp = nullptr;
    QComboBox *cmb_baud = nullptr; // one entry per BAUD_LIST rate, item data the rate in bps
    QPushButton *btn_read = nullptr;
    QPushButton *btn_set = nullptr;

private:
    void render();
    ShownModule m_shown;
};

} // namespace tavimor
