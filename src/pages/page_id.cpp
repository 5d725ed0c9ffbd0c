#include "page_id.h"

#include "errors.h"
#include "membership.h"
#include "page_services.h"
#include "plans.h"
#include "readout.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <QVBoxLayout>
#include <optional>

namespace tavimor {

namespace {

const QString TIP = QStringLiteral(
    "這頁只改這台的<b>配對碼</b>（位址＋網路 ID），並把加密狀態調成跟目標那一組一樣；"
    "頻道、距離和其他設定一概不動。若這台的「位址過濾」沒開，會一併開啟——要有它，配對碼才分得開不同的組。<br>"
    "常見用途：替現有的一組再加一台接收台，或把一台模組搬到另一組。<br>"
    "<b>配對碼是整組共用的號碼：同一組的每一台都要設成一樣，不是一台一個號碼。"
    "同組裡的多台現場設備，是靠各設備自己的站號分辨，不是靠無線配對碼。</b><br>"
    "⚠ 中繼組的成員有特殊的位址規則；中繼組請回「中繼延伸」頁整組重寫。");

// The trimmed, lower-cased text of an advanced field; nullopt when nothing is left.
std::optional<QString> field_value(const QLineEdit *edit)
{
    // The length limit counts spaces too, so " 0A " fits the address field and comes out as "0a".
    const QString text = edit->text().trimmed().toLower();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

// Reminds the user that both sides must agree on encryption, from the state this module was given.
QString enc_note(bool encrypt)
{
    return encrypt ? QStringLiteral("本台加密＝開；目標組若沒開加密會通不了")
                   : QStringLiteral("本台加密＝關；目標組若有開加密會通不了");
}

} // namespace

PageID::PageID(PageServices *main, QWidget *parent) : WizardPage(main, parent)
{
    auto *root = page_root(this, main, QStringLiteral("快速設 ID（配對碼）"));

    auto *tip = new QLabel(TIP, this);
    tip->setTextFormat(Qt::RichText);
    tip->setWordWrap(true);
    tip->setStyleSheet(QStringLiteral("color:#666;"));
    root->addWidget(tip);

    auto *box_now = new QGroupBox(QStringLiteral("先看這台目前是什麼"), this);
    auto *now_row = new QHBoxLayout(box_now);
    now_row->setContentsMargins(GROUP_MARGINS);
    btn_read = new QPushButton(QStringLiteral("讀出這台目前設定"), box_now);
    btn_read->setObjectName(QStringLiteral("write"));
    lbl_now = new QLabel(QStringLiteral("－"), box_now);
    lbl_now->setTextFormat(Qt::RichText);
    lbl_now->setWordWrap(true);
    now_row->addWidget(btn_read, 0, Qt::AlignTop); // stays put however long the read-out grows
    now_row->addWidget(lbl_now, 1);
    root->addWidget(box_now);

    auto *box_pair = new QGroupBox(QStringLiteral("改配對碼"), this);
    auto *pair_grid = new QGridLayout(box_pair);
    pair_grid->setContentsMargins(GROUP_MARGINS);
    sp_pair = new QSpinBox(box_pair);
    sp_pair->setRange(PAIR_MIN, PAIR_MAX);
    sp_pair->setValue(PAIR_MIN);
    guard_wheel({sp_pair});
    chk_enc = new QCheckBox(QStringLiteral("加密（跟著目標那一組：組有開就勾）"), box_pair);
    chk_enc->setChecked(false);
    btn_pair = new QPushButton(QStringLiteral("寫入配對碼"), box_pair);
    btn_pair->setObjectName(QStringLiteral("write"));
    pair_grid->addWidget(new QLabel(QStringLiteral("新配對碼"), box_pair), 0, 0);
    pair_grid->addWidget(sp_pair, 0, 1);
    pair_grid->addWidget(chk_enc, 0, 2);
    pair_grid->addWidget(btn_pair, 0, 3);
    pair_grid->setColumnStretch(4, 1);
    root->addWidget(box_pair);

    box_adv = new QGroupBox(QStringLiteral("進階：直接指定位址／網路 ID（給懂的人）"), this);
    box_adv->setCheckable(true);
    box_adv->setChecked(false);
    auto *adv_grid = new QGridLayout(box_adv);
    adv_grid->setContentsMargins(GROUP_MARGINS);
    auto *lbl_addr = new QLabel(QStringLiteral("位址（4 位 16 進位）"), box_adv);
    auto *lbl_ntid = new QLabel(QStringLiteral("網路 ID（2 位 16 進位）"), box_adv);
    ed_addr = new QLineEdit(box_adv);
    ed_addr->setMaxLength(4);
    ed_addr->setPlaceholderText(QStringLiteral("例：0102"));
    ed_ntid = new QLineEdit(box_adv);
    ed_ntid->setMaxLength(2);
    ed_ntid->setPlaceholderText(QStringLiteral("例：01"));
    btn_adv = new QPushButton(QStringLiteral("寫入進階值"), box_adv);
    adv_grid->addWidget(lbl_addr, 0, 0);
    adv_grid->addWidget(ed_addr, 0, 1);
    adv_grid->addWidget(lbl_ntid, 1, 0);
    adv_grid->addWidget(ed_ntid, 1, 1);
    adv_grid->addWidget(btn_adv, 0, 2, 2, 1);
    adv_grid->setColumnStretch(3, 1);
    adv_widgets = {ed_addr, ed_ntid, btn_adv};
    adv_labels = {lbl_addr, lbl_ntid};
    toggle_adv(false);
    fold_when_unticked(box_adv);
    root->addWidget(box_adv);

    root->addStretch(1);
    banner = make_banner();

    for (QPushButton *press : {btn_read, btn_pair, btn_adv})
        mark_press(press);
    connect(btn_read, &QPushButton::clicked, this, &PageID::on_read);
    connect(btn_pair, &QPushButton::clicked, this, &PageID::on_set_pair);
    connect(btn_adv, &QPushButton::clicked, this, &PageID::on_set_adv);
    connect(box_adv, &QGroupBox::toggled, this, &PageID::toggle_adv);
    connect(chk_enc, &QCheckBox::clicked, this, [this] { m_enc_from_read = false; });
}

// An unticked group box only disables its children, so they are hidden here explicitly.
void PageID::toggle_adv(bool on)
{
    for (QWidget *w : adv_widgets)
        w->setVisible(on);
    for (QWidget *w : adv_labels)
        w->setVisible(on);
}

void PageID::on_read()
{
    if (!main->require_port(banner))
        return;
    const QString port = main->selected_port();
    QPointer<PageID> self(this);
    main->run_flow(
        flow_for(FlowKind::read), FlowArgs{},
        [self, port](const FlowResult &r) {
            if (self)
                self->read_done(r.readout.value_or(ModuleParams{}), port);
        },
        [self](const Failure &failure) {
            if (self)
                self->fail(failure);
        },
        [this] { show_running(btn_read, QStringLiteral("讀取中…")); });
}

void PageID::show_readback(const FlowResult &result, const QString &port)
{
    if (result.readback)
        m_shown.show(*result.readback, port, ModuleView::Source::readback);
    else
        m_shown.written_unread();
    show_now();
}

void PageID::read_done(const ModuleParams &readout, const QString &port)
{
    m_shown.show(readout, port);
    show_now();
    if (readout.uspw) {
        chk_enc->setChecked(*readout.uspw == 1);
        m_enc_from_read = true;
    }
    set_banner(banner, QStringLiteral("✅ 讀取完成（加密勾選已跟著這台目前狀態）"));
}

void PageID::port_changed(const QString &port)
{
    if (m_shown.view() && m_shown.view()->port == port)
        return; // the module shown is still the one in front
    if (m_shown.port_changed(port)) {
        show_now();
        if (m_enc_from_read)
            chk_enc->setChecked(false);
        m_enc_from_read = false;
    }
    banner->show_message({}); // it told of the module on the port before
}

void PageID::on_set_pair()
{
    if (!main->require_port(banner))
        return;
    const int code = sp_pair->value();
    const bool encrypt = chk_enc->isChecked();
    const PhaseText text = [code](FlowPhase p) {
        return changes_module(p) ? QStringLiteral("⏳ 寫入配對碼 %1 …請不要拔線").arg(code)
                                 : QStringLiteral("⏳ 讀取中…（先讀出這台目前的設定，還沒寫入）");
    };
    const QString note = enc_note(encrypt);

    FlowArgs args;
    args.on_phase = banner_phases(banner, text);
    args.addr = pair_addr(code);
    args.ntid = pair_ntid(code);
    args.encrypt = encrypt; // always given, so that a module with encryption on gets it switched off
    if (encrypt)
        args.password = pair_password(code);

    const QString port = main->selected_port();
    QPointer<PageID> self(this);
    main->run_flow(
        flow_for(FlowKind::id), args,
        [self, code, note, port](const FlowResult &r) {
            if (!self)
                return;
            self->show_readback(r, port);
            set_banner(self->banner,
                       QStringLiteral("✅ 配對碼已改為 %1（%2；其他設定未動）").arg(QString::number(code), note));
        },
        [self](const Failure &failure) {
            if (self)
                self->fail(failure);
        },
        [this, text] { show_running(btn_pair, text(FlowPhase::connecting)); });
}

void PageID::on_set_adv()
{
    if (!main->require_port(banner))
        return;
    FlowArgs args;
    args.addr = field_value(ed_addr);
    args.ntid = field_value(ed_ntid);
    if (!args.addr && !args.ntid) {
        set_banner(banner, QStringLiteral("請至少填一項"), false);
        return;
    }
    const PhaseText text = [](FlowPhase p) {
        return changes_module(p) ? QStringLiteral("⏳ 寫入進階值…請不要拔線")
                                 : QStringLiteral("⏳ 讀取中…（先讀出這台目前的設定，還沒寫入）");
    };
    args.on_phase = banner_phases(banner, text);

    // No encrypt and no password: the module's encryption stays as it is. The flow checks the
    // characters of both fields itself.
    const QString port = main->selected_port();
    QPointer<PageID> self(this);
    main->run_flow(
        flow_for(FlowKind::id), args,
        [self, port](const FlowResult &r) {
            if (!self)
                return;
            self->show_readback(r, port);
            set_banner(self->banner, QStringLiteral("✅ 已寫入"));
        },
        [self](const Failure &failure) {
            if (self)
                self->fail(failure);
        },
        [this, text] { show_running(btn_adv, text(FlowPhase::connecting)); });
}

void PageID::fail(const Failure &failure)
{
    m_shown.failed(failure);
    show_now();
    set_banner(banner, QStringLiteral("❌ %1").arg(failure.message), false);
}

void PageID::show_now()
{
    const std::optional<ModuleView> &v = m_shown.view();
    if (!v) {
        lbl_now->setText(QStringLiteral("－"));
        return;
    }
    // The lines come from the module's own answers, so they are escaped before joining as rich text.
    QStringList lines;
    for (const QString &line : explain_module(v->values))
        lines << markup_escaped(line);
    QString text;
    if (const QString mark = view_mark_html(*v); !mark.isEmpty())
        text = mark + QStringLiteral("<br>");
    text += lines.join(QStringLiteral("<br>")) + QStringLiteral("<br><span style='color:#888'>")
            + markup_escaped(view_stamp(*v)) + QStringLiteral("</span>");
    lbl_now->setText(text);
}

} // namespace tavimor
