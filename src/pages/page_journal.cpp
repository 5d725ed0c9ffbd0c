#include "page_journal.h"

#include "journal.h"
#include "journal_export.h"
#include "journal_reads.h"
#include "journal_report.h"
#include "journal_writer.h"
#include "page_services.h"
#include "runner.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStandardPaths>
#include <QTableView>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace tavimor {

namespace {

const QString ALL_SITES = QStringLiteral("全部案場");
// Records a page of the list holds.
constexpr int PAGE_ROWS = 200;
// How often a running export shows how far it has come.
constexpr int EXPORT_STEP_MS = 100;
std::atomic<int> s_exports{0};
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
    m_btn_csv = new QPushButton(QStringLiteral("匯出 CSV"), box);
    m_btn_csv->setObjectName(QStringLiteral("export_csv"));
    connect(m_btn_csv, &QPushButton::clicked, this, [this] { ask_and_export(false); });
    site_row->addWidget(m_btn_csv);
    m_btn_pdf = new QPushButton(QStringLiteral("匯出報告（PDF）"), box);
    m_btn_pdf->setObjectName(QStringLiteral("write"));
    connect(m_btn_pdf, &QPushButton::clicked, this, [this] { ask_and_export(true); });
    site_row->addWidget(m_btn_pdf);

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
    m_lbl_count->setObjectName(QStringLiteral("count"));
    m_lbl_count->setStyleSheet(QStringLiteral("color:#666;"));
    filter_row->addWidget(m_lbl_count);
    // An export under way: how far it has come, and the button that stops it.
    m_export_row = new QWidget(box);
    m_export_row->setObjectName(QStringLiteral("export_row"));
    auto *export_lay = new QHBoxLayout(m_export_row);
    export_lay->setContentsMargins(0, 0, 0, 0);
    m_export_text = new QLabel(m_export_row);
    m_export_text->setObjectName(QStringLiteral("export_text"));
    export_lay->addWidget(m_export_text);
    m_export_bar = new QProgressBar(m_export_row);
    m_export_bar->setObjectName(QStringLiteral("export_progress"));
    export_lay->addWidget(m_export_bar, 1);
    auto *btn_stop = new QPushButton(QStringLiteral("停止匯出"), m_export_row);
    btn_stop->setObjectName(QStringLiteral("stop_export"));
    connect(btn_stop, &QPushButton::clicked, this, &PageJournal::stop_export);
    export_lay->addWidget(btn_stop);
    m_export_row->hide();
    box_lay->addWidget(m_export_row);
    connect(this, &PageJournal::export_step, m_export_bar, [this](int done, int total) {
        if (total > 0) {
            m_export_bar->setRange(0, total);
            m_export_bar->setValue(std::min(done, total));
        }
    });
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

PageJournal::~PageJournal()
{
    // Its reading and an export under way are asked to stop; the window's runner waits for them
    // at its close, a runner of the page's own here.
    m_reads.reset();
    if (m_export_stop)
        *m_export_stop = true;
    if (m_own_runner)
        m_own_runner->close(0, 2000);
}

Runner &PageJournal::runner()
{
    if (Runner *r = main ? main->background() : nullptr)
        return *r;
    if (!m_own_runner)
        m_own_runner = new Runner(this);
    return *m_own_runner;
}

// Flows that ended while another page was open appear on return, and a range that follows the
// journal moves on to the new day after midnight. Since reload() clears the detail pane, an
// explanation does not survive leaving the page.
void PageJournal::showEvent(QShowEvent *event)
{
    WizardPage::showEvent(event);
    reload();
}

void PageJournal::whole_range()
{
    const QDate today = QDate::currentDate();
    const std::optional<QDate> first = company_shown() ? m_company_first_day : std::nullopt;
    const QSignalBlocker b1(m_since), b2(m_until);
    m_since->setDate(first ? std::min(*first, today) : today);
    m_until->setDate(today);
    // This computer's range is read with the list.
    m_dates_chosen = false;
    reload();
}

JournalFilter PageJournal::asked_filter() const
{
    JournalFilter f = filter();
    if (!m_dates_chosen)
        f.since = f.until = std::nullopt; // until the user picks days: all of them
    return f;
}

// Index 0 in either box leaves that field of the filter at its default. The test is on the index
// and not on the data, because an empty site name is a real choice here.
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

// What one reading of the list brings back.
struct PageJournal::Listing {
    JournalFilter filter; // as asked, with the days the journal gives when they follow it
    std::optional<QDate> first_day;
    QStringList sites;
    int total = 0;
    std::vector<JournalRecord> first; // the first page
    QString error;
};

void PageJournal::reload()
{
    watch_writer();
    if (company_shown()) {
        reload_company();
        return;
    }
    JournalWriter *writer = main ? main->journal_writer() : nullptr;
    ++m_list;
    m_detail_id = 0;
    m_detail->clear();
    if (!writer || !m_reads) {
        m_loading = false;
        m_model->set_records({});
        m_lbl_site->setText(QString());
        m_lbl_count->setText(QStringLiteral("安裝紀錄沒有開啟"));
        return;
    }
    const QString site = writer->site();
    m_lbl_site->setText(site.isEmpty() ? QStringLiteral("目前未填") : QStringLiteral("目前：%1").arg(site));
    m_loading = true;
    m_lbl_count->setText(QStringLiteral("⏳ 讀取中…"));
    const JournalFilter asked = filter();
    const bool follow = !m_dates_chosen; // until the user picks days, from the first record to today
    const int list = m_list;
    m_reads->ask<Listing>(
        this,
        [asked, follow](Journal &j) {
            Listing got;
            got.filter = asked;
            QString e[4];
            got.first_day = j.first_day(&e[0]);
            if (follow) {
                const QDate today = QDate::currentDate();
                got.filter.since = got.first_day ? std::min(*got.first_day, today) : today;
                got.filter.until = today;
            }
            got.sites = j.sites(&e[1]);
            got.total = j.count(got.filter, &e[2]);
            got.first = j.records(got.filter, Journal::Detail::listing, &e[3], nullptr, PAGE_ROWS);
            for (const QString &error : e)
                if (got.error.isEmpty())
                    got.error = error;
            return got;
        },
        [this, list](Listing got) { listed(list, got); }, QStringLiteral("list"));
}

void PageJournal::listed(int list, const Listing &got)
{
    if (list != m_list || company_shown())
        return;
    m_loading = false;
    if (!got.error.isEmpty()) {
        m_model->set_records({});
        m_lbl_count->setText(QStringLiteral("安裝紀錄讀不到"));
        set_banner(banner, QStringLiteral("❌ 安裝紀錄讀不到（%1）").arg(got.error), false);
        return;
    }
    if (!m_dates_chosen) {
        const QSignalBlocker b1(m_since), b2(m_until);
        m_since->setDate(*got.filter.since);
        m_until->setDate(*got.filter.until);
    }
    refill_sites(got.sites);
    m_shown = got.filter;
    m_model->set_listing(got.total, got.first);
    m_lbl_count->setText(QStringLiteral("共 %1 筆").arg(m_model->total()));
    // The newest record first, in view: the table keeps no scroll position from earlier lists.
    m_table->scrollToTop();
}

void PageJournal::ask_more(const JournalRecord &last)
{
    if (!m_reads || company_shown())
        return;
    struct Page {
        std::vector<JournalRecord> records;
        QString error;
    };
    const int list = m_list;
    const JournalFilter f = m_shown;
    m_reads->ask<Page>(
        this,
        [f, last](Journal &j) {
            Page p;
            p.records = j.records(f, Journal::Detail::listing, &p.error, &last, PAGE_ROWS);
            return p;
        },
        [this, list](Page p) {
            if (list != m_list)
                return;
            if (!p.error.isEmpty()) {
                m_model->end_here();
                m_lbl_count->setText(QStringLiteral("共 %1 筆（其餘讀不到：%2）").arg(m_model->total()).arg(p.error));
                return;
            }
            const bool last_page = static_cast<int>(p.records.size()) < PAGE_ROWS;
            m_model->add_page(std::move(p.records), last_page);
        },
        QStringLiteral("more"));
}

// An empty or blank entry is valid and clears the site. The input is emptied afterwards, and the
// label filled by reload() shows what is in force.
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
    const JournalRecord *listed = m_model->record(row);
    if (!listed) {
        m_detail_id = 0;
        m_detail->clear();
        return;
    }
    // The company's records are read in full; this computer's are read again for the detail.
    if (company_shown() || !m_reads) {
        m_detail_id = 0;
        show_detail(*listed, {});
        return;
    }
    struct Read {
        std::optional<JournalRecord> record;
        QString error;
    };
    const qint64 id = listed->id;
    m_detail_id = id;
    m_reads->ask<Read>(
        this,
        [id](Journal &j) {
            Read r;
            r.record = j.record(id, &r.error);
            return r;
        },
        [this, id](Read r) {
            if (id == m_detail_id)
                show_detail(r.record, r.error);
        },
        QStringLiteral("record"));
}

void PageJournal::show_detail(const std::optional<JournalRecord> &r, const QString &error)
{
    if (!r) {
        if (error.isEmpty())
            m_detail->clear();
        else
            m_detail->setPlainText(QStringLiteral("這筆紀錄讀不到（%1）").arg(error));
        return;
    }
    // Messages and values come from modules and from the user: shown as text, never as markup.
    QStringList lines;
    for (const QString &line : record_lines(*r))
        lines << markup_escaped(line);
    m_detail->setHtml(QStringLiteral("<p>") + lines.join(QStringLiteral("<br>")) + QStringLiteral("</p>"));
}

bool PageJournal::export_csv(const QString &path)
{
    return start_export(false, path);
}

bool PageJournal::export_pdf(const QString &path)
{
    return start_export(true, path);
}

bool PageJournal::start_export(bool pdf, const QString &path)
{
    if (m_exporting) {
        set_banner(banner, QStringLiteral("⚠ 上一個匯出還在進行中；等它完成，或先按「停止匯出」。"), false);
        return false;
    }
    JournalWriter *writer = main ? main->journal_writer() : nullptr;
    // Where the records come from: this computer's journal file, read on the export's own
    // thread; the company's records or a journal in memory (the demo's), as they are now.
    const bool from_file = !company_shown() && m_reads && m_reads->apart() && writer;
    const QString journal_path = from_file ? writer->path() : QString();
    // The list as shown; one still being read, as it was asked for.
    const JournalFilter f = company_shown() || m_loading ? asked_filter() : m_shown;
    std::vector<JournalRecord> held;
    if (company_shown())
        held = m_model->records();
    else if (!from_file && writer && writer->reader())
        held = writer->reader()->records(f);
    else if (!from_file) {
        set_banner(banner, QStringLiteral("❌ 安裝紀錄沒有開啟，沒有東西可以匯出。"), false);
        return false;
    }
    // The site file opened in the window tallies its groups, expected against confirmed.
    std::vector<SiteFile> plans;
    if (pdf && main && main->opened_site())
        plans.push_back(main->opened_site()->file);

    auto stop = std::make_shared<std::atomic<bool>>(false);
    QPointer<PageJournal> self(this);
    Work work;
    work.name = QStringLiteral("journal-export-%1").arg(s_exports.fetch_add(1));
    work.stop = [stop] { *stop = true; };
    work.run = [=, held = std::move(held)](const Outbox &out) mutable {
        // How far it has come, said every so often, and asked whether to go on.
        QElapsedTimer since_told;
        since_told.start();
        const ExportStep step = [&](int done, int total) {
            if (since_told.elapsed() >= EXPORT_STEP_MS || done == 0) {
                since_told.restart();
                out.post([self, done, total] {
                    if (self)
                        self->export_step(done, total);
                });
            }
            return !*stop;
        };
        std::unique_ptr<Journal> journal;
        RecordSource source;
        int total = static_cast<int>(held.size());
        if (from_file) {
            journal = Journal::open_reader(journal_path, [stop] { return stop->load(); });
            QString error;
            total = journal->count(f, &error);
            source = [&journal, f](const std::function<bool(const JournalRecord &)> &take, QString *e) {
                return journal->each_record(f, Journal::Detail::full, take, e);
            };
        } else {
            source = records_from(std::move(held));
        }
        Exported how;
        if (!pdf) {
            how = tavimor::export_csv(path, source, total, step);
        } else {
            std::vector<JournalRecord> all = read_all(source, total, step, &how);
            if (how.written()) {
                // The report's own lines, after the records: told as a second stretch.
                bool stopped = false;
                how.error = write_report_pdf(path, all, f.since, f.until, plans,
                                             [&](int done, int lines) { return step(total + done, total + lines) ; },
                                             &stopped);
                how.stopped = stopped;
            }
        }
        if (how.unreadable)
            how.error = QStringLiteral("安裝紀錄讀不到（%1）").arg(how.error);
        out.post([self, pdf, path, how] {
            if (self)
                self->export_done(pdf, path, how.records, how.stopped, how.unreadable, how.error);
        });
    };
    const Started started = runner().start(std::move(work));
    if (!started) {
        set_banner(banner, QStringLiteral("❌ 現在不能匯出：視窗正在關閉。"), false);
        return false;
    }
    m_exporting = true;
    m_export_stop = stop;
    m_btn_csv->setEnabled(false);
    m_btn_pdf->setEnabled(false);
    m_export_text->setText(pdf ? QStringLiteral("正在做報告…") : QStringLiteral("正在匯出 CSV…"));
    m_export_bar->setRange(0, 0); // until the first count comes
    m_export_row->show();
    return true;
}

void PageJournal::stop_export()
{
    if (m_export_stop)
        *m_export_stop = true;
    m_export_text->setText(QStringLiteral("正在停止…"));
}

void PageJournal::export_done(bool pdf, const QString &path, int records, bool stopped, bool unreadable,
                              const QString &error)
{
    m_exporting = false;
    m_export_stop.reset();
    m_export_row->hide();
    m_btn_csv->setEnabled(true);
    m_btn_pdf->setEnabled(true);
    if (stopped) {
        set_banner(banner, QStringLiteral("ℹ 已停止匯出；%1 沒有寫出或改變。").arg(QDir::toNativeSeparators(path)));
    } else if (unreadable) {
        set_banner(banner, QStringLiteral("❌ %1；%2 沒有寫出或改變。").arg(error, QDir::toNativeSeparators(path)), false);
    } else if (!error.isEmpty()) {
        set_banner(banner,
                   pdf ? QStringLiteral("❌ ") + error
                       : QStringLiteral("❌ 無法寫入 %1：%2").arg(QDir::toNativeSeparators(path), error),
                   false);
    } else {
        set_banner(banner, pdf ? QStringLiteral("✅ 報告已存到 %1").arg(QDir::toNativeSeparators(path))
                               : QStringLiteral("✅ 已匯出 %1 筆到 %2").arg(records).arg(QDir::toNativeSeparators(path)));
        m_export_folder = QFileInfo(path).absolutePath();
    }
    emit export_ended(!stopped && error.isEmpty());
}

QString PageJournal::export_path(bool pdf) const
{
    // A folder that does not exist would make the dialog open in the working folder.
    QString folder = m_export_folder;
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    // The name holds the day but no time, so a second export of the same kind on one day proposes
    // the same file name.
    const QString stem = QStringLiteral("安裝紀錄-%1").arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd")));
    return QDir(folder).filePath(stem + (pdf ? QStringLiteral(".pdf") : QStringLiteral(".csv")));
}

void PageJournal::ask_and_export(bool pdf)
{
    const QString path = QFileDialog::getSaveFileName(
        this, pdf ? QStringLiteral("匯出報告（PDF）") : QStringLiteral("匯出 CSV"), export_path(pdf),
        pdf ? QStringLiteral("PDF (*.pdf)") : QStringLiteral("CSV (*.csv)"));
    // The dialog returns an empty path when the user cancels; nothing is written and the banner
    // stays as it was.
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
    if (writer == m_watched && (m_reads || !writer))
        return;
    if (m_watched)
        m_watched->disconnect(this);
    m_watched = writer;
    m_reads.reset();
    if (writer) {
        // A journal file is read on a thread of its own; one already open (the demo's) where it is.
        if (!writer->path().isEmpty())
            m_reads = std::make_unique<JournalReads>(runner(), writer->path());
        else if (Journal *here = writer->reader())
            m_reads = std::make_unique<JournalReads>(here);
        m_model->set_more([this](const JournalRecord &last) { ask_more(last); });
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
    ++m_list; // an answer for this computer's list that comes now is not shown
    m_loading = false;
    m_detail->clear();
    if (address.isEmpty()) {
        m_model->set_records({});
        m_lbl_count->setText(QStringLiteral("還沒設定公司紀錄伺服器"));
        return;
    }
    const JournalFilter f = asked_filter();
    const int read = ++m_company_read;
    m_lbl_count->setText(QStringLiteral("⏳ 正在讀全公司的紀錄…"));
    QPointer<PageJournal> self(this);
    // A read of its own each time: one that waits for a server that does not answer holds no
    // later one up, and is left to end on its own at close.
    Work work;
    work.name = QStringLiteral("company-records-%1").arg(read);
    work.run = [self, address, f, read](const Outbox &out) {
        auto got = std::make_shared<const CompanyRecords>(read_company(address, f));
        out.post([self, got, read] {
            if (self)
                self->company_read(*got, read);
        });
    };
    if (!runner().start(std::move(work)))
        m_lbl_count->setText(QStringLiteral("全公司的紀錄讀不到：視窗正在關閉"));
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
