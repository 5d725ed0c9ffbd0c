#pragma once

#include "errors.h"
#include "flow_result.h"
#include "module_params.h"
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
    // After a write the module may no longer hold what lbl_now shows: say that it is old.
    void mark_before_write();
    void show_now();

    QString m_now_lines; // the last explanation as rich text; empty until the first read
    QString m_now_stamp;
    bool m_now_old = false;
};

} // namespace tavimor
