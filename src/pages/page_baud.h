#pragma once

#include "errors.h"
#include "module_params.h"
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
    void show_now(const ModuleParams &readout);
    // Where and when the value shown was read (or read back after a write).
    void stamp_now(const QString &stamp, const QString &port);
    void port_changed(const QString &port) override;
    void fail(const Failure &failure);

    QLabel *lbl_now = nullptr;
    QLabel *lbl_now_stamp = nullptr;
    QComboBox *cmb_baud = nullptr; // one entry per BAUD_LIST rate, item data the rate in bps
    QPushButton *btn_read = nullptr;
    QPushButton *btn_set = nullptr;

private:
    QString m_now_port; // the port the value shown came from; empty when none is shown
};

} // namespace tavimor
