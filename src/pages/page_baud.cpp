#include "page_baud.h"

#include "page_services.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavimor {

namespace {

const QString TIP = QStringLiteral(
    "<b>本工具連模組不用選速度</b>，程式會自己找到它。這裡設定的是模組接<b>你的設備</b>"
    "（PLC、電表、資料擷取卡等）那一側的傳輸速度（鮑率）：<b>兩邊要一樣才通得了</b>。預設是 9600。<br>"
    "只改速度，頻道、配對碼、距離等其他設定都不動；格式固定為 8N1。<br>"
    "<span style=\"color:#888\">無線那一側不受影響：A 台設 9600、B 台設 115200 照樣能互傳，"
    "各自配合自己接的設備即可。</span>");

constexpr int DEFAULT_BAUD = 9600;

} // namespace

PageBaud::PageBaud(PageServices *main, QWidget *parent) : WizardPage(main, parent)
{
    auto *root = page_root(this, main, QStringLiteral("鮑率設定"));

    auto *tip = new QLabel(TIP, this);
    tip->setTextFormat(Qt::RichText);
    tip->setWordWrap(true);
    tip->setStyleSheet(QStringLiteral("color:#666;"));
    root->addWidget(tip);

    auto *box_now = new QGroupBox(QStringLiteral("先看這台目前的速度"), this);
    auto *now_row = new QHBoxLayout(box_now);
    now_row->setContentsMargins(GROUP_MARGINS);
    btn_read = new QPushButton(QStringLiteral("讀出目前鮑率"), box_now);
    btn_read->setObjectName(QStringLiteral("write"));
    lbl_now = new QLabel(QStringLiteral("－"), box_now);
    lbl_now->setTextFormat(Qt::PlainText);
    lbl_now->setStyleSheet(QStringLiteral("font-size:16px;font-weight:bold;"));
    // When and where the value was read: it holds for the module on that port only.
    lbl_now_stamp = new QLabel(box_now);
    lbl_now_stamp->setTextFormat(Qt::PlainText);
    lbl_now_stamp->setStyleSheet(QStringLiteral("color:#888;"));
    auto *now_col = new QVBoxLayout;
    now_col->setSpacing(0);
    now_col->addWidget(lbl_now);
    now_col->addWidget(lbl_now_stamp);
    now_row->addWidget(btn_read, 0, Qt::AlignTop);
    now_row->addLayout(now_col, 1);
    root->addWidget(box_now);

    auto *box_set = new QGroupBox(QStringLiteral("改速度"), this);
    auto *grid = new QGridLayout(box_set);
    grid->setContentsMargins(GROUP_MARGINS);
    cmb_baud = new QComboBox(box_set);
    for (int bps : BAUD_LIST) {
        const QString suffix = bps == DEFAULT_BAUD ? QStringLiteral("（預設）") : QString();
        cmb_baud->addItem(QStringLiteral("%1 bps%2").arg(QString::number(bps), suffix), bps);
    }
    cmb_baud->setCurrentIndex(cmb_baud->findData(DEFAULT_BAUD));
    guard_wheel({cmb_baud});
    fit_items(cmb_baud);
    btn_set = new QPushButton(QStringLiteral("寫入鮑率"), box_set);
    btn_set->setObjectName(QStringLiteral("write"));
    auto *note = new QLabel(
        QStringLiteral("寫入後程式會自動用新速度重新連線確認；之後任何頁面都還是能自動找到這台。"), box_set);
    note->setStyleSheet(QStringLiteral("color:#888;font-size:12px;"));
    note->setWordWrap(true);
    grid->addWidget(new QLabel(QStringLiteral("新鮑率"), box_set), 0, 0);
    grid->addWidget(cmb_baud, 0, 1);
    grid->addWidget(btn_set, 0, 2);
    grid->setColumnStretch(3, 1);
    grid->addWidget(note, 1, 0, 1, 4);
    root->addWidget(box_set);

    root->addStretch(1);
    banner = make_banner();

    mark_press(btn_read);
    mark_press(btn_set);
    connect(btn_read, &QPushButton::clicked, this, &PageBaud::on_read);
    connect(btn_set, &QPushButton::clicked, this, &PageBaud::on_set);
}

void PageBaud::show_now(const ModuleParams &readout, const QString &port, ModuleView::Source source)
{
    m_shown.show(readout, port, source);
    if (readout.buad && baud_of_code(*readout.buad))
        cmb_baud->setCurrentIndex(*readout.buad);
    render();
}

void PageBaud::render()
{
    const std::optional<ModuleView> &v = m_shown.view();
    if (!v) {
        lbl_now->setText(QStringLiteral("－"));
        lbl_now_stamp->clear();
        return;
    }
    const ModuleParams &p = v->values;
    QString format;
    if (p.uamf == 2)
        format = QStringLiteral("8N1");
    else if (p.uamf)
        format = QStringLiteral("格式碼 %1").arg(*p.uamf);
    else
        format = QStringLiteral("格式不明");
    const std::optional<int> bps = p.buad ? baud_of_code(*p.buad) : std::nullopt;
    lbl_now->setText(bps ? QStringLiteral("目前：%1 bps / %2").arg(QString::number(*bps), format)
                         : QStringLiteral("目前：讀不到"));
    const QString mark = view_mark(*v);
    lbl_now_stamp->setText(mark.isEmpty() ? view_stamp(*v) : mark + QStringLiteral("　") + view_stamp(*v));
    lbl_now_stamp->setStyleSheet(QStringLiteral("color:%1;").arg(QLatin1String(mark.isEmpty() ? "#888" : COLOR_RUN)));
}

void PageBaud::on_read()
{
    if (!main->require_port(banner))
        return;
    const QString port = main->selected_port();
    QPointer<PageBaud> self(this);
    main->run_flow(
        flow_for(FlowKind::read), FlowArgs{},
        [self, port](const FlowResult &r) {
            if (!self)
                return;
            self->show_now(r.readout.value_or(ModuleParams{}), port);
            set_banner(self->banner, QStringLiteral("✅ 讀取完成"));
        },
        [self](const Failure &failure) {
            if (self)
                self->fail(failure);
        },
        [this] { show_running(btn_read, QStringLiteral("讀取中…")); });
}

void PageBaud::on_set()
{
    if (!main->require_port(banner))
        return;
    const int b = cmb_baud->currentData().toInt();
    // Read first: a module already at that rate is not written at all.
    const PhaseText text = [b](FlowPhase p) {
        return changes_module(p) ? QStringLiteral("⏳ 寫入 %1 bps …請不要拔線").arg(b)
                                 : QStringLiteral("⏳ 讀取中…（先看這台目前的鮑率，還沒寫入）");
    };

    FlowArgs args;
    args.baud = b;
    args.on_phase = banner_phases(banner, text);
    const QString port = main->selected_port();
    QPointer<PageBaud> self(this);
    main->run_flow(
        flow_for(FlowKind::baud), args,
        [self, b, port](const FlowResult &r) {
            if (!self)
                return;
            // What the module read back after the write; a module that already ran at that rate was
            // only read.
            if (r.readback) {
                self->show_now(*r.readback, port, ModuleView::Source::readback);
            } else {
                // Already at that rate and format: what the flow's read found.
                ModuleParams now = r.readout.value_or(ModuleParams{});
                now.buad = baud_code(b);
                now.uamf = 2;
                self->show_now(now, port);
            }
            if (r.unchanged.value_or(false))
                set_banner(self->banner, QStringLiteral("ℹ 這台本來就是 %1 bps，沒有變動。").arg(b));
            else
                set_banner(self->banner,
                           QStringLiteral("✅ 已改成 %1 bps（已用新速度重新連線確認）。記得你的設備也要設成 %1。").arg(b));
        },
        [self](const Failure &failure) {
            if (self)
                self->fail(failure);
        },
        [this, text] { show_running(btn_set, text(FlowPhase::connecting)); });
}

void PageBaud::port_changed(const QString &port)
{
    if (m_shown.view() && m_shown.view()->port == port)
        return; // the module shown is still the one in front
    if (m_shown.port_changed(port)) {
        render();
        cmb_baud->setCurrentIndex(cmb_baud->findData(DEFAULT_BAUD));
    }
    banner->show_message({}); // it told of the module on the port before
}

void PageBaud::fail(const Failure &failure)
{
    m_shown.failed(failure);
    render();
    set_banner(banner, QStringLiteral("❌ %1").arg(failure.message), false);
}

} // namespace tavimor
