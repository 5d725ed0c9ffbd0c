#pragma once

#include "journal_model.h"
#include "journal_server.h"
#include "page_kit.h"

#include <QDate>
#include <QPointer>

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTextBrowser;

namespace tavimor {

class Journal;
class JournalWriter;

// The installation record: every ended flow, newest first, filtered by days, site and outcome;
// a click explains the record; the site for later records is set here; CSV and PDF export.
// Reads the journal afresh each time it is shown. The installer's name and the company's server
// are set here too; the page then shows, in one place, where this computer's records stand with
// the server, and can list the company's records (read on a thread of their own: the window
// never waits for the server) for the same filters and exports.
class PageJournal : public WizardPage {
    Q_OBJECT
public:
    explicit PageJournal(PageServices *main, QWidget *parent = nullptr);

    // Re-reads the journal with the filters as they stand.
    void reload();
    void set_site();
    // Explains the record of that table row, read in full from the journal.
    void show_record(int row);
    // Both return false (with the banner saying why) when nothing could be written.
    bool export_csv(const QString &path);
    bool export_pdf(const QString &path);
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

    [[nodiscard]] JournalModel *model() const { return m_model; }
    [[nodiscard]] QTableView *table() const { return m_table; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    [[nodiscard]] JournalFilter filter() const;
    // The records the table shows, in full, for the exports.
    [[nodiscard]] std::vector<JournalRecord> shown_records() const;
    void refill_sites(const QStringList &sites);
    void ask_and_export(bool pdf);
    void watch_writer();
    void show_server_state(const ServerState &state);
    void reload_company();
    void company_read(const CompanyRecords &got, int generation);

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
    QPointer<JournalWriter> m_watched;
    int m_company_read = 0; // the latest read of the company's records; older answers are dropped
    std::optional<QDate> m_company_first_day;
    bool m_dates_chosen = false; // the user picked days; otherwise the range follows the journal
    QString m_export_folder;     // of the last export
};

} // namespace tavimor
