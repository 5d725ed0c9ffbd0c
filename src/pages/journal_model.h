#pragma once

#include "journal_record.h"

#include <QAbstractTableModel>
#include <vector>

namespace tavimor {

// The journal's records as a table, newest first: one row per record, the columns a reader
// scans for (time, site, port, what was done, channel, pairing code, distance, outcome).
class JournalModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { col_time, col_site, col_port, col_role, col_channel, col_code, col_distance, col_outcome, col_count };

    using QAbstractTableModel::QAbstractTableModel;

    void set_records(std::vector<JournalRecord> records);
    [[nodiscard]] const std::vector<JournalRecord> &records() const { return m_records; }
    [[nodiscard]] const JournalRecord *record(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<JournalRecord> m_records;
};

// Colour of an outcome as the status colours give it.
[[nodiscard]] const char *outcome_colour(Outcome o);

} // namespace tavimor
