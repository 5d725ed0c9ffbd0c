#pragma once

#include "continuous.h"
#include "errors.h"
#include "flows.h"
#include "link_test.h"
#include "module_params.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace tavimor {

// What a flow did to the module: the kind of flow its caller ran.
using Operation = FlowKind;
// How it ended. `read` is a read that succeeded; a write is `verified` only after its read-back
// agreed; `held` is a module of a continuous run whose read-out showed it already held what was to
// be written (nothing written); `maybe_written` is any failure after the module had accepted the
// write. A link test's pair is `link_ok` when every frame came both ways, `link_failed` otherwise
// (`aborted` when 中斷 came before it was through).
enum class Outcome { verified, held, read, failed, conflict, aborted, maybe_written, link_ok, link_failed };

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

    // A link test, one record per pair: this record's port and values are the pair's A side (its
    // signal strength as read after the frames), these the other end's, and what went each way.
    QString peer_port, peer_adapter, peer_adapter_serial, peer_node;
    std::optional<ModuleParams> peer; // 13 values and rssi
    std::optional<int> link_frames;
    std::optional<int> link_sent_out, link_got_out;   // this end to the peer: sent, received there
    std::optional<int> link_sent_back, link_got_back; // the peer to this end
    std::optional<int> round_trip_ms;
    LinkFacts::Stop link_stop = LinkFacts::Stop::none;
};

// The outcome of a failed flow.
[[nodiscard]] Outcome outcome_of(const Failure &failure);

// A link test's pair as its record and the report read it back.
[[nodiscard]] LinkFacts link_facts(const JournalRecord &r);
// "lost_a", "lost_b", "aborted"; empty for a pair that ran through.
[[nodiscard]] QString link_stop_key(LinkFacts::Stop stop);
[[nodiscard]] LinkFacts::Stop link_stop_from_key(const QString &key);

// The adapter behind a port name or device path, where the platform knows it.
struct AdapterInfo {
    QString description, serial;
};
[[nodiscard]] AdapterInfo adapter_of(const QString &port);

// The record of one ended flow: `result` after success, otherwise `failure`.
// The password of `args` is never looked at.
[[nodiscard]] JournalRecord record_of(Operation op, const FlowArgs &args, const FlowResult *result,
                                      const Failure *failure);

// One record per pair the link test started, each at the moment the pair ended, with the adapter
// behind each port (`adapter_of`, given: the adapters may be gone by the end).
[[nodiscard]] std::vector<JournalRecord> link_records(const LinkTestResult &result,
                                                      const std::function<AdapterInfo(const QString &)> &adapter);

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
