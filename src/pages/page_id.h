#pragma once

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
    void read_done(const ModuleParams &readout);
    void fail(const QString &message);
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
};

} // namespace tavimor
