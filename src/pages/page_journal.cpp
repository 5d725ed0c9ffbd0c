#include "page_journal.h"

#include "journal.h"
#include "journal_writer.h"
#include "journal_report.h"
#include "page_services.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStandardPaths>
#include <QTableView>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <thread>

namespace tavimor {

namespace {

const QString ALL_SITES = QStringLiteral("全部案場");
const QString NO_SITE = QStringLiteral("（未填案場）");

QString state_colour(ServerState::Kind k)
{
    switch (k) {
    case ServerState::Kind::synced:
        return QStringLiteral("#0a8f08");
    case ServerState::Kind::waiting:
        return QStringLiteral("#b06000");
    case ServerState::Kind::failed:
        return QStringLiteral("#c01818");
    case ServerState::Kind::off:
        break;
    }
    return QStringLiteral("#888");
}

} // namespace

PageJournal::PageJournal(PageServices *main, QWidget *parent) : WizardPage(main, parent)
{
    auto *root = page_root(this, main, QStringLiteral("📋 安裝紀錄"));

    // One box for the site and the filters, so that the table keeps most of the height.
    auto *box = new QGroupBox(this);
    auto *box_lay = new QVBoxLayout(box);
    box_lay->setContentsMargins(10, 4, 10, 8);
    auto *site_box = box;
    auto *site_row = new QHBoxLayout;
    box_lay->addLayout(site_row);
    site_row->addWidget(new QLabel(QStringLiteral("案場"), site_box));
    m_ed_site = new QLineEdit(site_box);
    m_ed_site->setObjectName(QStringLiteral("site"));
    m_ed_site->setPlaceholderText(QStringLiteral("例如：北區水廠 二期"));
    m_ed_site->setToolTip(QStringLiteral("設定後，之後的每一筆紀錄都記在這個案場"));
    m_ed_site->setMaxLength(80);
    site_row->addWidget(m_ed_site, 1);
    m_ed_site->setMinimumWidth(160);
    auto *btn_site = new QPushButton(QStringLiteral("設定案場"), site_box);
    connect(btn_site, &QPushButton::clicked, this, &PageJournal::set_site);
    connect(m_ed_site, &QLineEdit::returnPressed, this, &PageJournal::set_site);
    site_row->addWidget(btn_site);
    m_lbl_site = new QLabel(site_box);
    m_lbl_site->setObjectName(QStringLiteral("site_now"));
    m_lbl_site->setTextFormat(Qt::PlainText);
    m_lbl_site->setStyleSheet(QStringLiteral("color:#666;"));
    site_row->addWidget(m_lbl_site);
    auto *btn_csv = new QPushButton(QStringLiteral("匯出 CSV"), box);
    connect(btn_csv, &QPushButton::clicked, this, [this] { ask_and_export(false); });
    site_row->addWidget(btn_csv);
    auto *btn_pdf = new QPushButton(QStringLiteral("匯出報告（PDF）"), box);
    btn_pdf->setObjectName(QStringLiteral("write"));
    connect(btn_pdf, &QPushButton::clicked, this, [this] { ask_and_export(true); });
    site_row->addWidget(btn_pdf);

    // Who installs, and the company's server with where this computer's records stand with it.
    auto *who_row = new QHBoxLayout;
    box_lay->addLayout(who_row);
    who_row->addWidget(new QLabel(QStringLiteral("安裝人員"), box));
    m_ed_installer = new QLineEdit(box);
    m_ed_installer->setObjectName(QStringLiteral("installer"));
    m_ed_installer->setPlaceholderText(QStringLiteral("例如：王小明"));
    m_ed_installer->setToolTip(QStringLiteral("設定一次，之後的每一筆紀錄都記這個名字"));
    m_ed_installer->setMaxLength(40);
    m_ed_installer->setMaximumWidth(120);
    who_row->addWidget(m_ed_installer);
    auto *btn_installer = new QPushButton(QStringLiteral("設定"), box);
    connect(btn_installer, &QPushButton::clicked, this, &PageJournal::set_installer);
    connect(m_ed_installer, &QLineEdit::returnPressed, this, &PageJournal::set_installer);
    who_row->addWidget(btn_installer);
    who_row->addSpacing(12);
    who_row->addWidget(new QLabel(QStringLiteral("公司紀錄伺服器"), box));
    m_ed_server = new QLineEdit(box);
    m_ed_server->setObjectName(QStringLiteral("server"));
    m_ed_server->setPlaceholderText(QStringLiteral("postgresql://帳號@主機/資料庫?sslmode=require"));
    m_ed_server->setMinimumWidth(100);
    m_ed_server->setToolTip(QStringLiteral("PostgreSQL 連線網址，不含密碼；密碼放在 PostgreSQL 的密碼檔（pgpass）"));
    who_row->addWidget(m_ed_server, 1);
    auto *btn_server = new QPushButton(QStringLiteral("設定伺服器"), box);
    connect(btn_server, &QPushButton::clicked, this, &PageJournal::set_server);
    connect(m_ed_server, &QLineEdit::returnPressed, this, &PageJournal::set_server);
    who_row->addWidget(btn_server);
    who_row->addSpacing(12);
    m_cmb_source = new QComboBox(box);
    m_cmb_source->setObjectName(QStringLiteral("source"));
    m_cmb_source->setToolTip(QStringLiteral("列這台電腦的紀錄，或公司紀錄伺服器上全公司的紀錄"));
    m_cmb_source->addItem(QStringLiteral("這台電腦"));
    m_cmb_source->addItem(QStringLiteral("全公司"));
    who_row->addWidget(m_cmb_source);
    m_lbl_server = new QLabel(box);
    m_lbl_server->setObjectName(QStringLiteral("server_state"));
    m_lbl_server->setWordWrap(true);
    m_lbl_server->setTextFormat(Qt::PlainText);
    box_lay->addWidget(m_lbl_server);

    auto *filter_box = box;
    auto *filter_row = new QHBoxLayout;
    box_lay->addLayout(filter_row);

    auto date_edit = [filter_box] {
        auto *e = new QDateEdit(filter_box);
        e->setCalendarPopup(true);
        e->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        e->setDate(QDate::currentDate());
        return e;
    };
    filter_row->addWidget(new QLabel(QStringLiteral("從"), filter_box));
    m_since = date_edit();
    m_since->setObjectName(QStringLiteral("since"));
    filter_row->addWidget(m_since);
    filter_row->addWidget(new QLabel(QStringLiteral("到"), filter_box));
    m_until = date_edit();
    m_until->setObjectName(QStringLiteral("until"));
    filter_row->addWidget(m_until);
    auto *btn_all = new QPushButton(QStringLiteral("全部日期"), filter_box);
    connect(btn_all, &QPushButton::clicked, this, &PageJournal::whole_range);
    filter_row->addWidget(btn_all);
    filter_row->addSpacing(12);
    m_cmb_site = new QComboBox(filter_box);
    m_cmb_site->setObjectName(QStringLiteral("site_filter"));
    m_cmb_site->setMinimumWidth(140);
    m_cmb_site->addItem(ALL_SITES);
    filter_row->addWidget(m_cmb_site);
    m_cmb_outcome = new QComboBox(filter_box);
    m_cmb_outcome->setObjectName(QStringLiteral("outcome_filter"));
    m_cmb_outcome->addItem(QStringLiteral("全部結果"));
    for (Outcome o : all_outcomes())
        m_cmb_outcome->addItem(outcome_text(o), outcome_key(o));
    fit_items(m_cmb_outcome);
    filter_row->addWidget(m_cmb_outcome);
    filter_row->addStretch(1);
    m_lbl_count = new QLabel(this);
    m_lbl_count->setStyleSheet(QStringLiteral("color:#666;"));
    filter_row->addWidget(m_lbl_count);
    root->addWidget(box);
    guard_wheel({m_since, m_until, m_cmb_site, m_cmb_outcome, m_cmb_source});
    connect(m_cmb_source, qOverload<int>(&QComboBox::activated), this, [this](int i) { show_company(i == 1); });

    auto dates_changed = [this] {
        m_dates_chosen = true;
        reload();
    };
    connect(m_since, &QDateEdit::dateChanged, this, dates_changed);
    connect(m_until, &QDateEdit::dateChanged, this, dates_changed);
    connect(m_cmb_site, qOverload<int>(&QComboBox::activated), this, [this] { reload(); });
    connect(m_cmb_outcome, qOverload<int>(&QComboBox::activated), this, [this] { reload(); });

    // The table over the explanation of the chosen record; the user may move the line between.
    auto *split = new QSplitter(Qt::Vertical, this);
    split->setChildrenCollapsible(false);
    m_model = new JournalModel(this);
    m_table = new QTableView(split);
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setTabKeyNavigation(false); // Tab goes on to the next place; the arrows move between records
    m_table->setAlternatingRowColors(true);
    m_table->setWordWrap(false);
    // Fixed row heights and column widths: the view never measures every row, so ten thousand
    // records show as fast as ten.
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(26);
    QHeaderView *head = m_table->horizontalHeader();
    head->setSectionResizeMode(QHeaderView::Interactive);
    head->setStretchLastSection(true);
    const int widths[JournalModel::col_count] = {160, 110, 96, 170, 46, 62, 60, 110};
    for (int c = 0; c < JournalModel::col_count; ++c)
        m_table->setColumnWidth(c, widths[c]);
    m_table->setMinimumHeight(100);
    connect(m_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) { show_record(current.row()); });
    connect(m_table, &QTableView::clicked, this, [this](const QModelIndex &i) { show_record(i.row()); });
    split->addWidget(m_table);

    m_detail = new QTextBrowser(split);
    m_detail->setObjectName(QStringLiteral("detail"));
    m_detail->setMinimumHeight(70);
    m_detail->setPlaceholderText(QStringLiteral("點一筆紀錄，這裡會用白話說明當時的結果與模組設定。"));
    split->addWidget(m_detail);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    root->addWidget(split, 1);


    banner = make_banner();
}

void PageJournal::showEvent(QShowEvent *event)
{
    WizardPage::showEvent(event);
    reload();
}

void PageJournal::whole_range()
{
    Journal *j = main ? main->journal() : nullptr;
    const QDate today = QDate::currentDate();
    const std::optional<QDate> first = company_shown() ? m_company_first_day : j ? j->first_day() : std::nullopt;
    const QSignalBlocker b1(m_since), b2(m_until);
    m_since->setDate(first ? std::min(*first, today) : today);
    m_until->setDate(today);
    m_dates_chosen = false;
    reload();
}

JournalFilter PageJournal::filter() const
{
    JournalFilter f;
    f.since = m_since->date();
    f.until = m_until->date();
    if (m_cmb_site->currentIndex() > 0)
        f.site = m_cmb_site->currentData().toString();
    if (m_cmb_outcome->currentIndex() > 0)
        f.outcome = outcome_from_key(m_cmb_outcome->currentData().toString());
    return f;
}

void PageJournal::refill_sites(const QStringList &sites)
{
    const QString keep = m_cmb_site->currentIndex() > 0 ? m_cmb_site->currentData().toString() : QString();
    const bool keep_any = m_cmb_site->currentIndex() <= 0;
    const QSignalBlocker block(m_cmb_site);
    m_cmb_site->clear();
    m_cmb_site->addItem(ALL_SITES);
    for (const QString &s : sites)
        m_cmb_site->addItem(s.isEmpty() ? NO_SITE : s, s);
    if (!keep_any) {
        const int at = m_cmb_site->findData(keep);
        m_cmb_site->setCurrentIndex(at < 0 ? 0 : at);
    }
}

void PageJournal::reload()
{
    watch_writer();
    if (company_shown()) {
        reload_company();
        return;
    }
    Journal *j = main ? main->journal() : nullptr;
    if (!j) {
        m_model->set_records({});
        m_lbl_site->setText(QString());
        m_lbl_count->setText(QStringLiteral("安裝紀錄沒有開啟"));
        return;
    }
    if (!m_dates_chosen) {
        // Until the user picks days, the range runs from the first record to today.
        const QDate today = QDate::currentDate();
        const QSignalBlocker b1(m_since), b2(m_until);
        m_since->setDate(j->first_day() ? std::min(*j->first_day(), today) : today);
        m_until->setDate(today);
    }
    JournalWriter *writer = main->journal_writer();
    const QString site = writer ? writer->site() : j->site();
    m_lbl_site->setText(site.isEmpty() ? QStringLiteral("目前未填") : QStringLiteral("目前：%1").arg(site));
    refill_sites(j->sites());
    m_model->set_records(j->records(filter(), Journal::Detail::listing));
    m_lbl_count->setText(QStringLiteral("共 %1 筆").arg(m_model->rowCount()));
    m_detail->clear();
    // The newest record first, in view: the table keeps no scroll position from earlier lists.
    m_table->scrollToTop();
}

void PageJournal::set_site()
{
    JournalWriter *writer = main ? main->journal_writer() : nullptr;
    if (!writer)
        return;
    const QString site = m_ed_site->text().trimmed();
    writer->set_site(site);
    m_ed_site->clear();
    set_banner(banner, site.isEmpty() ? QStringLiteral("✅ 已清除案場，之後的紀錄不記案場")
                                      : QStringLiteral("✅ 之後的紀錄都記在「%1」").arg(site));
    reload();
}

void PageJournal::show_record(int row)
{
    Journal *j = main ? main->journal() : nullptr;
    const JournalRecord *listed = m_model->record(row);
    // The company's records are read in full; this computer's are read again for the detail.
    const std::optional<JournalRecord> r = company_shown() && listed ? std::optional<JournalRecord>(*listed)
                                           : j && listed               ? j->record(listed->id)
                                                                       : std::nullopt;
    if (!r) {
        m_detail->clear();
        return;
    }
    // Messages and values come from modules and from the user: shown as text, never as markup.
    QStringList lines;
    for (const QString &line : record_lines(*r))
        lines << markup_escaped(line);
    m_detail->setHtml(QStringLiteral("<p>") + lines.join(QStringLiteral("<br>")) + QStringLiteral("</p>"));
}

std::vector<JournalRecord> PageJournal::shown_records() const
{
    if (company_shown())
        return m_model->records();
    Journal *j = main ? main->journal() : nullptr;
    return j ? j->records(filter()) : std::vector<JournalRecord>{};
}

bool PageJournal::export_csv(const QString &path)
{
    const std::vector<JournalRecord> records = shown_records();
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(records_csv(records)) < 0 || !f.commit()) {
        set_banner(banner, QStringLiteral("❌ 無法寫入 %1：%2").arg(path, f.errorString()), false);
        return false;
    }
    set_banner(banner, QStringLiteral("✅ 已匯出 %1 筆到 %2").arg(static_cast<int>(records.size())).arg(path));
    m_export_folder = QFileInfo(path).absolutePath();
    return true;
}

bool PageJournal::export_pdf(const QString &path)
{
    const JournalFilter f = filter();
    // The site file opened in the window tallies its groups, expected against confirmed.
    std::vector<SiteFile> plans;
    if (main && main->opened_site())
        plans.push_back(main->opened_site()->file);
    const QString error = write_report_pdf(path, shown_records(), f.since, f.until, plans);
    if (!error.isEmpty()) {
        set_banner(banner, QStringLiteral("❌ ") + error, false);
        return false;
    }
    set_banner(banner, QStringLiteral("✅ 報告已存到 %1").arg(path));
    m_export_folder = QFileInfo(path).absolutePath();
    return true;
}

QString PageJournal::export_path(bool pdf) const
{
    // A folder that does not exist would make the dialog open in the working folder.
    QString folder = m_export_folder;
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    const QString stem = QStringLiteral("安裝紀錄-%1").arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd")));
    return QDir(folder).filePath(stem + (pdf ? QStringLiteral(".pdf") : QStringLiteral(".csv")));
}

void PageJournal::ask_and_export(bool pdf)
{
    const QString path = QFileDialog::getSaveFileName(
        this, pdf ? QStringLiteral("匯出報告（PDF）") : QStringLiteral("匯出 CSV"), export_path(pdf),
        pdf ? QStringLiteral("PDF (*.pdf)") : QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty())
        return;
    if (pdf)
        export_pdf(path);
    else
        export_csv(path);
}

void PageJournal::watch_writer()
{
    JournalWriter *writer = main ? main->journal_writer() : nullptr;
    if (writer == m_watched)
        return;
    if (m_watched)
        m_watched->disconnect(this);
    m_watched = writer;
    if (writer) {
        connect(writer, &JournalWriter::server_changed, this, &PageJournal::show_server_state);
        m_ed_installer->setText(writer->installer());
        m_ed_server->setText(writer->server());
        show_server_state(writer->server_state());
    } else {
        show_server_state({});
    }
}

void PageJournal::show_server_state(const ServerState &state)
{
    const QString text = server_state_text(state);
    const QString alone = m_watched && m_watched->in_memory()
                              ? QStringLiteral("未設定：紀錄只存在記憶體裡，關閉視窗就不見（示範模式）")
                              : QStringLiteral("未設定：紀錄只存在這台電腦");
    m_lbl_server->setText(text.isEmpty() ? alone : text);
    m_lbl_server->setStyleSheet(QStringLiteral("color:%1;").arg(state_colour(state.kind)));
}

QString PageJournal::server_text() const
{
    return m_lbl_server->text();
}

void PageJournal::set_installer()
{
    watch_writer();
    if (!m_watched)
        return;
    const QString name = m_ed_installer->text().trimmed();
    m_watched->set_installer(name);
    set_banner(banner, name.isEmpty() ? QStringLiteral("✅ 已清除安裝人員，之後的紀錄不記名字")
                                      : QStringLiteral("✅ 之後的紀錄都記安裝人員「%1」").arg(name));
}

bool PageJournal::set_server()
{
    watch_writer();
    if (!m_watched)
        return false;
    const QString address = m_ed_server->text().trimmed();
    const QString error = m_watched->set_server(address);
    if (!error.isEmpty()) {
        // A refused address may hold a password: it does not stay on the screen.
        m_ed_server->clear();
        set_banner(banner, QStringLiteral("❌ ") + error, false);
        return false;
    }
    m_ed_server->setText(m_watched->server());
    set_banner(banner, m_watched->server().isEmpty()
                           ? QStringLiteral("✅ 不用公司紀錄伺服器：紀錄只存在這台電腦")
                           : QStringLiteral("✅ 之後每一筆紀錄都先存在這台電腦，再送到公司紀錄伺服器"));
    if (company_shown())
        reload();
    return true;
}

bool PageJournal::company_shown() const
{
    return m_cmb_source->currentIndex() == 1;
}

void PageJournal::show_company(bool company)
{
    {
        const QSignalBlocker block(m_cmb_source);
        m_cmb_source->setCurrentIndex(company ? 1 : 0);
    }
    m_dates_chosen = false;
    reload();
}

void PageJournal::reload_company()
{
    const QString address = m_watched ? m_watched->server() : QString();
    m_detail->clear();
    if (address.isEmpty()) {
        m_model->set_records({});
        m_lbl_count->setText(QStringLiteral("還沒設定公司紀錄伺服器"));
        return;
    }
    JournalFilter f = filter();
    if (!m_dates_chosen)
        f.since = f.until = std::nullopt; // until the user picks days: all of them
    const int read = ++m_company_read;
    m_lbl_count->setText(QStringLiteral("⏳ 正在讀全公司的紀錄…"));
    QPointer<PageJournal> self(this);
    std::thread([self, address, f, read] {
        CompanyRecords got = read_company(address, f);
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [self, got = std::move(got), read] {
                    if (self)
                        self->company_read(got, read);
                },
                Qt::QueuedConnection);
    }).detach();
}

void PageJournal::company_read(const CompanyRecords &got, int read)
{
    if (read != m_company_read || !company_shown())
        return;
    if (!got.error.isEmpty()) {
        m_model->set_records({});
        m_lbl_count->setText(QStringLiteral("全公司的紀錄讀不到"));
        set_banner(banner, QStringLiteral("❌ ") + got.error, false);
        return;
    }
    m_company_first_day = got.first_day;
    if (!m_dates_chosen) {
        const QDate today = QDate::currentDate();
        const QSignalBlocker b1(m_since), b2(m_until);
        m_since->setDate(got.first_day ? std::min(*got.first_day, today) : today);
        m_until->setDate(today);
    }
    refill_sites(got.sites);
    m_model->set_records(got.records);
    m_lbl_count->setText(QStringLiteral("全公司共 %1 筆").arg(m_model->rowCount()));
    m_table->scrollToTop();
}

} // namespace tavimor
