#pragma once

#include "errors.h"
#include "flow_result.h"
#include "module_params.h"
#include "module_view.h"
#include "page_kit.h"

#include <QList>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace tavimor {

// Changes one module's group membership only: its pairing code (address and network ID) with the
// matching encryption state, or an address and/or network ID typed in hexadecimal. Every other
// setting of the module stays as it is.
class PageID : public WizardPage {
    Q_OBJECT
public:
    explicit PageID(PageServices *main, QWidget *parent = nullptr);

    void on_read();
    void on_set_pair();
    void on_set_adv();
    // Shows the explanation of `readout` with when and on which port it was read.
    void read_done(const ModuleParams &readout, const QString &port = {});
    // What a write read back, shown as the module's current values.
    void show_readback(const FlowResult &result, const QString &port);
    void fail(const Failure &failure);
    void toggle_adv(bool on);
    // Another port, another module: its read-out goes, and so does the encryption tick taken
    // from it (a tick the installer set stays).
    void port_changed(const QString &port) override;
    [[nodiscard]] const ShownModule &shown() const { return m_shown; }

    QLabel *lbl_now = nullptr;
    QSpinBox *sp_pair = nullptr;
    QCheckBox *chk_enc = nullptr;
    QLineEdit *ed_addr = nullptr;
    QLineEdit *ed_ntid = nullptr;
    QGroupBox *box_adv = nullptr;
    QPushButton *btn_read = nullptr;
    QPushButton *btn_pair = nullptr;
    QPushButton *btn_adv = nullptr;
    QList<QWidget *> adv_widgets; // the two line edits and the advanced write button
    QList<QWidget *> adv_labels;  // the two field labels

private:
    void show_now();

    ShownModule m_shown;
    bool m_enc_from_read = false; // the encryption tick follows the module shown, not the installer
};

} // namespace tavimor
