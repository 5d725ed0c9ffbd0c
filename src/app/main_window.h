#pragma once

#include "flow_runner.h"
#include "message_log.h"
#include "page_services.h"
#include "port_bar.h"

#include <QMainWindow>
#include <QMap>
#include <QSize>
#include <QStringList>
#include <memory>
#include <optional>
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

// The window's usual first size, and the room the system's title bar and borders take around it.
inline constexpr QSize WINDOW_SIZE(920, 700);
inline constexpr int WINDOW_FRAME_ALLOWANCE = 40;
// The window's first size on a screen whose free area (task bar excluded) is `available`: the
// usual size where it fits with its frame, smaller where it does not. An empty `available`
// (no screen known) leaves the usual size.
[[nodiscard]] QSize initial_window_size(const QSize &available);

// The one window. It lays out its rooms (the port bar, the journal's alarm, the page stack, the
// banner band, the message log, the footer), builds each page when it is first opened and moves
// between them; the flow runner runs what the pages ask for. Everything here lives on the GUI
// thread.
class MainWindow : public QMainWindow, public PageServices {
    Q_OBJECT
public:
    // Without a lister the window lists the platform's ports and watches its device stamp. Its flows
    // reach their ports through `access`: the platform's ports on real time unless told (the demo
    // and the tests give their simulator).
    explicit MainWindow(PortLister lister = {}, LinkAccess access = {}, QWidget *parent = nullptr);
    explicit MainWindow(PortNameLister names, LinkAccess access = {}, QWidget *parent = nullptr);
    ~MainWindow() override;

    static const QString &NO_PORT_MSG;

    // PageServices
    void go_to(const QString &key) override;
    void go_home() override;
    bool require_port(QLabel *banner = nullptr) override;
    [[nodiscard]] QString selected_port() const override;
    FlowStart run_flow(const Flow &flow, const FlowArgs &args, OnOk on_ok = {}, OnFail on_fail = {},
                       OnStart on_start = {}) override;
    [[nodiscard]] QList<PortInfo> listed_ports() const override;
    FlowStart run_lanes(const Flow &flow, const FlowArgs &args, const QStringList &ports, LaneStep on_step,
                        LaneEnd on_end) override;
    FlowStart run_link_test(const QStringList &ports, const QString &kind, LinkTestEnd on_end,
                            OnStart on_start = {}) override;
    [[nodiscard]] Runner *background() const override { return &m_runner->background(); }
    void request_abort() override { m_runner->abort(); }
    // The installation journal, for reading on this thread (tests, benches: the pages read it on
    // a thread of their own); none when nothing is kept or nothing is there yet.
    [[nodiscard]] Journal *journal() const;
    [[nodiscard]] JournalWriter *journal_writer() const override { return m_runner->journal(); }
    void open_site(const OpenedSite &site) override;
    void site_saved(const OpenedSite &site) override;
    [[nodiscard]] const OpenedSite *opened_site() const override { return m_site ? &*m_site : nullptr; }

    // Every flow that ends from now on is kept by `journal`; none keeps no record. Its notices
    // go to the log.
    void set_journal(std::shared_ptr<JournalWriter> journal);
    // A journal already open, written where it stands (the demo's memory journal).
    void set_journal(std::shared_ptr<Journal> journal);
    // The journal file at `path`, opened and written on a thread of its own.
    void open_journal(const QString &path);

    void log(const QString &msg, LogLevel level = LogLevel::info) override { m_log->add(msg, level); }

    // The rooms, for tests, the demo and the page-rendering tool.
    [[nodiscard]] PortBar *port_bar() const { return m_bar; }
    [[nodiscard]] FlowRunner *runner() const { return m_runner; }
    [[nodiscard]] JournalAlarm *journal_alarm() const { return m_journal_alarm; }

    // The port bar's parts, as the tests name them.
    void refresh_ports() { m_bar->refresh_ports(); }
    void on_port_timer() { m_bar->on_port_timer(); }
    void set_device_stamp(DeviceStamp stamp) { m_bar->set_device_stamp(std::move(stamp)); }
    [[nodiscard]] QComboBox *port_selector() const { return m_bar->selector(); }
    [[nodiscard]] QPushButton *abort_button() const { return m_bar->abort_button(); }
    [[nodiscard]] QLabel *state_label() const { return m_bar->state_label(); }
    [[nodiscard]] QTimer *port_timer() const { return m_bar->timer(); }
    [[nodiscard]] QPlainTextEdit *message_log() const { return m_log->text(); }
    // Opens the log to its last few lines, or folds it to its newest line (as at start).
    [[nodiscard]] QPushButton *log_toggle() const { return m_log->toggle(); }
    [[nodiscard]] AbortEvent &abort_event() const { return m_runner->abort_event(); }
    [[nodiscard]] bool busy() const { return m_runner->busy(); }

    // A widget of the demo's in the footer row, which every page leaves room for.
    void add_to_footer(QWidget *w);

    [[nodiscard]] QStringList page_keys() const { return m_page_order; }
    // The page's scroll area and banner; the page is built first if it has not been opened yet.
    [[nodiscard]] QScrollArea *page_area(const QString &key);
    [[nodiscard]] QString current_page() const;
    [[nodiscard]] QStackedWidget *page_stack() const { return m_stack; }
    [[nodiscard]] QStackedWidget *banner_band() const;
    [[nodiscard]] QLabel *banner_of(const QString &key);

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void showEvent(QShowEvent *event) override;

private:
    void build_footer(QLayout *into);
    void build_page(const QString &key); // once, when the page is first opened or asked for
    void focus_page_start(); // the current page's way back, or the home page's first card
    // The height the current page leaves free under its content when the banner band takes none.
    [[nodiscard]] int banner_room() const;
    [[nodiscard]] QList<std::pair<QString, WizardPage *>> built_pages() const; // with their keys
    void tell_pages_port(const QString &port);
    void tell_pages_change(const ModuleChange &change, const QString &from);
    void show_held(const QString &port); // a flow runs on `port`; empty: none
    // Each port with the adapter the selector shows for it now (it may be gone by a run's end).
    [[nodiscard]] QList<std::pair<QString, AdapterInfo>> adapters_of(const QStringList &ports) const;

    PortBar *m_bar = nullptr;
    FlowRunner *m_runner = nullptr;
    std::optional<OpenedSite> m_site; // the site file opened or saved last, as it is on disk
    QStackedWidget *m_stack = nullptr;
    QStringList m_page_order;
    QMap<QString, QScrollArea *> m_pages; // every page's area, null until its page is built
    BannerBand *m_band = nullptr;
    QMap<QString, QLabel *> m_banner_of; // the page's banner, or the band's blank label
    MessageLog *m_log = nullptr;
    QHBoxLayout *m_footer_row = nullptr;
    QWidget *m_footer = nullptr;
    int m_footer_added = 0; // the demo's widgets in the footer row
    bool m_focus_placed = false; // the keyboard's first place is set when the window first shows
    JournalAlarm *m_journal_alarm = nullptr; // records the journal would not take
};

} // namespace tavimor
