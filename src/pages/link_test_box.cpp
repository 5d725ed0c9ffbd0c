#include "link_test_box.h"

#include "errors.h"
#include "membership.h"
#include "page_kit.h"
#include "page_services.h"
#include "port_ticks.h"
#include "scenario_page.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace tavimor {

namespace {

const QString VERDICT_STYLE = QStringLiteral("font-size:15px;font-weight:bold;color:%1;");
const QString DETAIL_STYLE = QStringLiteral("font-size:12px;color:#555;");

QString verdict_colour(const LinkFacts &f)
{
    if (f.ok())
        return QLatin1String(COLOR_OK);
    return QLatin1String(f.stop == LinkFacts::Stop::aborted ? COLOR_RUN : COLOR_FAIL);
}

} // namespace

LinkTestBox::LinkTestBox(ScenarioPage &page, QWidget *parent)
    : QGroupBox(QStringLiteral("📡 測試這一組"), parent), m_page(page)
{
    setObjectName(QStringLiteral("link_test"));
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(GROUP_MARGINS);
    auto *hint = new QLabel(QStringLiteral("同一組的模組各接一個轉接器（中繼台放在別處接上電源就好），勾選它們按「開始測試」："
                                           "每一對互送 %1 個測試封包，看彼此收不收得到；不改任何設定。")
                                .arg(LINK_FRAMES),
                            this);
    hint->setWordWrap(true);
    hint->setStyleSheet(DETAIL_STYLE);
    lay->addWidget(hint);

    // The ports, then the two buttons, on one line.
    auto *choose = new QHBoxLayout;
    m_ticks = new PortTicks(this);
    choose->addWidget(m_ticks, 1);
    auto *refresh = new QPushButton(QStringLiteral("重新整理清單"), this);
    choose->addWidget(refresh, 0, Qt::AlignTop);
    m_start = new QPushButton(QStringLiteral("▶ 開始測試"), this);
    m_start->setObjectName(QStringLiteral("primary"));
    mark_press(m_start); // held while lanes run, as every single press is
    choose->addWidget(m_start, 0, Qt::AlignTop);
    lay->addLayout(choose);
    m_lines = new QVBoxLayout;
    m_lines->setSpacing(2);
    lay->addLayout(m_lines);

    connect(refresh, &QPushButton::clicked, this, &LinkTestBox::refresh_ports);
    connect(m_start, &QPushButton::clicked, this, [this] { (void)start(); });
}

void LinkTestBox::showEvent(QShowEvent *event)
{
    QGroupBox::showEvent(event);
    if (!m_running)
        refresh_ports();
}

void LinkTestBox::refresh_ports()
{
    if (m_page.main)
        m_ticks->refresh(m_page.main->listed_ports());
}

QStringList LinkTestBox::chosen_ports() const
{
    return m_ticks->ticked();
}

bool LinkTestBox::start()
{
    const QStringList ports = chosen_ports();
    if (ports.size() < 2) {
        m_page.set_banner_colour(QStringLiteral("請勾選至少兩個轉接器：同一組的模組各接一個。"), BannerTone::question);
        return false;
    }
    // The end may come after the page has gone (the window closing). What a running test shows,
    // it shows once the window has started it: a refused press changes nothing.
    QPointer<LinkTestBox> self(this);
    const FlowStart started = m_page.main->run_link_test(
        ports, m_page.kind,
        [self](const LinkTestResult *r, const Failure *f) {
            if (!self)
                return;
            self->m_running = false;
            if (r)
                self->show_result(*r);
            else if (f)
                self->show_failure(*f);
        },
        [self, ports] {
            if (self)
                self->show_running(ports);
        });
    return static_cast<bool>(started);
}

void LinkTestBox::show_running(const QStringList &ports)
{
    m_running = true;
    clear_lines();
    m_tested.clear();
    add_line(QStringLiteral("⏳ 測試中：%1").arg(ports.join(QStringLiteral("、"))), VERDICT_STYLE.arg(QLatin1String(COLOR_RUN)));
    m_page.show_running(m_start, QStringLiteral("⏳ 通訊測試中：讀取每台、互送測試封包…請不要拔線"));
}

void LinkTestBox::show_result(const LinkTestResult &r)
{
    clear_lines();
    m_tested = r.pairs.empty() ? std::vector<LinkEnd>{} : r.ends;
    m_stale = false;
    // What each module is, by its values, as every page names a module.
    for (const LinkEnd &e : r.ends)
        add_line(QStringLiteral("%1：這台是%2").arg(e.port, module_text(e.values)), DETAIL_STYLE);
    for (const QString &p : r.problems)
        add_line(QStringLiteral("❌ ") + p, VERDICT_STYLE.arg(QLatin1String(COLOR_FAIL)));
    for (const QString &n : r.notes)
        add_line(QStringLiteral("🔒 ") + n, DETAIL_STYLE);
    int failed = 0;
    for (const LinkPairRun &p : r.pairs) {
        const LinkFacts f = r.facts(p);
        failed += f.ok() ? 0 : 1;
        add_line(link_verdict(f), VERDICT_STYLE.arg(verdict_colour(f)));
        QStringList detail;
        if (const QString rt = round_trip_text(f); !rt.isEmpty())
            detail << rt;
        detail << link_check_lines(f);
        if (!detail.isEmpty())
            add_line(detail.join(QLatin1Char('\n')), DETAIL_STYLE);
    }
    for (const QString &n : r.left_notes())
        add_line(QStringLiteral("⚠ ") + n, QStringLiteral("color:%1;").arg(QLatin1String(COLOR_RUN)));

    if (r.aborted)
        m_page.set_banner_colour(QStringLiteral("⏹ 通訊測試已中斷，結果不完整"), BannerTone::question);
    else if (!r.group)
        m_page.set_banner_colour(QStringLiteral("❌ %1沒有送任何測試封包。").arg(r.problems.value(0)), BannerTone::fail);
    else if (r.passed())
        m_page.set_banner_colour(r.pairs.size() == 1 ? QStringLiteral("✅ 這一組通訊正常")
                                                     : QStringLiteral("✅ 這一組通訊正常：%1 對都通過").arg(r.pairs.size()),
                                 BannerTone::ok);
    else
        m_page.set_banner_colour(QStringLiteral("❌ %1 對沒有通過，請看「📡 測試這一組」裡的說明").arg(failed), BannerTone::fail);
    bring_into_view();
}

void LinkTestBox::module_changed(const ModuleChange &change)
{
    if (m_running || m_stale)
        return;
    // Modules are told apart by their values: any of those with the changed one's values may be it.
    QStringList ports;
    for (const LinkEnd &e : m_tested)
        if (holds_node(change.before, e.values) && !(change.after && holds_node(*change.after, e.values)))
            ports << e.port;
    if (ports.isEmpty())
        return;
    m_stale = true;
    // First, above the result it speaks of; a write that failed after its command may or may not
    // have taken.
    const QString how = change.after ? QStringLiteral("被改寫了") : QStringLiteral("可能已被改寫");
    QLabel *l = add_line(QStringLiteral("⚠ 測試後，有一台模組%1，它原本的設定和 %2 上的模組一樣：下面的結果不一定還算數，要確認請再按「開始測試」。")
                             .arg(how, ports.join(QStringLiteral("、"))),
                         QStringLiteral("color:%1;").arg(QLatin1String(COLOR_RUN)));
    m_lines->removeWidget(l);
    m_lines->insertWidget(0, l);
    m_shown.move(m_shown.size() - 1, 0);
}

void LinkTestBox::show_failure(const Failure &f)
{
    clear_lines();
    m_tested.clear();
    add_line(QStringLiteral("❌ ") + f.message, VERDICT_STYLE.arg(QLatin1String(COLOR_FAIL)));
    m_page.set_banner_colour(QStringLiteral("❌ 通訊測試沒做成：") + f.message, BannerTone::fail);
    bring_into_view();
}

void LinkTestBox::bring_into_view()
{
    // Once the new lines are laid out: as many as fit, and the start button above them in any case.
    QTimer::singleShot(0, this, [this] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        for (QWidget *up = parentWidget(); up; up = up->parentWidget()) {
            if (auto *area = qobject_cast<QScrollArea *>(up)) {
                if (!m_shown.isEmpty())
                    area->ensureWidgetVisible(m_shown.last(), 0, 8);
                area->ensureWidgetVisible(m_start, 0, 8);
                return;
            }
        }
    });
}

QLabel *LinkTestBox::add_line(const QString &text, const QString &style)
{
    // Port names and module replies are shown as written.
    auto *l = new QLabel(text, this);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setStyleSheet(style);
    m_lines->addWidget(l);
    m_shown << l;
    return l;
}

void LinkTestBox::clear_lines()
{
    for (QLabel *l : std::as_const(m_shown)) {
        l->hide();
        l->deleteLater();
    }
    m_shown.clear();
}

} // namespace tavimor
