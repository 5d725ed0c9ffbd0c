#pragma once

#include "journal_record.h"

#include <QAbstractTableModel>
#include <functional>
#include <vector>

namespace tavimor {

// The journal's records as a table, newest first: one row per record, the columns a reader
// scans for (time, site, port, what was done, channel, pairing code, distance, outcome). A list
// of this computer's records comes a page at a time: the first with the whole count, the next
// each time the list is scrolled to its end (Qt's fetchMore(), which asks `more` for the page
// after the last row); the company's records come all at once.
class JournalModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { col_time, col_site, col_port, col_role, col_channel, col_code, col_distance, col_outcome, col_count };

    using QAbstractTableModel::QAbstractTableModel;

    // Every record at once.
    void set_records(std::vector<JournalRecord> records);
    // A list of `total` records, of which `first` are the first page.
    void set_listing(int total, std::vector<JournalRecord> first);
    // The page after the last row, as `more` was asked for it; fewer than asked end the list.
    void add_page(std::vector<JournalRecord> page, bool last);
    // Asked for the page after `last` (once, until add_page() or a new list).
    void set_more(std::function<void(const JournalRecord &last)> more) { m_more = std::move(more); }
    // The list could not be read further: no more pages are asked for.
    void end_here();

    // The rows read so far.
    [[nodiscard]] const std::vector<JournalRecord> &records() const { return m_records; }
    [[nodiscard]] const JournalRecord *record(int row) const;
    // The records the list holds in all, also those not read yet.
    [[nodiscard]] int total() const { return m_total; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

private:
    std::vector<JournalRecord> m_records;
    int m_total = 0;
    bool m_asked = false; // the next page has been asked for
    bool m_ended = false; // nothing more is asked for
    std::function<void(const JournalRecord &)> m_more;
};

// Colour of an outcome as the status colours give it.
[[nodiscard]] const char *outcome_colour(Outcome o);

} // namespace tavimor
