#pragma once

#include "continuous.h"
#include "errors.h"
#include "flows.h"
#include "module_params.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>
#include <vector>

namespace tavimor {

// What a flow did to the module: the kind of flow its caller ran.
using Operation = FlowKind;
// How it ended. `read` is a read that succeeded; a write is `verified` only after its read-back
// agreed; `held` is a module of a continuous run whose read-out showed it already held what was to
// be written (nothing written); `maybe_written` is any failure after the module had accepted the
// write.
enum class Outcome { verified, held, read, failed, conflict, aborted, maybe_written };

[[nodiscard]] QString operation_key(Operation op);  // "read", "write", …
[[nodiscard]] QString operation_text(Operation op); // "讀取設定", "情境寫入", …
[[nodiscard]] std::optional<Operation> operation_from_key(const QString &key);
[[nodiscard]] QString outcome_key(Outcome o);  // "verified", "held", "read", "failed", "conflict", "aborted", "maybe_written"
[[nodiscard]] QString outcome_text(Outcome o); // "✅ 已回讀確認", …
[[nodiscard]] std::optional<Outcome> outcome_from_key(const QString &key);
[[nodiscard]] const std::vector<Outcome> &all_outcomes();
// "一對一", "一對多", "中繼延伸"; the key itself for anything else.
[[nodiscard]] QString scenario_text(const QString &kind);

// Where the parameters of a record come from.
enum class ParamsFrom { none, read, written };

// One ended flow. Never holds a radio password or anything derived from one.
struct JournalRecord {
    qint64 id = 0;
    // The record's identity, given once when it is first kept: the same record reaching the
    // journal twice (written, and also set aside unwritten at close) is stored once.
    QString uid;
    QDateTime at; // local time with its offset from UTC
    QString site;
    QString port, adapter, adapter_serial;
    QString program; // program version that made the record
    Operation operation = Operation::read;
    // Writes: what the page chose (scenario writes) or what was written (pairing code, rate).
    QString scenario, node, distance;
    std::optional<int> channel, code, baud;
    std::optional<bool> encrypt;
    // The group code of the site file a scenario write was made from; empty for any other.
    QString group_code;
    Outcome outcome = Outcome::failed;
    QString message;
    // What the module was before a successful write: the other node whose role it held (now
    // replaced), whether it already held the written role, whether the rate was already right.
    QString replaced;
    std::optional<bool> already_held, unchanged;
    // What tells the module apart from the next: its 13 values before anything was changed (the
    // read-out the flow made first, where it made one), and the moment a continuous run saw it
    // arrive on the adapter (invalid for a module that was not seen arriving).
    std::optional<ModuleParams> before;
    QDateTime arrived;
    // The values after: what the flow read (a read, or the read-out of a module that already held
    // its role), or what the module read back after a verified write.
    ParamsFrom params_from = ParamsFrom::none;
    ModuleParams params; // 13 values and rssi
    // Who made the record (the installer's name set on the record page; empty: none set) and on
    // which computer (its host name).
    QString installer, computer;
};

// The outcome of a failed flow.
[[nodiscard]] Outcome outcome_of(const Failure &failure);

// The adapter behind a port name or device path, where the platform knows it.
struct AdapterInfo {
    QString description, serial;
};
[[nodiscard]] AdapterInfo adapter_of(const QString &port);

// The record of one ended flow: `result` after success, otherwise `failure`.
// The password of `args` is never looked at.
[[nodiscard]] JournalRecord record_of(Operation op, const FlowArgs &args, const FlowResult *result,
                                      const Failure *failure);

// The records of one run, made from what the run was started with: the flow, its arguments
// (without the password, which no record needs) and the adapter behind the port, which may be
// gone by the run's end.
class RunRecords {
public:
    RunRecords(Operation op, const FlowArgs &args, AdapterInfo adapter);
    // The run's records are kept on this site (a write from a site file), not on the journal's
    // current one; an empty site leaves the journal's.
    void set_site(const QString &site) { m_site = site; }
    // The run's end: `result` after success, otherwise `failure`.
    [[nodiscard]] JournalRecord ended(const FlowResult *result, const Failure *failure) const;
    // One module of a continuous run (done, held or failed), as a single press would leave it,
    // with its arrival; none for the other steps.
    [[nodiscard]] std::optional<JournalRecord> module(const SeriesEvent &event) const;

private:
    Operation m_op;
    FlowArgs m_args;
    AdapterInfo m_adapter;
    QString m_site;
};

struct JournalFilter {
    std::optional<QDate> since, until; // local days, both inclusive
    std::optional<QString> site;
    std::optional<Outcome> outcome;
};

// Plain-language lines of a record: what was done, where, how it ended, then the module's
// settings explained.
[[nodiscard]] QStringList record_lines(const JournalRecord &r);
// Role of the module as the report names it: the node of a scenario write, else the operation.
[[nodiscard]] QString record_role(const JournalRecord &r);

[[nodiscard]] QJsonObject record_json(const JournalRecord &r);
// UTF-8 with a byte-order mark, one header line, fields quoted where needed, CRLF line ends.
[[nodiscard]] QByteArray records_csv(const std::vector<JournalRecord> &records);
// The same a piece at a time, for writing while the records are read: the byte-order mark with
// the header line, then one line per record.
[[nodiscard]] QByteArray csv_head();
[[nodiscard]] QByteArray csv_line(const JournalRecord &r);

} // namespace tavimor
