#pragma once

#include "journal_record.h"

#include <QJsonObject>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>
#include <vector>

namespace tavimor {

// The record table, column by column, in the order the table has them. The one place that says
// what each column holds: the SQL insert and select, the CSV header and cells, the JSON keys and
// the side file of records not yet written are all made from it.
enum class ColumnType { text, integer, flag };
// Where a column's value goes in the JSON form: among the record's own keys, or in the object of
// the module's values after ("read" or "written", after where they came from), before, or of a
// link test's other end ("peer").
enum class JsonPlace { record, values_after, values_before, values_peer };

struct JournalColumn {
    QString name;    // the SQL column
    QString json;    // the key in the JSON form; empty: not there
    QString heading; // the CSV header; empty: not in the CSV
    ColumnType type = ColumnType::text;
    bool listing = false;     // read for a list of records as well as in full
    bool json_always = false; // in the JSON form even when empty
    bool nullable = false;    // a text kept as null when absent; other texts hold '' for nothing
    JsonPlace json_place = JsonPlace::record;
    // The value stored; a null value is an absent one.
    std::function<QVariant(const JournalRecord &)> store;
    // Sets the record from a stored value; the columns are loaded in table order.
    std::function<void(JournalRecord &, const QVariant &)> load;
    // The cell as the record page says it.
    std::function<QString(const JournalRecord &)> shown;
};

[[nodiscard]] const std::vector<JournalColumn> &journal_columns();

// The SQL column list, "id, at, …"; `listing`: only the columns a list of records reads.
[[nodiscard]] QString column_list(bool listing = false);
// A record from the values of one row, in the order of column_list(listing).
[[nodiscard]] JournalRecord record_from_values(const std::vector<QVariant> &values, bool listing = false);

// Every stored value under its column name: a record in the side file.
[[nodiscard]] QJsonObject record_stored_json(const JournalRecord &r);
[[nodiscard]] JournalRecord record_from_stored_json(const QJsonObject &o);

// A CSV cell that a spreadsheet would take for a formula ("=", "+", "-", "@", a tab or a carriage
// return first) gets an apostrophe in front; a plain negative number ("-47", "-3.5") is left as
// it is.
[[nodiscard]] QString spreadsheet_safe(const QString &cell);

} // namespace tavimor
