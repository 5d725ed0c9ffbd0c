#pragma once

#include "journal_model.h"
#include "journal_server.h"
#include "page_kit.h"

#include <QDate>
#include <QPointer>
#include <atomic>
#include <memory>

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableView;
class QTextBrowser;

namespace tavimor {

class Journal;
class JournalReads;
class JournalWriter;
class Runner;

// The installation record: every ended flow, newest first, filtered by days, site and outcome;
// a click explains the record; the site for later records is set here; CSV and PDF export.
// Reads the journal afresh each time it is shown. The installer's name and the company's server
// are set here too; the page then shows, in one place, where this computer's records stand with
// the server, and can list the company's records for the same filters and exports.
//
// The window never waits for the journal or the server: this computer's records are read on a
// thread of their own (JournalReads), the list a page at a time as it is scrolled, a clicked
// record on its own; the company's records on another; an export on a third, with its progress
// shown and a button that stops it. Each answer that comes back for a list no longer shown is
// dropped.
class PageJournal : public WizardPage {
    Q_OBJECT
public:
    explicit PageJournal(PageServices *main, QWidget *parent = nullptr);
    ~PageJournal() override;

    // Reads the journal again with the filters as they stand; the list follows (loading()).
    void reload();
    void set_site();
    // Explains the record of that table row, read in full from the journal; the explanation
    // follows.
    void show_record(int row);
    // Start writing the records the list shows to `path`, on a thread of their own; false (with
    // the banner saying why) when the export could not start. Its end is export_ended().
    bool export_csv(const QString &path);
    bool export_pdf(const QString &path);
    // Asks a running export to stop; the file is then left as it was.
    void stop_export();
    [[nodiscard]] bool exporting() const { return m_exporting; }
    // Where the export dialog opens: the folder of the last export, else the user's documents
    // folder, else the home folder; never the program's working folder.
    [[nodiscard]] QString export_path(bool pdf) const;
    void whole_range();
    void set_installer();
    // Sets the company's server from its field; false (the banner saying why, the field
    // emptied) when the address is refused.
    bool set_server();
    // The company's records from its server, or this computer's.
    void show_company(bool company);
    [[nodiscard]] bool company_shown() const;
    // The server's state as the page shows it.
    [[nodiscard]] QString server_text() const;
    // A list asked for has not come yet.
    [[nodiscard]] bool loading() const { return m_loading; }

    [[nodiscard]] JournalModel *model() const { return m_model; }
    [[nodiscard]] QTableView *table() const { return m_table; }

signals:
    // How far the export has come (`done` of `total` records or lines; `total` -1: not known).
    void export_step(int done, int total);
    // The export has ended: the file was written, or not (stopped, or failed: the banner says so).
    void export_ended(bool written);

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct Listing;
    [[nodiscard]] JournalFilter filter() const;
    // The filter as asked for: without days while they follow the journal (all of them).
    [[nodiscard]] JournalFilter asked_filter() const;
    void refill_sites(const QStringList &sites);
    void ask_and_export(bool pdf);
    bool start_export(bool pdf, const QString &path);
    void export_done(bool pdf, const QString &path, int records, bool stopped, bool unreadable, const QString &error);
    void watch_writer();
    void show_server_state(const ServerState &state);
    void reload_company();
    void company_read(const CompanyRecords &got, int generation);
    void listed(int list, const Listing &got);
    void ask_more(const JournalRecord &last);
    void show_detail(const std::optional<JournalRecord> &r, const QString &error);
    [[nodiscard]] Runner &runner();

    JournalModel *m_model;
    QTableView *m_table;
    QTextBrowser *m_detail;
    QLineEdit *m_ed_site;
    QLabel *m_lbl_site;
    QLabel *m_lbl_count;
    QDateEdit *m_since;
    QDateEdit *m_until;
    QComboBox *m_cmb_site;
    QComboBox *m_cmb_outcome;
    QLineEdit *m_ed_installer;
    QLineEdit *m_ed_server;
    QLabel *m_lbl_server;
    QComboBox *m_cmb_source;
    QPushButton *m_btn_csv;
    QPushButton *m_btn_pdf;
    QWidget *m_export_row;
    QProgressBar *m_export_bar;
    QLabel *m_export_text;
    QPointer<JournalWriter> m_watched;
    Runner *m_own_runner = nullptr;       // when the window has none to lend
    std::unique_ptr<JournalReads> m_reads; // this computer's records, for the writer watched
    int m_list = 0;                        // the latest list asked for; older answers are dropped
    bool m_loading = false;
    JournalFilter m_shown;                 // the filter of the list shown, its days as read
    qint64 m_detail_id = 0;                // the record whose explanation was asked for last
    int m_company_read = 0; // the latest read of the company's records; older answers are dropped
    std::optional<QDate> m_company_first_day;
    bool m_dates_chosen = false; // the user picked days; otherwise the range follows the journal
    QString m_export_folder;     // of the last export
    bool m_exporting = false;
    QString m_export_work;       // the running export's name on the runner
    std::shared_ptr<std::atomic<bool>> m_export_stop;
};

} // namespace tavimor
