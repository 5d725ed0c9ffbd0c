#include "page_check.h"

#include "errors.h"
#include "flows.h"
#include "membership.h"
#include "page_services.h"
#include "readout.h"

#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace tavimor {

namespace {

// Supplies the frequency for the button, the note, the question and the success banner, so that
// they agree. Defaults without tfrq would make them read 0 MHz.
int default_mhz()
{
    return DEFAULTS().tfrq.value_or(0);
}

} // namespace

PageCheck::PageCheck(PageServices *main, QWidget *parent) : WizardPage(main, parent)
{
    auto *root = page_root(this, main, QStringLiteral("檢查這台／救援"));

    auto *read_box = new QGroupBox(QStringLiteral("這台目前是什麼設定？"), this);
    auto *read_lay = new QVBoxLayout(read_box);
    read_lay->setContentsMargins(GROUP_MARGINS);
    btn_read = new QPushButton(QStringLiteral("讀出檢查（白話說明）"), read_box);
    btn_read->setObjectName(QStringLiteral("write"));
    mark_press(btn_read);
    connect(btn_read, &QPushButton::clicked, this, &PageCheck::on_read);
    read_lay->addWidget(btn_read, 0, Qt::AlignLeft);
    txt = new QTextBrowser(read_box);
    txt->setMinimumHeight(190); // low enough that the rescue box below stays in view
    txt->setPlaceholderText(QStringLiteral("接上模組後按上面的按鈕"));
    read_lay->addWidget(txt);
    root->addWidget(read_box);

    const int mhz = default_mhz();
    auto *rescue_box = new QGroupBox(QStringLiteral("救援"), this);
    auto *rescue_lay = new QVBoxLayout(rescue_box);
    rescue_lay->setContentsMargins(GROUP_MARGINS);
    btn_factory = new QPushButton(QStringLiteral("恢復預設值（台灣 %1 MHz）").arg(mhz), rescue_box);
    btn_factory->setObjectName(QStringLiteral("danger"));
    mark_press(btn_factory);
    connect(btn_factory, &QPushButton::clicked, this, &PageCheck::on_factory);
    rescue_lay->addWidget(btn_factory, 0, Qt::AlignLeft);
    auto *note = new QLabel(QStringLiteral("把這台清乾淨並設回預設值：台灣 %1 MHz、鮑率 9600/8N1。\n"
                                           "電腦完全連不上模組時：長按模組上的 Reset 鍵（SYS 燈亮→閃→熄滅後鬆手），\n"
                                           "再接回來按上面這顆即可。")
                                .arg(mhz),
                            rescue_box);
    note->setWordWrap(false);
    rescue_lay->addWidget(note);
    root->addWidget(rescue_box);

    root->addStretch(1);
    banner = make_banner();
}

void PageCheck::on_read()
{
    if (!main->require_port(banner))
        return;
    const QString port = main->selected_port();
    main->run_flow(
        flow_for(FlowKind::read), FlowArgs{},
        [this, port](const FlowResult &r) { read_done(r.readout.value_or(ModuleParams{}), port); },
        [this](const Failure &failure) { fail(failure); },
        [this] { show_running(btn_read, QStringLiteral("讀取中…")); });
}

void PageCheck::on_factory()
{
    if (!main->require_port(banner))
        return;
    const int mhz = default_mhz();
    const QString port = main->selected_port();
    const auto answer = QMessageBox::question(
        this, QStringLiteral("確認"),
        QStringLiteral("確定把接在 %1 的這台恢復預設值？\n所有設定會清掉並設成：台灣 %2 MHz、鮑率 9600/8N1。")
            .arg(port)
            .arg(mhz),
        QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    const PhaseText text = [](FlowPhase p) {
        return changes_module(p) ? QStringLiteral("⏳ 恢復預設值中…請不要拔線")
                                 : QStringLiteral("⏳ 讀取中…（先記下這台原本的設定，還沒清除）");
    };
    FlowArgs args;
    args.on_phase = banner_phases(banner, text);
    main->run_flow(
        flow_for(FlowKind::factory), args,
        [this, mhz, port](const FlowResult &r) {
            m_shown.show(r.readout.value_or(ModuleParams{}), port, ModuleView::Source::readback);
            render();
            set_banner(banner, QStringLiteral("✅ 已恢復預設值（台灣 %1 MHz）").arg(mhz));
        },
        [this](const Failure &failure) { fail(failure); },
        [this, text] { show_running(btn_factory, text(FlowPhase::connecting)); });
}

void PageCheck::read_done(const ModuleParams &readout, const QString &port)
{
    m_shown.show(readout, port);
    render();
    set_banner(banner, QStringLiteral("✅ 讀取完成"));
}

void PageCheck::fail(const Failure &failure)
{
    m_shown.failed(failure);
    render();
    set_banner(banner, QStringLiteral("❌ ") + failure.message, false);
}

void PageCheck::port_changed(const QString &port)
{
    if (m_shown.view() && m_shown.view()->port == port)
        return; // the module shown is still the one in front
    if (m_shown.port_changed(port))
        render();
    banner->show_message({}); // it told of the module on the port before
}

void PageCheck::render()
{
    const std::optional<ModuleView> &v = m_shown.view();
    if (!v) {
        txt->clear(); // the placeholder shows again
        return;
    }
    // Values such as addr come from the module: shown as text, never as markup.
    QStringList lines;
    for (const QString &line : explain_module(v->values))
        lines << markup_escaped(line);
    QString html;
    if (const QString mark = view_mark_html(*v); !mark.isEmpty())
        html += QStringLiteral("<p>") + mark + QStringLiteral("</p>");
    html += QStringLiteral("<p style='color:#888'>") + markup_escaped(view_stamp(*v))
            + QStringLiteral("</p><h3>白話說明</h3><p>") + lines.join(QStringLiteral("<br>"))
            + QStringLiteral("</p><h3>原始參數</h3><p style='color:#666'>") + markup_escaped(raw_line(v->values))
            + QStringLiteral("</p>");
    txt->setHtml(html);
}

} // namespace tavimor
