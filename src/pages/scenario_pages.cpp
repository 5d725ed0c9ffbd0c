#include "scenario_pages.h"

#include "lanes_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace tavimor {

namespace {

struct Options {
    int channel;
    int code;
    QString dist;
    bool encrypt;
};

Options options_of(const ScenarioPage &page)
{
    const ScenarioOptions &o = page.options();
    return {o.channel(), o.code(), o.distance(), o.encrypt()};
}

} // namespace

PageP2P::PageP2P(PageServices *main, QWidget *parent)
    : ScenarioPage(main, QStringLiteral("一對一（兩台互傳）"), QStringLiteral("p2p"),
                   QStringLiteral("最常用：兩台模組，一台接甲地、一台接乙地，資料互傳（像一條無線延長線）。"), parent)
{
    body->addWidget(build_options());
    finish_build();
}

Plan PageP2P::current_plan() const
{
    const Options o = options_of(*this);
    return plan_p2p(o.channel, o.code, o.dist, o.encrypt);
}

PageP2MP::PageP2MP(PageServices *main, QWidget *parent)
    : ScenarioPage(main, QStringLiteral("一對多（一台主機對多台）"), QStringLiteral("p2mp"),
                   QStringLiteral("主機發話全部接收台都收到；接收台回話只有主機收到。接收台不限台數，逐台寫入同樣設定即可。"),
                   parent)
{
    body->addWidget(build_options());

    station_box = new QGroupBox(QStringLiteral("⚠ 接多台一定要注意：設備「站號」要各不相同"), this);
    station_box->setStyleSheet(QStringLiteral("QGroupBox{border-color:#e0b070;background:#fffaf0;}"));
    auto *lay = new QVBoxLayout(station_box);
    lay->setContentsMargins(GROUP_MARGINS);
    // Three short lines in a smaller type, so that the write buttons below stay in view.
    auto *text = new QLabel(
        QStringLiteral("無線這一端：同一組每台模組的<b>設定完全一樣</b>（配對碼相同才能互通），這是正確的，不用改。"
                       "<br>"
                       "但接收台後面的設備，<b>設備站號必須錯開</b>（例如 1、2、3…）：站號相同的設備會同時回話，"
                       "訊號互撞，誰的回覆都收不完整。"
                       "<br>"
                       "<span style='color:#888'>站號在設備本身設定（電表、擷取卡、繼電器板的指撥開關或設定軟體），"
                       "不在無線模組裡，本工具改不到；只接一台接收台就不用管。</span>"),
        station_box);
    text->setTextFormat(Qt::RichText);
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("font-size:12px;"));
    lay->addWidget(text);
    body->addWidget(station_box);

    finish_build();
    lanes_box = new LanesBox(*this, QStringLiteral("S"), this);
    body->insertWidget(body->indexOf(nodes_box()) + 1, lanes_box);
}

Plan PageP2MP::current_plan() const
{
    const Options o = options_of(*this);
    return plan_p2mp(o.channel, o.code, o.dist, o.encrypt);
}

PageRelay::PageRelay(PageServices *main, QWidget *parent)
    : ScenarioPage(main, QStringLiteral("中繼延伸（距離不夠加中繼）"), QStringLiteral("relay"),
                   QStringLiteral("兩地太遠或中間有阻擋時，在中間加 1 或 2 台中繼台幫忙轉發。中繼台只需接電源，不接設備。"),
                   parent)
{
    ScenarioOptions *opts = build_options(true);
    body->addWidget(opts);
    // The value stays 1, so narrowing the range signals no change.
    opts->limit_code(RELAY_PAIR_MAX, QStringLiteral("同一組的模組配對碼要相同；中繼情境配對碼上限 %1").arg(RELAY_PAIR_MAX));
    finish_build();
}

int PageRelay::current_levels() const
{
    return options().relays();
}

Plan PageRelay::current_plan() const
{
    const Options o = options_of(*this);
    return plan_relay(o.channel, o.code, o.dist, current_levels(), o.encrypt);
}

void PageRelay::on_options_changed()
{
    // The rebuild runs on every change, not only when the relay choice moves, so a changed channel
    // or pairing code goes through it as well.
    ScenarioPage::on_options_changed();
    rebuild_nodes();
}

} // namespace tavimor
