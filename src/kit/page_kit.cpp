#include "page_kit.h"

#include "page_services.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTime>
#include <QVBoxLayout>
#include <QWidget>

namespace tavimor {

QString circled(int n)
{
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

void fold_when_unticked(QGroupBox *box)
{
    QLayout *lay = box->layout();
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
    apply(box->isChecked());
    QObject::connect(box, &QGroupBox::toggled, box, apply);
}

namespace {

// Lives on a scroll area's viewport and scrolls its widget into view on every resize.
class ViewKeeper : public QObject {
public:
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
        return false;
    }

private:
    void show()
    {
        if (m_widget && m_widget->isVisible())
            m_area->ensureWidgetVisible(m_widget, 0, 8);
    }
    QScrollArea *m_area;
    QPointer<QWidget> m_widget;
};

} // namespace

void keep_in_view(QWidget *w)
{
    QScrollArea *area = nullptr;
    for (QWidget *p = w ? w->parentWidget() : nullptr; p && !area; p = p->parentWidget())
        area = qobject_cast<QScrollArea *>(p);
    if (!area)
        return;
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

bool move_focus(const QList<QWidget *> &chain, bool next)
{
    if (chain.isEmpty())
        return false;
    int at = -1;
    for (QWidget *f = QApplication::focusWidget(); f && at < 0; f = f->parentWidget())
        at = chain.indexOf(f);
    const int n = int(chain.size());
    const int to = at < 0 ? (next ? 0 : n - 1) : (at + (next ? 1 : n - 1)) % n;
    chain[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

bool WheelGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Wheel) {
        auto *w = qobject_cast<QWidget *>(watched);
        if (w && !w->hasFocus()) {
            event->ignore();
            return true;
        }
    }
    return false;
}

static WheelGuard &wheel_guard()
{
    static WheelGuard guard; // one shared filter for every guarded widget
    return guard;
}

void guard_wheel(std::initializer_list<QWidget *> widgets)
{
    for (QWidget *w : widgets) {
        w->setFocusPolicy(Qt::StrongFocus);
        w->installEventFilter(&wheel_guard());
    }
}

} // namespace tavimor
