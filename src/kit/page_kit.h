#pragma once

#include "errors.h"
#include "module_params.h"
#include "progress.h"
#include "site_file.h"

#include <QLabel>
#include <QList>
#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <initializer_list>
#include <optional>

class QAbstractButton;
class QComboBox;
class QGroupBox;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace tavimor {

class PageServices;

// How a banner reads, and so its colour: done, failed, under way or a question for the user, or
// a neutral hint.
enum class BannerTone { ok, fail, run, question, hint };

// What a page's banner says.
struct BannerMessage {
    QString text;
    BannerTone tone = BannerTone::ok;
    bool big = false; // in large letters, to be read from a step away (continuous writing)
};

// A page's banner: it keeps what it shows as a message and draws it. A page that adds to what its
// banner says starts from message(), never from the label's text.
class Banner : public QLabel {
    Q_OBJECT
public:
    explicit Banner(QWidget *parent = nullptr);
    void show_message(BannerMessage message);
    [[nodiscard]] const BannerMessage &message() const { return m_message; }

private:
    BannerMessage m_message;
};

// Base of every wizard page: keeps the window's services and, when the page has one, its banner
// label, which the main window takes out of the page and shows in the banner band.
// A module that a flow changed: what it held before, and what it holds now when the flow proved it
// (absent when the flow failed after sending a change, so that it may hold anything).
struct ModuleChange {
    ModuleParams before;
    std::optional<ModuleParams> after;
};

class WizardPage : public QWidget {
    Q_OBJECT
public:
    explicit WizardPage(PageServices *main, QWidget *parent = nullptr) : QWidget(parent), main(main) {}
    // The main window takes the banner into its banner band; until then the page owns it.
    ~WizardPage() override
    {
        if (banner && !banner->parent())
            delete banner.data();
    }
    // Another port was selected: whatever the page shows of the module on the old one no longer
    // holds for the module in front of it.
    virtual void port_changed(const QString &port) { Q_UNUSED(port); }
    // A flow changed a module, run from this page (`here`) or another: whatever this page counts
    // as written to such a module, or as tested with it, may no longer hold.
    virtual void module_changed(const ModuleChange &change, bool here)
    {
        Q_UNUSED(change);
        Q_UNUSED(here);
    }
    // A site file was opened for this page (the main window calls it on the page of the group's
    // scenario): the page takes the group's options.
    virtual void site_opened(const OpenedSite &site) { Q_UNUSED(site); }
    // A site file was saved (by this page or another): a page showing a group of the same file
    // takes the file as saved, its own options left as they are.
    virtual void site_saved(const OpenedSite &site) { Q_UNUSED(site); }
    // While continuous writing runs on several adapters no single flow can start: the window
    // holds the page's presses (mark_press()) with `why` as their tooltip, and lets them go with
    // an empty `why`, their own tooltips back. A page that makes presses later holds them too
    // with hold_presses(presses_held()).
    void hold_presses(const QString &why);
    [[nodiscard]] const QString &presses_held() const { return m_held; }
    // A flow the page started from `pressed` is under way: the button stays in view and the
    // banner says `text` in the running colour.
    void show_running(QWidget *pressed, const QString &text);
    PageServices *main;
    QPointer<Banner> banner;

private:
    QString m_held;
};

// Text from outside this program (a site file's name or note, a name someone typed, a record of
// the journal, a module's reply, a server's words, a port's description), put into a label or
// document that has markup of its own: every character shows as itself, a line break as one.
// Labels that show such text alone are plain text (Qt::PlainText) instead.
[[nodiscard]] QString markup_escaped(const QString &outside);
// A tooltip that shows `text` as it is, whatever it holds (Qt takes a tooltip that looks like
// markup for markup).
[[nodiscard]] QString plain_tooltip(const QString &text);
// A button that starts a flow of its own (a write, a read): one the window holds while lanes run.
void mark_press(QAbstractButton *button);

inline const QString CIRCLED = QStringLiteral("①②③④⑤⑥⑦⑧⑨");
// Circled digit of node n (1..9); the plain number beyond.
[[nodiscard]] QString circled(int n);
inline constexpr const char *COLOR_OK = "#0a8f08";
inline constexpr const char *COLOR_FAIL = "#c01818";
inline constexpr const char *COLOR_RUN = "#b06000";
inline constexpr const char *COLOR_IDLE = "#888";

// Margins of a group box's layout: close around its contents, so that every page's main action
// fits the window at its default size.
inline const QMargins GROUP_MARGINS(9, 3, 9, 4);

// Header row with "← 回首頁" and the title; returns the page's vertical layout.
// spacing < 0 leaves the style's default spacing.
QVBoxLayout *page_root(QWidget *page, PageServices *main, const QString &title, int spacing = 8);
[[nodiscard]] Banner *make_banner();
// A banner that says `text`, green, or red when not `good`.
void set_banner(QLabel *label, const QString &text, bool good = true);
// A banner for an operation under way: orange, like every other running state.
void set_running_banner(QLabel *label, const QString &text);
// What a running operation's banner says in each phase of its flow.
using PhaseText = std::function<QString(FlowPhase)>;
// The sink for a flow's phases (FlowArgs::on_phase) that shows `text` of each phase in `label`,
// as a running banner, for as long as the label lives.
[[nodiscard]] PhaseSink banner_phases(QLabel *label, PhaseText text);
// A question's banner: the question on its first line and what to press (`answer`) on the
// second, so that both are in view of a banner two lines high, then `more` and what the question
// says of the module. A failure without the question's parts is said whole, then `answer` and `more`.
[[nodiscard]] QString question_text(const Failure &failure, const QString &answer, const QString &more = {});

// A checkable group box that shows only its title and tick while unticked: no empty frame, no
// margins. Call once its layout is set.
void fold_when_unticked(QGroupBox *box);

// Keeps `w` in view inside the scroll area that holds it: now, and again whenever that area's
// viewport changes size (a banner below it grew or shrank). Replaces the area's earlier choice.
void keep_in_view(QWidget *w);

// Shows the scroll area's page from its top: no widget is kept in view any more.
void open_at_top(QScrollArea *area);

// What Tab visits, in order: the page's header (its way back, "← 回首頁", then what the page marked
// as sitting in its header row) first, then `frame` (the window's port bar), then the page's own
// inputs and buttons in their order, then `after`. Only what can take the focus now: visible,
// enabled, reached by Tab.
[[nodiscard]] QList<QWidget *> tab_chain(QWidget *page, const QList<QWidget *> &frame,
                                         const QList<QWidget *> &after = {});
// Moves the focus to the next (or previous) widget of `chain` from the one that has it, round
// from the end to the start. A widget of `page` that has the focus without being in the chain (a
// box that kept it when its button went away) goes on to the chain's widget that follows it on
// the page; elsewhere, the first (or last) one. False for an empty chain.
bool move_focus(const QList<QWidget *> &chain, bool next, QWidget *page = nullptr);
// The page's way back, or none (the home page has none).
[[nodiscard]] QWidget *back_button(QWidget *page);
// Tab visits `w` with the page's header, before the port bar.
void mark_header_place(QWidget *w);
// Where the keyboard starts on a page: its way back, or else its first card, or else the first
// place Tab reaches.
[[nodiscard]] QWidget *focus_start(QWidget *page);

// `combo` is at least as wide as its widest item needs in its box and its list, measured with the
// font it is shown in (the box's own size hint leaves some a few pixels short: "9600 …s（預設）").
void fit_items(QComboBox *combo);

// Enter on `button` while it has the focus presses it, as Space does (a push button outside a
// dialog answers Space only).
void press_on_enter(QWidget *button);

// Input widgets ignore the mouse wheel until they have focus, so the page scrolls instead.
class WheelGuard : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override;
};
void guard_wheel(std::initializer_list<QWidget *> widgets);

} // namespace tavimor
