#include "scenario_options.h"

#include "channels.h"
#include "page_kit.h"
#include "value_error.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

namespace tavimor {

namespace {

QLabel *field_label(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
}

void select_data(QComboBox *cmb, const QVariant &data)
{
    const int at = cmb->findData(data);
    if (at >= 0)
        cmb->setCurrentIndex(at);
}

} // namespace

ScenarioOptions::ScenarioOptions(bool with_levels, QWidget *parent)
    : QGroupBox(QStringLiteral("第 1 步：選設定（同一組每台都要用同樣的選項）"), parent)
{
    setObjectName(QStringLiteral("options"));
    auto *box_lay = new QVBoxLayout(this);
    box_lay->setContentsMargins(GROUP_MARGINS);
    box_lay->setSpacing(0);

    // Folded: one line that says what was chosen, and a way back to the inputs.
    m_line = new QWidget(this);
    m_line->setObjectName(QStringLiteral("options_line"));
    auto *line_lay = new QHBoxLayout(m_line);
    line_lay->setContentsMargins(0, 0, 0, 0);
    m_summary = new QLabel(m_line);
    m_summary->setObjectName(QStringLiteral("options_summary"));
    m_summary->setStyleSheet(QStringLiteral("color:#333;"));
    line_lay->addWidget(m_summary, 1);
    auto *unfold = new QPushButton(QStringLiteral("修改"), m_line);
    unfold->setObjectName(QStringLiteral("unfold_options"));
    unfold->setProperty("compact", true);
    unfold->setToolTip(QStringLiteral("打開設定來改；改了之後每一台都要重新寫入"));
    connect(unfold, &QPushButton::clicked, this, [this] { fold(false); });
    line_lay->addWidget(unfold);
    m_line->hide();
    box_lay->addWidget(m_line);

    m_inputs = new QWidget(this);
    m_inputs->setObjectName(QStringLiteral("options_inputs"));
    box_lay->addWidget(m_inputs);
    auto *grid = new QGridLayout(m_inputs);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(2);
    const int stretch[5] = {0, 1, 0, 0, 1};
    for (int c = 0; c < 5; ++c)
        grid->setColumnStretch(c, stretch[c]);
    grid->setColumnMinimumWidth(2, 28);

    // Row 0: channel and the band note.
    const QString tip_ch = QStringLiteral("同場地有好幾組互不相干的設備時，各組用不同頻道最不互相干擾");
    auto *l_ch = field_label(QStringLiteral("頻道"), this);
    m_channel = new QComboBox(this);
    m_channel->setObjectName(QStringLiteral("channel"));
    l_ch->setToolTip(tip_ch);
    m_channel->setToolTip(tip_ch);
    {
        const QSignalBlocker block(m_channel);
        m_channel->clear();
        const int n = int(band_channels().size());
        for (int ch = 1; ch <= n; ++ch)
            m_channel->addItem(channel_label(ch), ch);
        m_channel->setCurrentIndex(0);
    }
    grid->addWidget(l_ch, 0, 0);
    grid->addWidget(m_channel, 0, 1);
    auto *l_band = new QLabel(QStringLiteral("台灣頻段 %1–%2 MHz").arg(BAND_FMIN).arg(BAND_FMAX), this);
    l_band->setStyleSheet(QStringLiteral("color:#888;"));
    grid->addWidget(l_band, 0, 3, 1, 2);

    // Row 1: pairing code, distance.
    const QString tip_pair = QStringLiteral("同一組的模組配對碼要相同；不同組用不同配對碼");
    auto *l_pair = field_label(QStringLiteral("配對碼"), this);
    auto *pair_wrap = new QWidget(this);
    auto *pair_lay = new QHBoxLayout(pair_wrap);
    pair_lay->setContentsMargins(0, 0, 0, 0);
    m_code = new QSpinBox(pair_wrap);
    m_code->setObjectName(QStringLiteral("pair_code"));
    m_code->setRange(PAIR_MIN, PAIR_MAX);
    m_code->setValue(1);
    m_code->setFixedWidth(96);
    pair_lay->addWidget(m_code);
    pair_lay->addStretch(1);
    l_pair->setToolTip(tip_pair);
    pair_wrap->setToolTip(tip_pair);
    m_code->setToolTip(tip_pair);
    grid->addWidget(l_pair, 1, 0);
    grid->addWidget(pair_wrap, 1, 1);

    const QString tip_dist = QStringLiteral("傳輸距離與速度的取捨；同組每台要選一樣");
    auto *l_dist = field_label(QStringLiteral("距離"), this);
    m_distance = new QComboBox(this);
    m_distance->setObjectName(QStringLiteral("distance"));
    for (const DistMode &m : DIST_MODES())
        m_distance->addItem(m.name, m.key);
    m_distance->setCurrentIndex(0);
    l_dist->setToolTip(tip_dist);
    m_distance->setToolTip(tip_dist);
    grid->addWidget(l_dist, 1, 3);
    grid->addWidget(m_distance, 1, 4);

    // Row 2: encryption. Row 3: air rate.
    grid->addWidget(field_label(QStringLiteral("加密"), this), 2, 0);
    m_encrypt = new QCheckBox(QStringLiteral("開啟（需這台密碼是出廠值或本工具設過；密碼由配對碼自動產生）"), this);
    m_encrypt->setObjectName(QStringLiteral("encrypt"));
    m_encrypt->setChecked(false);
    grid->addWidget(m_encrypt, 2, 1, 1, 4);

    m_air = new QLabel(this);
    m_air->setObjectName(QStringLiteral("air_rate"));
    m_air->setStyleSheet(QStringLiteral("color:#1457c8;"));
    grid->addWidget(m_air, 3, 1, 1, 4);

    // Row 4: relay count, on relay pages only.
    if (with_levels) {
        grid->addWidget(field_label(QStringLiteral("中繼台數"), this), 4, 0);
        auto *lv = new QWidget(this);
        auto *lv_lay = new QHBoxLayout(lv);
        lv_lay->setContentsMargins(0, 0, 0, 0);
        m_one_relay = new QRadioButton(QStringLiteral("1 台中繼（共 3 台）"), lv);
        m_one_relay->setObjectName(QStringLiteral("one_relay"));
        m_two_relays = new QRadioButton(QStringLiteral("2 台中繼（共 4 台，更遠）"), lv);
        m_two_relays->setObjectName(QStringLiteral("two_relays"));
        m_one_relay->setChecked(true);
        lv_lay->addWidget(m_one_relay);
        lv_lay->addSpacing(12);
        lv_lay->addWidget(m_two_relays);
        lv_lay->addStretch(1);
        grid->addWidget(lv, 4, 1, 1, 4);
    }

    auto *hint = new QLabel(QStringLiteral("同一組每台都選一樣。頻道＝各組分開互不干擾；配對碼＝這組的暗號；"
                                           "距離＝越遠速度越慢。本工具只做台灣頻段，預設 920 MHz。"),
                            this);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color:#888;font-size:12px;"));
    grid->addWidget(hint, 5, 1, 1, 4);
    update_air();

    // Connected only now that every input holds its initial value, so that building the options
    // signals no change.
    auto on_input = [this] {
        update_air();
        emit changed();
    };
    connect(m_encrypt, &QCheckBox::toggled, this, on_input);
    if (m_two_relays) // the pair is exclusive: one toggled signal per switch
        connect(m_two_relays, &QRadioButton::toggled, this, on_input);
    connect(m_channel, qOverload<int>(&QComboBox::currentIndexChanged), this, on_input);
    connect(m_code, qOverload<int>(&QSpinBox::valueChanged), this, on_input);
    connect(m_distance, qOverload<int>(&QComboBox::currentIndexChanged), this, on_input);

    guard_wheel({m_channel, m_code, m_distance});
}

int ScenarioOptions::channel() const
{
    return m_channel->currentData().toInt();
}

int ScenarioOptions::code() const
{
    return m_code->value();
}

QString ScenarioOptions::distance() const
{
    return m_distance->currentData().toString();
}

bool ScenarioOptions::encrypt() const
{
    return m_encrypt->isChecked();
}

int ScenarioOptions::relays() const
{
    return m_two_relays && m_two_relays->isChecked() ? 2 : 1;
}

GroupOptions ScenarioOptions::chosen() const
{
    GroupOptions o;
    o.channel = channel();
    o.code = code();
    o.distance = distance();
    o.encrypt = encrypt();
    o.relays = relays();
    return o;
}

void ScenarioOptions::set_chosen(const GroupOptions &o)
{
    {
        const QSignalBlocker b1(m_channel), b2(m_code), b3(m_distance), b4(m_encrypt);
        select_data(m_channel, o.channel);
        m_code->setValue(o.code);
        select_data(m_distance, o.distance);
        m_encrypt->setChecked(o.encrypt);
        if (m_one_relay && m_two_relays) {
            const QSignalBlocker b5(m_one_relay), b6(m_two_relays);
            (o.relays == 2 ? m_two_relays : m_one_relay)->setChecked(true);
        }
    }
    update_air();
}

void ScenarioOptions::limit_code(int max, const QString &tip)
{
    m_code->setRange(PAIR_MIN, max);
    m_code->setToolTip(tip);
}

QString ScenarioOptions::summary() const
{
    QStringList parts = {m_channel->currentText(), QStringLiteral("配對碼 %1").arg(m_code->value()),
                         m_distance->currentText(),
                         m_encrypt->isChecked() ? QStringLiteral("加密") : QStringLiteral("不加密")};
    if (m_two_relays)
        parts << (m_two_relays->isChecked() ? QStringLiteral("2 台中繼") : QStringLiteral("1 台中繼"));
    return parts.join(QStringLiteral("\u3000"));
}

void ScenarioOptions::fold(bool folded)
{
    if (folded)
        m_summary->setText(summary());
    m_inputs->setVisible(!folded);
    m_line->setVisible(folded);
}

bool ScenarioOptions::folded() const
{
    return m_inputs->isHidden();
}

void ScenarioOptions::update_air()
{
    const QVariant key = m_distance->currentData();
    if (!key.isValid()) {
        m_air->clear();
        return;
    }
    try {
        m_air->setText(QStringLiteral("此設定：") + dist_label(key.toString()));
    } catch (const ValueError &) {
        m_air->clear();
    }
}

} // namespace tavimor
