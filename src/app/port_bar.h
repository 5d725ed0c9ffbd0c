#pragma once

#include "port_list.h"

#include <QGroupBox>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QPushButton;
class QThread;
class QTimer;

namespace tavimor {

// The port enumeration the bar refreshes from; the wizard uses list_port_infos.
using PortLister = std::function<QList<PortInfo>()>;
// Ports known by name alone (the demo, tests).
using PortNameLister = std::function<QStringList()>;
// A cheap summary of the platform's device nodes. Enumerating serial ports is slow on some
// platforms (tens of milliseconds on Linux), so the timer enumerates only when this changed.
using DeviceStamp = std::function<QByteArray()>;
// The device stamp of this platform, or none where there is no cheap one (Windows).
[[nodiscard]] DeviceStamp platform_device_stamp();

inline constexpr int PORT_REFRESH_MS = 2500;

// The connection bar at the top of the window: the port selector, "重新整理", "中斷" and the
// idle or busy mark. The selector lists the ports in the order arrange_ports gives, each with
// what the system knows of it as its tooltip, and refreshes every PORT_REFRESH_MS (only when the
// device stamp changed, where there is one). A port the list does not show can be typed in; it
// stays the selection until an adapter is plugged in. While a flow runs the selector holds its
// port. GUI thread.
class PortBar : public QGroupBox {
    Q_OBJECT
public:
    static const QString NO_PORT_MSG;

    // Without a lister the bar lists the platform's ports and watches its device stamp.
    explicit PortBar(PortLister lister = {}, QWidget *parent = nullptr);
    ~PortBar() override;

    // Lists the ports and starts the timer. The platform's enumeration waits until `window` has
    // been painted and runs on a thread of its own; a lister of the caller's lists at once.
    void start(QWidget *window);
    // Re-reads the port list into the selector (construction and the "重新整理" button).
    void refresh_ports();
    // Timer tick: refresh_ports, skipped while the device stamp is unchanged.
    void on_port_timer();
    void set_device_stamp(DeviceStamp stamp);

    // The port a flow started now would run on; empty when none is selected.
    [[nodiscard]] QString selected_port() const;
    // Why no flow can start on the selected port (none selected, a typed name that names no
    // device); none when one can.
    [[nodiscard]] std::optional<QString> port_problem() const;
    // What the list shows of `port`; none for a typed port or one not shown.
    [[nodiscard]] std::optional<PortInfo> shown(const QString &port) const;
    // Every port the list shows, in its order.
    [[nodiscard]] const QList<PortInfo> &shown_ports() const { return m_shown; }

    // While a flow runs on `held`, the selector keeps it listed and selected and neither it nor
    // "重新整理" can be used; "中斷" can. An empty `held`: idle again.
    void hold(const QString &held);

    [[nodiscard]] QComboBox *selector() const { return m_cmb_port; }
    [[nodiscard]] QPushButton *abort_button() const { return m_btn_abort; }
    [[nodiscard]] QLabel *state_label() const { return m_lbl_state; }
    [[nodiscard]] QTimer *timer() const { return m_port_timer; }

signals:
    // The selected port changed (told once per change).
    void port_changed(const QString &port);
    void abort_requested();

private:
    void list_first_ports();
    void show_ports(const QList<PortInfo> &listed);
    void take_typed_port(); // the selector's text was edited: a listed port, a typed one, or none
    void tell_port();

    PortLister m_list_ports;
    bool m_platform = false;
    DeviceStamp m_stamp;
    QByteArray m_last_stamp;
    QList<PortInfo> m_shown; // what the selector lists, in its order
    QString m_typed_port;    // a port typed in that the list does not show; empty when none
    QString m_told_port;     // the selected port last told
    QString m_held_port;     // the port a running flow was started with
    QPointer<QThread> m_first_lister;
    bool m_ports_listed = false; // refresh_ports has run: the first listing is no longer news

    QComboBox *m_cmb_port = nullptr;
    QPushButton *m_btn_refresh = nullptr;
    QPushButton *m_btn_abort = nullptr;
    QLabel *m_lbl_state = nullptr;
    QTimer *m_port_timer = nullptr;
};

} // namespace tavimor
