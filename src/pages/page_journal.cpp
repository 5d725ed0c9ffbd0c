#include "page_journal.h"

#include "journal.h"
#include "journal_writer.h"
#include "journal_report.h"
#include "page_services.h"

#include <QComboBox>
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

namespace tavimor {

namespace {

const QString ALL_SITES = QStringLiteral("全部案場");
const QString NO_SITE = QStringLiteral("（未填案場）");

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
    m_lbl_site->setStyleSheet(QStringLiteral("color:#666;"));
    site_row->addWidget(m_lbl_site);
    auto *btn_csv = new QPushButton(QStringLiteral("匯出 CSV"), box);
    connect(btn_csv, &QPushButton::clicked, this, [this] { ask_and_export(false); });
    site_row->addWidget(btn_csv);
    auto *btn_pdf = new QPushButton(QStringLiteral("匯出報告（PDF）"), box);
    btn_pdf->setObjectName(QStringLiteral("write"));
    connect(btn_pdf, &QPushButton::clicked, this, [this] { ask_and_export(true); });
    site_row->addWidget(btn_pdf);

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
    filter_row->addWidget(m_cmb_outcome);
    filter_row->addStretch(1);
    m_lbl_count = new QLabel(this);
    m_lbl_count->setStyleSheet(QStringLiteral("color:#666;"));
    filter_row->addWidget(m_lbl_count);
    root->addWidget(box);
    guard_wheel({m_since, m_until, m_cmb_site, m_cmb_outcome});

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
    const QSignalBlocker b1(m_since), b2(m_until);
    m_since->setDate(j && j->first_day() ? std::min(*j->first_day(), today) : today);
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

void PageJournal::refill_sites()
{
    Journal *j = main ? main->journal() : nullptr;
    const QString keep = m_cmb_site->currentIndex() > 0 ? m_cmb_site->currentData().toString() : QString();
    const bool keep_any = m_cmb_site->currentIndex() <= 0;
    const QSignalBlocker block(m_cmb_site);
    m_cmb_site->clear();
    m_cmb_site->addItem(ALL_SITES);
    if (!j)
        return;
    for (const QString &s : j->sites())
        m_cmb_site->addItem(s.isEmpty() ? NO_SITE : s, s);
    if (!keep_any) {
        const int at = m_cmb_site->findData(keep);
        m_cmb_site->setCurrentIndex(at < 0 ? 0 : at);
    }
}

void PageJournal::reload()
{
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
    refill_sites();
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
    const std::optional<JournalRecord> r = j && listed ? j->record(listed->id) : std::nullopt;
    if (!r) {
        m_detail->clear();
        return;
    }
    // Messages and values come from modules and from the user: shown as text, never as markup.
    QStringList lines;
    for (const QString &line : record_lines(*r))
        lines << line.toHtmlEscaped();
    m_detail->setHtml(QStringLiteral("<p>") + lines.join(QStringLiteral("<br>")) + QStringLiteral("</p>"));
}

std::vector<JournalRecord> PageJournal::shown_records() const
{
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

} // namespace tavimor
