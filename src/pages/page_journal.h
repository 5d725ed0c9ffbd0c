#pragma once

#include "journal_model.h"
#include "page_kit.h"

#include <QDate>

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTextBrowser;

namespace tavimor {

class Journal;

// The installation record: every ended flow, newest first, filtered by days, site and outcome;
// a click explains the record; the site for later records is set here; CSV and PDF export.
// Reads the journal afresh each time it is shown.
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

    [[nodiscard]] JournalModel *model() const { return m_model; }
    [[nodiscard]] QTableView *table() const { return m_table; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    [[nodiscard]] JournalFilter filter() const;
    // The records the table shows, in full, for the exports.
    [[nodiscard]] std::vector<JournalRecord> shown_records() const;
    void refill_sites();
    void ask_and_export(bool pdf);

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
    bool m_dates_chosen = false; // the user picked days; otherwise the range follows the journal
    QString m_export_folder;     // of the last export
};

} // namespace tavimor
