#include "page_kit.h"

#include "page_services.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTime>
#include <QVBoxLayout>
#include <QWidget>

namespace tavimor {

QString circled(int n)
{
    // Each circled digit is one UTF-16 unit, so 3 takes index 2, "③"; 0 and 12 come out as plain
    // numbers.
    if (n >= 1 && n <= CIRCLED.size())
        return CIRCLED.mid(n - 1, 1);
    return QString::number(n);
}

QString markup_escaped(const QString &outside)
{
    QString text = outside.toHtmlEscaped();
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return text;
}

QString plain_tooltip(const QString &text)
{
    if (text.isEmpty())
        return {};
    return QStringLiteral("<p style='white-space:pre'>") + markup_escaped(text) + QStringLiteral("</p>");
}

namespace {

// What marks a press, and the tooltip it had of its own while it is held.
const char *const PRESS = "tavimor_press";
const char *const OWN_TIP = "tavimor_press_tip";

} // namespace

void mark_press(QAbstractButton *button)
{
    button->setProperty(PRESS, true);
}

void WizardPage::hold_presses(const QString &why)
{
    m_held = why;
    for (QAbstractButton *b : findChildren<QAbstractButton *>()) {
        if (!b->property(PRESS).toBool())
            continue;
        const bool held = b->property(OWN_TIP).isValid();
        if (!why.isEmpty()) {
            if (!held)
                b->setProperty(OWN_TIP, b->toolTip());
            b->setToolTip(why);
            b->setEnabled(false);
        } else if (held) {
            b->setToolTip(b->property(OWN_TIP).toString());
            b->setProperty(OWN_TIP, QVariant());
            b->setEnabled(true);
        }
    }
}

void WizardPage::show_running(QWidget *pressed, const QString &text)
{
    keep_in_view(pressed);
    set_running_banner(banner, text);
}

QVBoxLayout *page_root(QWidget *page, PageServices *main, const QString &title, int spacing)
{
    auto *root = new QVBoxLayout(page);
    root->setContentsMargins(14, 2, 14, 6);
    if (spacing >= 0)
        root->setSpacing(spacing);
    auto *head = new QHBoxLayout;
    head->setSpacing(8); // not the page's own, which may be tighter
    auto *back = new QPushButton(QStringLiteral("← 回首頁"), page);
    back->setObjectName(QStringLiteral("back"));
    back->setProperty("compact", true);
    QObject::connect(back, &QPushButton::clicked, page, [main] {
        if (main)
            main->go_home();
    });
    auto *lbl = new QLabel(title, page);
    lbl->setObjectName(QStringLiteral("pagetitle"));
    head->addWidget(back);
    head->addWidget(lbl);
    head->addStretch(1);
    root->addLayout(head);
    return root;
}

namespace {

const char *tone_colour(BannerTone tone)
{
    switch (tone) {
    case BannerTone::ok: return COLOR_OK;
    case BannerTone::fail: return COLOR_FAIL;
    case BannerTone::run:
    case BannerTone::question: return COLOR_RUN;
    case BannerTone::hint: break;
    }
    return "#555";
}

// A plain label stands in for a banner where a caller has no page (a test's own label).
void show_on(QLabel *label, BannerMessage message)
{
    if (auto *banner = qobject_cast<Banner *>(label)) {
        banner->show_message(std::move(message));
        return;
    }
    label->setTextFormat(Qt::PlainText);
    label->setText(message.text);
    label->setStyleSheet(QStringLiteral("color:%1;").arg(QLatin1String(tone_colour(message.tone))));
}

} // namespace

Banner::Banner(QWidget *parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("banner"));
    setWordWrap(true);
    // What a banner says often holds outside text (a site's name, a module's reply, a server's
    // words): it is never read as markup.
    setTextFormat(Qt::PlainText);
}

void Banner::show_message(BannerMessage message)
{
    m_message = std::move(message);
    const QString colour = QLatin1String(tone_colour(m_message.tone));
    setText(m_message.text);
    setStyleSheet(m_message.big ? QStringLiteral("color:%1;font-size:20px;font-weight:bold;").arg(colour)
                                : QStringLiteral("color:%1;").arg(colour));
}

Banner *make_banner()
{
    return new Banner;
}

void set_banner(QLabel *label, const QString &text, bool good)
{
    show_on(label, {text, good ? BannerTone::ok : BannerTone::fail});
}

void set_running_banner(QLabel *label, const QString &text)
{
    show_on(label, {text, BannerTone::run});
}

PhaseSink banner_phases(QLabel *label, PhaseText text)
{
    return [label = QPointer<QLabel>(label), text = std::move(text)](FlowPhase p) {
        if (label && text)
            set_running_banner(label, text(p));
    };
}

QString question_text(const Failure &failure, const QString &answer, const QString &more)
{
    QStringList lines;
    if (failure.question) {
        lines << failure.question->ask << answer;
        if (!more.isEmpty())
            lines << more;
        if (!failure.question->detail.isEmpty())
            lines << failure.question->detail;
    } else {
        lines << failure.message << answer;
        if (!more.isEmpty())
            lines << more;
    }
    return lines.join(QLatin1Char('\n'));
}

void fold_when_unticked(QGroupBox *box)
{
    QLayout *lay = box->layout();
    // The margins are remembered once, here, so later changes to them are lost at the next toggle.
    // Set them before the call.
    const QMargins open = lay ? lay->contentsMargins() : QMargins();
    auto apply = [box, lay, open](bool on) {
        box->setProperty("folded", !on);
        if (lay)
            lay->setContentsMargins(on ? open : QMargins());
        // The style sheet keys on the property: only a polished box needs polishing again.
        if (box->testAttribute(Qt::WA_WState_Polished)) {
            box->style()->unpolish(box);
            box->style()->polish(box);
        }
    };
    // toggled fires only on a change, so the starting state is applied by hand.
    apply(box->isChecked());
    QObject::connect(box, &QGroupBox::toggled, box, apply);
}

namespace {

// Lives on a scroll area's viewport and scrolls its widget into view on every resize.
class ViewKeeper : public QObject {
public:
    // As a child of the viewport the keeper dies with it, and the area pointer stays valid for as
    // long as the keeper is used.
    explicit ViewKeeper(QScrollArea *area) : QObject(area->viewport()), m_area(area)
    {
        setObjectName(QStringLiteral("view_keeper"));
        area->viewport()->installEventFilter(this);
    }
    void keep(QWidget *w)
    {
        m_widget = w;
        show();
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        // After the area has taken the new size into its scroll range.
        if (event->type() == QEvent::Resize)
            QMetaObject::invokeMethod(this, &ViewKeeper::show, Qt::QueuedConnection);
        // The resize is only observed; the viewport must still receive it.
        return false;
    }

private:
    void show()
    {
        if (!m_widget || !m_widget->isVisible() || !m_area->widget() || !m_area->widget()->isAncestorOf(m_widget))
            return;
        // The whole widget, not only the spot a table or a text box names as its cursor, which is
        // all that ensureWidgetVisible() would bring into view of them.
        const QRect r(m_widget->mapTo(m_area->widget(), QPoint(0, 0)), m_widget->size());
        m_area->ensureVisible(r.center().x(), r.center().y(), r.width() / 2, r.height() / 2 + 8);
    }
    QScrollArea *m_area;
    QPointer<QWidget> m_widget;
};

} // namespace

void keep_in_view(QWidget *w)
{
    QScrollArea *area = nullptr;
    // Climbs the parents and stops at the innermost scroll area; a null widget or one outside any
    // area leaves nothing to do.
    for (QWidget *p = w ? w->parentWidget() : nullptr; p && !area; p = p->parentWidget())
        area = qobject_cast<QScrollArea *>(p);
    if (!area)
        return;
    // Reusing the viewport's one keeper stops two of them from pulling the view to different
    // widgets. ViewKeeper has no meta-object of its own, so the object name is what identifies it.
    auto *keeper = area->viewport()->findChild<ViewKeeper *>(QStringLiteral("view_keeper"), Qt::FindDirectChildrenOnly);
    if (!keeper)
        keeper = new ViewKeeper(area);
    keeper->keep(w);
}

void open_at_top(QScrollArea *area)
{
    if (!area)
        return;
    if (auto *keeper = area->viewport()->findChild<ViewKeeper *>(QStringLiteral("view_keeper"), Qt::FindDirectChildrenOnly))
        keeper->keep(nullptr);
    area->verticalScrollBar()->setValue(0);
    area->horizontalScrollBar()->setValue(0);
}

QWidget *back_button(QWidget *page)
{
    return page ? page->findChild<QPushButton *>(QStringLiteral("back")) : nullptr;
}

namespace {
const char *const HEADER_PLACE = "tavimor_header_place";
}

void mark_header_place(QWidget *w)
{
    w->setProperty(HEADER_PLACE, true);
}

namespace {

bool takes_tab(const QWidget *w)
{
    return w && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy();
}

// The page's widgets that Tab reaches, in the order they were made within their boxes. A box's
// own parts (a spin box's or a combo box's line edit, a view's viewport) are the box's.
void collect(QWidget *parent, QList<QWidget *> &out)
{
    for (QObject *child : parent->children()) {
        auto *w = qobject_cast<QWidget *>(child);
        if (!w || w->isWindow() || !w->isVisible())
            continue;
        if (takes_tab(w)) {
            out << w;
            if (qobject_cast<QComboBox *>(w) || qobject_cast<QAbstractSpinBox *>(w)
                || qobject_cast<QAbstractScrollArea *>(w))
                continue;
        }
        collect(w, out);
    }
}

} // namespace

QList<QWidget *> tab_chain(QWidget *page, const QList<QWidget *> &frame, const QList<QWidget *> &after)
{
    QList<QWidget *> chain;
    QWidget *back = back_button(page);
    if (takes_tab(back))
        chain << back;
    QList<QWidget *> own;
    if (page)
        collect(page, own);
    for (QWidget *w : own)
        if (w != back && w->property(HEADER_PLACE).toBool())
            chain << w;
    for (QWidget *w : frame)
        if (takes_tab(w))
            chain << w;
    for (QWidget *w : own)
        if (w != back && !w->property(HEADER_PLACE).toBool())
            chain << w;
    for (QWidget *w : after)
        if (takes_tab(w))
            chain << w;
    return chain;
}

QWidget *focus_start(QWidget *page)
{
    if (QWidget *back = back_button(page))
        return back;
    for (QWidget *w : tab_chain(page, {}))
        if (w->objectName() == QLatin1String("card"))
            return w;
    const QList<QWidget *> chain = tab_chain(page, {});
    return chain.isEmpty() ? nullptr : chain.first();
}

namespace {

// Every widget of `parent` in the order Tab would walk them, hidden ones and those that take no
// Tab included.
void collect_all(QWidget *parent, QList<QWidget *> &out)
{
    for (QObject *child : parent->children()) {
        auto *w = qobject_cast<QWidget *>(child);
        if (!w || w->isWindow())
            continue;
        out << w;
        if (!qobject_cast<QComboBox *>(w) && !qobject_cast<QAbstractSpinBox *>(w) && !qobject_cast<QAbstractScrollArea *>(w))
            collect_all(w, out);
    }
}

// Where in `chain` the focus goes from `from`, a widget of `page` that is not in it: to the chain's
// first widget of the page after it (or, going back, its last one before it); past the page's
// last (first) one, to what follows (precedes) the page's widgets in the chain.
int from_place(const QList<QWidget *> &chain, QWidget *from, QWidget *page, bool next)
{
    QList<QWidget *> order;
    collect_all(page, order);
    int place = -1;
    for (QWidget *f = from; f && f != page && place < 0; f = f->parentWidget())
        place = int(order.indexOf(f));
    const int n = int(chain.size());
    int first_own = -1, last_own = -1, best = -1, best_place = -1;
    for (int i = 0; i < n; ++i) {
        const int p = int(order.indexOf(chain[i]));
        if (p < 0)
            continue;
        first_own = first_own < 0 ? i : first_own;
        last_own = i;
        if (next ? (p > place && (best < 0 || p < best_place)) : (p < place && p > best_place)) {
            best = i;
            best_place = p;
        }
    }
    if (best >= 0)
        return best;
    if (first_own < 0)
        return next ? 0 : n - 1;
    return next ? (last_own + 1) % n : (first_own + n - 1) % n;
}

} // namespace

bool move_focus(const QList<QWidget *> &chain, bool next, QWidget *page)
{
    if (chain.isEmpty())
        return false;
    QWidget *focus = QApplication::focusWidget();
    int at = -1;
    for (QWidget *f = focus; f && at < 0; f = f->parentWidget())
        at = int(chain.indexOf(f));
    const int n = int(chain.size());
    int to = 0;
    if (at >= 0)
        to = (at + (next ? 1 : n - 1)) % n;
    else if (page && focus && page->isAncestorOf(focus))
        to = from_place(chain, focus, page, next);
    else
        to = next ? 0 : n - 1;
    chain[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

bool WheelGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Wheel) {
        auto *w = qobject_cast<QWidget *>(watched);
        if (w && !w->hasFocus()) {
            // Returning true keeps the event from the widget, and marking it ignored lets Qt offer
            // it to the parent, where the scroll area can use it.
            event->ignore();
            return true;
        }
    }
    return false;
}

namespace {

// Keeps a drop-down as wide as its widest item whenever its font changes or it is shown.
class ItemsFit : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::FontChange || event->type() == QEvent::Show || event->type() == QEvent::StyleChange)
            if (auto *c = qobject_cast<QComboBox *>(watched))
                fit(c);
        return false;
    }
    static void fit(QComboBox *c)
    {
        int widest = 0;
        for (int i = 0; i < c->count(); ++i)
            widest = std::max(widest, c->fontMetrics().horizontalAdvance(c->itemText(i)));
        // What the box takes beside its text field: frame, padding and arrow.
        QStyleOptionComboBox opt;
        opt.initFrom(c);
        opt.rect = QRect(0, 0, 1000, c->height());
        const int field = c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c).width();
        c->setMinimumWidth(widest + (1000 - field) + 2);
    }
};

class EnterPress : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        auto *button = qobject_cast<QAbstractButton *>(watched);
        if (!button || !button->isEnabled() || (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            || (key->modifiers() & ~Qt::KeypadModifier))
            return false;
        button->click();
        return true;
    }
};

} // namespace

void fit_items(QComboBox *combo)
{
    combo->installEventFilter(new ItemsFit(combo));
    ItemsFit::fit(combo);
}

void press_on_enter(QWidget *button)
{
    static EnterPress filter; // one for every button that takes Enter
    button->installEventFilter(&filter);
}

static WheelGuard &wheel_guard()
{
    static WheelGuard guard; // one shared filter for every guarded widget
    return guard;
}

void guard_wheel(std::initializer_list<QWidget *> widgets)
{
    for (QWidget *w : widgets) {
        // Focus by Tab or click only: under a wheel focus policy, turning the wheel could itself
        // give the widget focus and so defeat the filter.
        w->setFocusPolicy(Qt::StrongFocus);
        w->installEventFilter(&wheel_guard());
    }
}

} // namespace tavimor
