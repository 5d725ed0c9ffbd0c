#pragma once

// The one-to-many page's "多個轉接器同時連續寫入" box: the adapters to use, ticked one by one or
// all USB adapters at once, one press to start a continuous run on each, and one lane per adapter
// with its port, its count and its state in large letters. A question on one lane stops that lane
// only and is answered on it; "中斷" (the window's) ends every lane.

#include "series_lanes.h"

#include <QGroupBox>
#include <QMap>
#include <QString>
#include <memory>

class QCheckBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tavimor {

class PortTicks;
class ScenarioPage;

class LanesBox : public QGroupBox {
    Q_OBJECT
public:
    // For the plan node `key` (the receivers) of `page`.
    LanesBox(ScenarioPage &page, QString key, QWidget *parent = nullptr);

    // Lists the window's ports as boxes to tick, keeping the ticks of ports still listed.
    void refresh_ports();
    // The ports a press would use now.
    [[nodiscard]] QStringList chosen_ports() const;
    // Starts one run per chosen port; false (with a banner line) when none is chosen or the
    // window refused.
    bool start();
    // The lane of `port` after its question: the module asked about is overwritten when
    // `overwrite`, otherwise left as it is while the lane goes on with the next module. The page
    // stays where it is. False when the lane asks nothing.
    bool answer(const QString &port, bool overwrite);

    // One lane per port, each about to write: start() shows them once the window took the runs.
    void begin(const QStringList &ports);
    // Every step of a lane's run and its end, as the runner hands them over.
    void step(const QString &port, const SeriesEvent &e);
    void end(const QString &port, const Failure *failure);

    [[nodiscard]] const SeriesLanes &lanes() const { return m_lanes; }
    [[nodiscard]] QCheckBox *all_usb_box() const { return m_all_usb; }
    [[nodiscard]] QCheckBox *port_box(const QString &port) const;
    [[nodiscard]] QPushButton *start_button() const { return m_start; }
    [[nodiscard]] QLabel *total_label() const { return m_total; }
    // A lane's widgets, for tests and the page-rendering tool; none for a port without a lane.
    [[nodiscard]] QLabel *lane_state_label(const QString &port) const;
    [[nodiscard]] QPushButton *lane_overwrite_button(const QString &port) const;
    [[nodiscard]] QPushButton *lane_next_button(const QString &port) const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct LaneView {
        QWidget *frame = nullptr;
        QLabel *count = nullptr;
        QLabel *state = nullptr;
        QLabel *detail = nullptr;
        QPushButton *overwrite = nullptr;
        QPushButton *next = nullptr;
    };

    bool run(const QStringList &ports);
    void build_lanes();
    void show_lane(const QString &port);
    void show_total();
    // The receivers written in all: the receiver row's count.
    [[nodiscard]] int receivers_written() const;

    ScenarioPage &m_page;
    QString m_key;
    SeriesLanes m_lanes;
    std::shared_ptr<SeriesAnswers> m_answers; // the lanes' questions answered, for the press's runs
    QCheckBox *m_all_usb;
    PortTicks *m_port_list;
    QPushButton *m_start;
    QLabel *m_total;
    QGridLayout *m_lane_grid;
    QMap<QString, LaneView> m_views;
};

} // namespace tavimor
