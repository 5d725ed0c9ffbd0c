#pragma once

#include "abort_event.h"
#include "flow_thread.h"
#include "page_services.h"
#include "port_list.h"

#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <functional>
#include <memory>
#include <utility>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTimer;

namespace tavimor {

class BannerBand;
class JournalAlarm;

class Journal;
class JournalWriter;
class WizardPage;
struct JournalRecord;

// The port enumeration the window refreshes from; the wizard uses list_port_infos.
using PortLister = std::function<QList<PortInfo>()>;
// Ports known by name alone (the demo, tests).
using PortNameLister = std::function<QStringList()>;
// A cheap summary of the platform's device nodes. Enumerating serial ports is slow on some
// platforms (tens of milliseconds on Linux), so the timer enumerates only when this changed.
using DeviceStamp = std::function<QByteArray()>;
// The device stamp of this platform, or none where there is no cheap one (Windows).
[[nodiscard]] DeviceStamp platform_device_stamp();

inline constexpr int PORT_REFRESH_MS = 2500;
// The window's usual first size, and the room the system's title bar and borders take around it.
inline constexpr QSize WINDOW_SIZE(920, 700);
inline constexpr int WINDOW_FRAME_ALLOWANCE = 40;
// The window's first size on a screen whose free area (task bar excluded) is `available`: the
// usual size where it fits with its frame, smaller where it does not. An empty `available`
// (no screen known) leaves the usual size.
[[nodiscard]] QSize initial_window_size(const QSize &available);
// How long closing the window waits for a running flow before leaving it to end on its own.
inline constexpr int CLOSE_WAIT_MS = 6000;
inline constexpr int LOG_MAX_ENTRIES = 1000;
// The message log's height when opened; folded it shows one line.
inline constexpr int LOG_OPEN_HEIGHT = 96;

// The one window: connection bar, page stack, banner band, message log and footer. Runs one flow
// at a time on a FlowThread. Everything here lives on the GUI thread.
class MainWindow : public QMainWindow, public PageServices {
    Q_OBJECT
public:
    // Without a lister the window lists the platform's ports and watches its device stamp.
    explicit MainWindow(PortLister lister = {}, QWidget *parent = nullptr);
    explicit MainWindow(PortNameLister names, QWidget *parent = nullptr);
    ~MainWindow() override;

    static const QString NO_PORT_MSG;

    // PageServices
    void go_to(const QString &key) override;
    void go_home() override;
    bool require_port(QLabel *banner = nullptr) override;
    [[nodiscard]] QString selected_port() const override;
    void run_flow(const Flow &flow, const FlowArgs &args, OnOk on_ok = {}, OnFail on_fail = {}) override;
    void request_abort() override { on_abort(); }
    [[nodiscard]] Journal *journal() const override;
    [[nodiscard]] JournalWriter *journal_writer() const override { return m_journal.get(); }

    // Every flow that ends from now on is kept by `journal`; none keeps no record. Its notices
    // go to the log.
    void set_journal(std::shared_ptr<JournalWriter> journal);
    // A journal already open, written where it stands (the demo's memory journal).
    void set_journal(std::shared_ptr<Journal> journal);
    // The journal file at `path`, opened and written on a thread of its own.
    void open_journal(const QString &path);

    // Re-reads the port list into the selector (construction and the "重新整理" button).
    void refresh_ports();
    // Timer tick: refresh_ports, skipped while the device stamp is unchanged.
    void on_port_timer();
    void set_device_stamp(DeviceStamp stamp);
    // Levels: "info", "ok", "warn", "err"; any other name is drawn like "info".
    void log(const QString &msg, const QString &level = QStringLiteral("info"));
    void on_abort();

    // A widget of the demo's in the footer row, which every page leaves room for.
    void add_to_footer(QWidget *w);

    // For tests, the demo and the page-rendering tool.
    [[nodiscard]] QStringList page_keys() const { return m_page_order; }
    // The page's scroll area and banner; the page is built first if it has not been opened yet.
    [[nodiscard]] QScrollArea *page_area(const QString &key);
    [[nodiscard]] QString current_page() const;
    [[nodiscard]] QStackedWidget *page_stack() const { return m_stack; }
    [[nodiscard]] QStackedWidget *banner_band() const { return m_banner_stack; }
    [[nodiscard]] QLabel *banner_of(const QString &key);
    [[nodiscard]] QComboBox *port_selector() const { return m_cmb_port; }
    [[nodiscard]] QPushButton *abort_button() const { return m_btn_abort; }
    [[nodiscard]] QLabel *state_label() const { return m_lbl_state; }
    [[nodiscard]] QPlainTextEdit *message_log() const { return m_msg_log; }
    // Opens the log to its last few lines, or folds it to its newest line (as at start).
    [[nodiscard]] QPushButton *log_toggle() const { return m_btn_log; }
    [[nodiscard]] QTimer *port_timer() const { return m_port_timer; }
    [[nodiscard]] JournalAlarm *journal_alarm() const { return m_journal_alarm; }
    [[nodiscard]] FlowThread *runner() const { return m_thread; }
    [[nodiscard]] AbortEvent &abort_event() const { return *m_abort_ev; }
    [[nodiscard]] bool busy() const { return m_busy; }

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void showEvent(QShowEvent *event) override;

private:
    void build_conn_bar(QLayout *into);
    void build_log(QLayout *into);
    void show_log_open(bool open);
    void build_footer(QLayout *into);
    void build_page(const QString &key); // once, when the page is first opened or asked for
    void focus_page_start(); // the current page's way back, or the home page's first card
    // The height the current page leaves free under its content when the banner band takes none.
    [[nodiscard]] int banner_room() const;
    void list_first_ports();
    void show_ports(const QList<PortInfo> &listed);
    void take_typed_port(); // the selector's text was edited: a listed port, a typed one, or none
    void tell_pages_port(); // the pages hear of every change of the selected port, once
    [[nodiscard]] QList<std::pair<QString, WizardPage *>> built_pages() const; // with their keys
    void set_busy(bool busy);
    void release_runner(); // waits up to CLOSE_WAIT_MS, then detaches a runner that still runs
    // `tell`: other pages learn of the module the flow changed (a continuous run tells them module
    // by module instead).
    void flow_end(const FlowResult *result, const Failure *failure, const OnOk &on_ok, const OnFail &on_fail,
                  bool tell = true);
    void tell_other_pages(const FlowResult *result, const Failure *failure);
    void keep_record(JournalRecord record);

    PortLister m_list_ports;
    DeviceStamp m_stamp;
    QByteArray m_last_stamp;
    std::shared_ptr<AbortEvent> m_abort_ev;
    QPointer<FlowThread> m_thread;
    bool m_busy = false;
    QString m_held_port; // the port a running flow was started with
    QString m_flow_page; // the page a running flow was started from
    std::shared_ptr<JournalWriter> m_journal;
    QList<PortInfo> m_shown; // what the selector lists, in its order
    QString m_typed_port;    // a port typed in that the list does not show; empty when none
    QString m_told_port;     // the selected port the pages last heard of
    QPointer<QThread> m_first_lister;
    bool m_ports_listed = false; // refresh_ports has run: the first listing is no longer news

    QComboBox *m_cmb_port = nullptr;
    QPushButton *m_btn_abort = nullptr;
    QPushButton *m_btn_refresh = nullptr;
    QLabel *m_lbl_state = nullptr;
    QStackedWidget *m_stack = nullptr;
    QStringList m_page_order;
    QMap<QString, QScrollArea *> m_pages; // every page's area, null until its page is built
    BannerBand *m_band = nullptr;          // the band in the window's layout
    QStackedWidget *m_banner_stack = nullptr; // inside it: a blank label first, then every page banner
    QMap<QString, QLabel *> m_banner_of;
    QPlainTextEdit *m_msg_log = nullptr;
    QPushButton *m_btn_log = nullptr;
    QTimer *m_port_timer = nullptr;
    QHBoxLayout *m_footer_row = nullptr;
    bool m_focus_placed = false; // the keyboard's first place is set when the window first shows
    JournalAlarm *m_journal_alarm = nullptr; // records the journal would not take
};

} // namespace tavimor
