#pragma once

// Step 1 of a scenario page: the options every module of the group shares (channel, pairing
// code, distance, encryption and, on relay pages, the number of relays), the air rate they give,
// and, once a write went out with them, the one line of what was chosen with "修改" to open them
// again. It says when the installer changes one of them; what that means for the rows is the
// page's.

#include "group_code.h"

#include <QGroupBox>
#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace tavimor {

class ScenarioOptions : public QGroupBox {
    Q_OBJECT
public:
    // With `with_levels`, the choice of one or two relays.
    explicit ScenarioOptions(bool with_levels, QWidget *parent = nullptr);

    [[nodiscard]] int channel() const;
    [[nodiscard]] int code() const;
    [[nodiscard]] QString distance() const; // the distance key
    [[nodiscard]] bool encrypt() const;
    [[nodiscard]] int relays() const; // 1 without the relay choice
    // All of them as a group's options (the scenario left as it is).
    [[nodiscard]] GroupOptions chosen() const;
    // Sets them all at once without telling: the caller handles the change once.
    void set_chosen(const GroupOptions &o);

    // Relay chains take fewer pairing codes.
    void limit_code(int max, const QString &tip);

    // One line of what was chosen with a "修改" button, or all the inputs.
    void fold(bool folded);
    [[nodiscard]] bool folded() const;
    [[nodiscard]] QString summary() const;
    // The air rate line, from the distance chosen.
    void update_air();

signals:
    // The installer changed one input.
    void changed();

private:
    QComboBox *m_channel = nullptr;
    QSpinBox *m_code = nullptr;
    QComboBox *m_distance = nullptr;
    QCheckBox *m_encrypt = nullptr;
    QLabel *m_air = nullptr;
    QRadioButton *m_one_relay = nullptr;
    QRadioButton *m_two_relays = nullptr;
    QWidget *m_inputs = nullptr; // everything but the folded line
    QWidget *m_line = nullptr;   // the folded line: m_summary and "修改"
    QLabel *m_summary = nullptr;
};

} // namespace tavimor
