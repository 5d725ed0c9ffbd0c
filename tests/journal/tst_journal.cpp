// The installation journal: a record's way from a flow's end into the file and back, filters, the
// site, what never reaches the file, two programs appending at once, a damaged or unwritable
// file, and the CSV export read back by a separate parser.

#include "errors.h"
#include "journal.h"
#include "journal_columns.h"
#include "plans.h"
#include "process_end.h"
#include "readout.h"

#include "build_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimeZone>
#include <atomic>
#include <thread>

using namespace tavimor;

// Drives the journal from outside: flow arguments and a result or failure become a JournalRecord
// through record_of or RunRecords, the record is appended to a SQLite file in a temporary folder,
// and what records(), record_json, record_lines or records_csv give back is compared. The
// data-driven tests take their inputs and expected values from the slot of the same name ending in
// _data, and the metatype declarations let the program's own types travel in those columns. The
// executable also serves as its own second program: main runs an appending or file-holding child
// when started with the matching arguments, and the tests for shared files start it that way. The
// order of steps matters there, since a journal must be open, closed or held by the child at the
// right moment.
Q_DECLARE_METATYPE(tavimor::FlowArgs)
Q_DECLARE_METATYPE(std::optional<tavimor::FlowResult>)
Q_DECLARE_METATYPE(std::optional<tavimor::Failure>)
Q_DECLARE_METATYPE(std::optional<tavimor::ModuleParams>)

namespace {


// Starts from the defaults and overrides what a read-out of this module would show, signal
// strength included. The CSV and record-line tests look for these values as literal text (923,
// 0005, 05, -47), so a change here has to be made there too.
ModuleParams readout_p2p_a()
{
    ModuleParams p = DEFAULTS();
    p.rfrq = 923;
    p.usad = 1;
    p.addr = QStringLiteral("0005");
    p.ntid = QStringLiteral("05");
    p.rssi = -47;
    return p;
}

FlowArgs write_args(int code, bool encrypt, const QString &group_code = {})
{
    const Plan plan = plan_p2p(2, code, QStringLiteral("far"), encrypt);
    FlowArgs a;
    a.port = QStringLiteral("ttyUSB0");
    a.params = plan[0].params;
    a.others.emplace_back(plan[1].name, plan[1].params);
    if (encrypt)
        a.password = pair_password(code);
    a.note = WriteNote{QStringLiteral("p2p"), plan[0].name, 2, code, QStringLiteral("far")};
    a.note->group_code = group_code;
    return a;
}

// A link test of a one-to-many group as the flow leaves it: the master on COM3, receivers on COM4
// (passed) and COM5 (its adapter pulled during the way back), and a third pair never started.
LinkTestResult link_test_result()
{
    const Plan plan = plan_p2mp(1, 5, QStringLiteral("far"));
    LinkTestResult r;
    r.frames = 20;
    r.ends = {LinkEnd{QStringLiteral("COM3"), plan[0].params, plan[0].name},
              LinkEnd{QStringLiteral("COM4"), plan[1].params, plan[1].name},
              LinkEnd{QStringLiteral("COM5"), plan[1].params, plan[1].name},
              LinkEnd{QStringLiteral("COM6"), plan[1].params, plan[1].name}};
    LinkGroup g;
    g.kind = QStringLiteral("p2mp");
    g.channel = 1;
    g.code = 5;
    g.distance = QStringLiteral("far");
    g.pairs = {{0, 1}, {0, 2}, {0, 3}};
    r.group = g;
    const QDateTime at(QDate(2026, 7, 2), QTime(10, 0), QTimeZone(8 * 3600));
    LinkPairRun ok{0, 1, true, {20, 20, 0.041}, {20, 20, 0.043}, -45, -47};
    ok.ended = at;
    LinkPairRun lost{0, 2, true, {20, 18, 0.04}, {7, 6, 0.04}, std::nullopt, std::nullopt, LinkFacts::Stop::lost_b};
    lost.ended = at.addSecs(5);
    LinkPairRun never{0, 3};
    never.stop = LinkFacts::Stop::lost_a;
    r.pairs = {ok, lost, never};
    return r;
}

// RFC 4180 reader, written apart from the exporter: quoted fields, doubled quotes, line breaks
// inside quotes, CRLF between records. Outside quotes a lone CR or LF ends a record too, as
// spreadsheet programs read it.
QList<QStringList> parse_csv(const QString &text)
{
    // Works as a small state machine with one flag, quoted. For example, the text "a""b",c
    // followed by CRLF gives one row of two fields, a"b and c.
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // The doubled quote has to be tested before the closing quote, otherwise the first of
            // the two would end the field. The length check keeps a quote at the very end of the
            // text from reading past it.
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            row << field;
            field.clear();
        } else if (c == u'\r' || c == u'\n') {
            // A line end closes the open field as well as the row, so the last column is kept even
            // when it is empty. A line break the exporter failed to quote would therefore show up
            // as an extra row, which the row counts in the tests catch.
            row << field;
            rows << row;
            row.clear();
            field.clear();
            // The LF of a CRLF pair is skipped here; left in place it would end a second, empty
            // record.
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
        } else {
            field += c;
        }
    }
    // Picks up a last record that has no line end. After a final CRLF both field and row are
    // empty, so no extra row is added and the row count stays heading plus records.
    if (!field.isEmpty() || !row.isEmpty())
        rows << (row << field);
    return rows;
}

// Joins the contents of the files directly inside dir; the iterator is not told to go into
// subfolders. That takes in SQLite's "-wal" and "-shm" files when they are there, not only the
// database itself. A file that can't be opened adds nothing, which is why the caller first checks
// that the result isn't empty.
QByteArray all_bytes_under(const QString &dir)
{
    QByteArray bytes;
    QDirIterator it(dir, QDir::Files);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly))
            bytes += f.readAll();
    }
    return bytes;
}

// A journal as the first version of the program made it, with one record.
const char *const V1_SCHEMA[] = {
    "PRAGMA journal_mode=WAL",
    "CREATE TABLE record (id INTEGER PRIMARY KEY AUTOINCREMENT, at TEXT NOT NULL, at_ms INTEGER NOT NULL,"
    " day TEXT NOT NULL, site TEXT NOT NULL DEFAULT '', port TEXT NOT NULL DEFAULT '',"
    " adapter TEXT NOT NULL DEFAULT '', adapter_serial TEXT NOT NULL DEFAULT '', program TEXT NOT NULL DEFAULT '',"
    " operation TEXT NOT NULL, scenario TEXT NOT NULL DEFAULT '', node TEXT NOT NULL DEFAULT '',"
    " distance TEXT NOT NULL DEFAULT '', channel INTEGER, code INTEGER, baud INTEGER, encrypt INTEGER,"
    " outcome TEXT NOT NULL, message TEXT NOT NULL DEFAULT '', params_from TEXT NOT NULL DEFAULT '',"
    " replaced TEXT NOT NULL DEFAULT '', already_held INTEGER, unchanged INTEGER, tfrq INTEGER, rfrq INTEGER,"
    " buad INTEGER, uamf INTEGER, rapw INTEGER, band INTEGER, spft INTEGER, cdrt INTEGER, usad INTEGER,"
    " uspw INTEGER, addr TEXT, ntid TEXT, rely INTEGER, rssi INTEGER)",
    "CREATE INDEX record_day ON record(day)",
    "CREATE INDEX record_at ON record(at_ms)",
    "CREATE TABLE setting (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "INSERT INTO record (at, at_ms, day, operation, node, outcome, message, params_from, addr)"
    " VALUES ('2026-03-02T10:00:00.000+08:00', 1772416800000, '2026-03-02', 'write', 'A 台', 'verified', 'old',"
    " 'written', '0005')",
    "PRAGMA user_version=1",
};

// Holds the journal open until its standard input ends.
int child_hold_open(const QString &path)
{
    // The word "open" is printed only after Journal::open has returned, so the parent may take it
    // as the sign that the files exist and are in use.
    auto j = Journal::open(path);
    std::printf("open\n");
    // Standard output is a pipe here and would be buffered; without the flush the parent would
    // wait for the line until its timeout.
    std::fflush(stdout);
    // Blocks until the parent closes the write channel. The journal goes out of scope on return,
    // which is what lets go of the file.
    while (std::getchar() != EOF) {
    }
    return 0;
}

// Appends `n` records; fails only for a record that was lost. One that had to wait longer than
// an append's patience (a loaded machine) is in the side file, which the next opening merges.
int child_append(const QString &path, const QString &tag, int n)
{
    auto j = Journal::open(path);
    // The tag and the running number make each message unique, for example A-0 to A-499, so the
    // parent can name a missing record.
    for (int i = 0; i < n; ++i) {
        JournalRecord r;
        r.operation = Operation::read;
        r.outcome = Outcome::read;
        r.message = QStringLiteral("%1-%2").arg(tag).arg(i);
        // Starts at lost, so an append that didn't report where the record went counts as a
        // failure.
        Journal::Kept kept = Journal::Kept::lost;
        const QString warning = j->append(r, &kept);
        if (kept == Journal::Kept::lost) {
            // The parent prints this standard error text when the exit code isn't 0.
            std::fprintf(stderr, "%s\n", qPrintable(warning));
            return 1;
        }
    }
    return 0;
}

// As a short command-line run does, `n` times over: opens the journal, reads its settings and
// some records, appends one record, closes. Fails when a step gave up on the journal before it
// had waited the whole patience for another process, or gave up without saying that another
// program holds it.
int child_short_runs(const QString &path, const QString &tag, int n)
{
    for (int i = 0; i < n; ++i) {
        QElapsedTimer took;
        took.start();
        const auto gave_up = [&](const char *step, const QString &said) {
            if (took.elapsed() >= Journal::PATIENCE_MS && said.contains(Journal::held_text()))
                return false; // a machine so loaded that the wait ran out: said as it is
            std::fprintf(stderr, "%s-%d %s after %lld ms: %s\n", qPrintable(tag), i, step, took.elapsed(), qPrintable(said));
            return true;
        };
        QString said;
        auto j = Journal::open(path, &said, 100);
        if (!said.isEmpty() && gave_up("open", said))
            return 1;
        (void)j->site(&said);
        if (!said.isEmpty() && gave_up("site", said))
            return 1;
        (void)j->records(JournalFilter{QDate::currentDate(), std::nullopt, std::nullopt, std::nullopt},
                         Journal::Detail::listing, &said, nullptr, 20);
        if (!said.isEmpty() && gave_up("records", said))
            return 1;
        JournalRecord r;
        r.operation = Operation::read;
        r.outcome = Outcome::read;
        r.message = QStringLiteral("%1-%2").arg(tag).arg(i);
        Journal::Kept kept = Journal::Kept::lost;
        said = j->append(r, &kept);
        if (kept == Journal::Kept::lost || (kept == Journal::Kept::side_file && gave_up("append", said)))
            return 1;
    }
    return 0;
}

// Holds the journal on a connection of its own for `ms`: its write lock, as another program's
// write does, or the whole file, as a program does while it closes the journal and folds its log
// into it (no connection that is not open yet can read it meanwhile).
class Holder {
public:
    enum class What { write_lock, whole_file };
    Holder(const QString &path, What what, int ms)
        : m_thread([this, path, what, ms] {
              const QString name = QStringLiteral("holder");
              {
                  QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
                  db.setDatabaseName(path);
                  QSqlQuery q(db);
                  if (db.open()
                      && (what == What::write_lock || q.exec(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE")))
                      && q.exec(QStringLiteral("BEGIN IMMEDIATE"))
                      && q.exec(QStringLiteral("INSERT INTO setting (key, value) VALUES ('holder', 'x')"))) {
                      m_held = true;
                      QThread::msleep(static_cast<unsigned long>(ms));
                      q.exec(QStringLiteral("ROLLBACK"));
                  }
                  db.close();
              }
              QSqlDatabase::removeDatabase(name);
              m_over = true; // also when it could not hold it: the test finds it not held
          })
    {
        while (!m_held && !m_over)
            QThread::msleep(1);
    }
    ~Holder() { m_thread.join(); }
    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;
    [[nodiscard]] bool held() const { return m_held; }

private:
    std::atomic<bool> m_held{false};
    std::atomic<bool> m_over{false};
    std::thread m_thread;
};

} // namespace

class TestJournal : public QObject {
    Q_OBJECT

private slots:
    void round_trip_data()
    {
        QTest::addColumn<FlowArgs>("args");
        QTest::addColumn<QString>("flow");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<FlowResult>("result");
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("params_from");

        FlowArgs none;
        none.port = QStringLiteral("COM3");
        FlowResult read;
        read.readout = readout_p2p_a();
        QTest::newRow("read") << none << "read" << true << read << Failure{} << "read" << "read" << "read";
        QTest::newRow("read failed") << none << "read" << false << FlowResult{}
                                     << FlowError(QStringLiteral("找不到模組：\n1. 確認電源\n2. 換一條線")).failure()
                                     << "read" << "failed" << "";

        FlowResult written;
        written.verified = true;
        written.baud = 19200;
        written.uamf = 2;
        written.replaced = QStringLiteral("B 台");
        written.already_held = false;
        QTest::newRow("write verified") << write_args(9, true, QStringLiteral("7K-3F")) << "write" << true << written << Failure{} << "write"
                                        << "verified" << "written";
        QTest::newRow("write conflict")
            << write_args(9, false) << "write" << false << FlowResult{}
            << FlowError::conflict(QStringLiteral("⚠ 這台已經寫成「B 台」了——是不是忘了換接下一台？\n"
                                                  "若確定要把這一台改寫成別的角色，再按一次「寫入這台」。"))
                   .failure()
            << "write" << "conflict" << "";
        QTest::newRow("write maybe written")
            << write_args(9, false) << "write" << false << FlowResult{}
            << FlowError(QStringLiteral("重新連線失敗。"), Changed::params).failure() << "write" << "maybe_written" << "";
        QTest::newRow("forced write failed after the write")
            << write_args(9, false) << "write" << false << FlowResult{}
            << FlowError(QStringLiteral("重新連線失敗。"), Changed::params, QStringLiteral("B 台")).failure() << "write"
            << "maybe_written" << "";
        QTest::newRow("write refused after a new password")
            << write_args(9, true) << "write" << false << FlowResult{}
            << FlowError(QStringLiteral("模組不接受這組設定。"), Changed::password).failure() << "write"
            << "maybe_written" << "";
        QTest::newRow("write aborted after the write") << write_args(9, false) << "write" << false << FlowResult{}
                                                       << FlowAborted(Changed::params).failure() << "write"
                                                       << "maybe_written" << "";
        QTest::newRow("write aborted") << write_args(9, false) << "write" << false << FlowResult{}
                                       << FlowAborted().failure() << "write" << "aborted" << "";

        FlowArgs baud = none;
        baud.baud = 115200;
        FlowResult baud_ok;
        baud_ok.verified = true;
        baud_ok.unchanged = false;
        baud_ok.baud = 115200;
        QTest::newRow("baud") << baud << "baud" << true << baud_ok << Failure{} << "baud" << "verified" << "";
        baud_ok.unchanged = true;
        QTest::newRow("baud unchanged") << baud << "baud" << true << baud_ok << Failure{} << "baud" << "verified"
                                        << "";

        FlowArgs id = none;
        id.addr = pair_addr(7);
        id.ntid = pair_ntid(7);
        id.encrypt = true;
        id.password = pair_password(7);
        FlowResult id_ok;
        id_ok.verified = true;
        QTest::newRow("id") << id << "id" << true << id_ok << Failure{} << "id" << "verified" << "";
        QTest::newRow("id aborted") << id << "id" << false << FlowResult{} << FlowAborted().failure() << "id"
                                    << "aborted" << "";

        FlowResult factory;
        factory.readout = DEFAULTS();
        QTest::newRow("factory") << none << "factory" << true << factory << Failure{} << "factory" << "verified"
                                 << "read";
    }

    // What a flow's end becomes in the file is what comes back out, field by field.
    void round_trip()
    {
        QFETCH(FlowArgs, args);
        QFETCH(QString, flow);
        QFETCH(bool, ok);
        QFETCH(FlowResult, result);
        QFETCH(Failure, failure);
        QFETCH(QString, operation);
        QFETCH(QString, outcome);
        QFETCH(QString, params_from);

        const FlowKind kinds[] = {FlowKind::read, FlowKind::write, FlowKind::baud, FlowKind::id, FlowKind::factory};
        const QStringList names = {"read", "write", "baud", "id", "factory"};
        const Operation op = kinds[names.indexOf(flow)];
        QCOMPARE(operation_key(op), operation);

        JournalRecord rec = record_of(op, args, ok ? &result : nullptr, ok ? nullptr : &failure);
        rec.at = QDateTime(QDate(2026, 3, 14), QTime(15, 9, 26, 535), QTimeZone(8 * 3600));
        rec.adapter = QStringLiteral("FT232R USB UART");
        rec.adapter_serial = QStringLiteral("A10K3X9Z");

        QTemporaryDir dir;
        auto j = Journal::open(dir.filePath(QStringLiteral("journal.sqlite")));
        QVERIFY(j->ready());
        QCOMPARE(j->append(rec), QString());
        const auto back = j->records();
        QCOMPARE(back.size(), size_t(1));
        const JournalRecord &r = back[0];

        QCOMPARE(r.at.toString(Qt::ISODateWithMs), QStringLiteral("2026-03-14T15:09:26.535+08:00"));
        QCOMPARE(r.port, args.port);
        QCOMPARE(r.adapter, QStringLiteral("FT232R USB UART"));
        QCOMPARE(r.adapter_serial, QStringLiteral("A10K3X9Z"));
        QCOMPARE(r.program, QStringLiteral("1.1.1"));
        QCOMPARE(operation_key(r.operation), operation);
        QCOMPARE(outcome_key(r.outcome), outcome);
        QCOMPARE(r.message, ok ? QString() : failure.message);
        QCOMPARE(r.params_from == ParamsFrom::read      ? QStringLiteral("read")
                 : r.params_from == ParamsFrom::written ? QStringLiteral("written")
                                                        : QString(),
                 params_from);
        if (r.params_from == ParamsFrom::read)
            QCOMPARE(r.params, *result.readout);
        QCOMPARE(r.replaced, (ok ? result.replaced : failure.replaced).value_or(QString()));
        QCOMPARE(r.already_held, ok ? result.already_held : std::nullopt);
        QCOMPARE(r.unchanged, ok ? result.unchanged : std::nullopt);

        if (operation == QLatin1String("write")) {
            QCOMPARE(r.scenario, QStringLiteral("p2p"));
            QCOMPARE(r.node, args.note->node);
            QCOMPARE(r.channel, std::optional<int>(2));
            QCOMPARE(r.code, std::optional<int>(9));
            QCOMPARE(r.distance, QStringLiteral("far"));
            QCOMPARE(r.encrypt, std::optional<bool>(args.params->uspw == 1));
            QCOMPARE(r.group_code, args.note->group_code);
        }
        if (params_from == QLatin1String("written")) {
            // The module kept its own 19200 bps: the record holds what the read-back confirmed.
            ModuleParams expect = *args.params;
            expect.buad = 4;
            expect.uamf = 2;
            QCOMPARE(r.params, expect);
            QCOMPARE(r.baud, std::optional<int>(19200));
        }
        if (operation == QLatin1String("baud"))
            QCOMPARE(r.baud, std::optional<int>(115200));
        if (operation == QLatin1String("id")) {
            QCOMPARE(r.code, std::optional<int>(7));
            QCOMPARE(r.encrypt, std::optional<bool>(true));
        }
    }

    // A row fills either result or failure and leaves the other empty. The comparison covers the
    // values before, the values after with where they came from, and in some rows a line of the
    // record page.
    void values_before_and_after_data()
    {
        QTest::addColumn<int>("kind");                          // the FlowKind run
        QTest::addColumn<std::optional<FlowResult>>("result"); // or
        QTest::addColumn<std::optional<Failure>>("failure");
        QTest::addColumn<bool>("arrived"); // one module of a continuous run that was seen arriving
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<std::optional<ModuleParams>>("before");
        QTest::addColumn<QString>("after"); // where the values after come from: "read", "written", ""
        QTest::addColumn<std::optional<ModuleParams>>("after_values");
        QTest::addColumn<QString>("line"); // a line the record page shows, or ""

        // The first module of the plan supplies the values to be written (a), the second what the
        // module held before (b), so before and after differ and can't be swapped unnoticed.
        const Plan plan = plan_p2p(2, 5, QStringLiteral("far"));
        ModuleParams b = plan[1].params;
        ModuleParams b_read = b;
        b_read.rssi = -52; // a read-out carries the signal strength; the values before do not
        const ModuleParams a = plan[0].params;
        using Result = std::optional<FlowResult>;
        using Fail = std::optional<Failure>;
        using Values = std::optional<ModuleParams>;

        // The before values go in with a signal strength of -52 and are expected back without it,
        // so the comparison with b also checks that it is dropped. The readback is what makes the
        // values after count as "written".
        FlowResult rewritten;
        rewritten.verified = true;
        rewritten.before = b_read;
        rewritten.readback = a;
        QTest::newRow("a write read back") << int(FlowKind::write) << Result(rewritten) << Fail() << false
                                           << "verified" << Values(b) << "written" << Values(a) << "";
        // With no result, the values read before the write arrive in the failure's readout. They
        // are expected as the values before, and nothing is expected as after, because the write
        // was never read back.
        Failure cut = FlowError(QStringLiteral("寫入後重連失敗（無回應）。"), Changed::params).failure();
        cut.readout = b;
        QTest::newRow("a write cut short after it went out")
            << int(FlowKind::write) << Result() << Fail(cut) << false << "maybe_written" << Values(b) << "" << Values()
            << "動作前的原始參數：" + raw_line(b);
        // Nothing was written: there is no readback and no verified flag, so the outcome is "held"
        // and the values after are the read-out. The same b_read loses its signal strength as
        // before but keeps it as after.
        FlowResult held;
        held.readout = b_read;
        held.before = b_read;
        held.already_held = true;
        held.baud = 9600;
        QTest::newRow("an arrival that already held its role")
            << int(FlowKind::write) << Result(held) << Fail() << true << "held" << Values(b) << "read" << Values(b_read)
            << "這台原本就是這個角色，沒有重寫";
        // Copied from rewritten, so verified and readback are still set. Together with
        // already_held they mean that the role was there and was written again, hence "verified"
        // and not "held".
        FlowResult again = rewritten;
        again.before = a;
        again.already_held = true;
        QTest::newRow("a press that found its role and wrote it again")
            << int(FlowKind::write) << Result(again) << Fail() << true << "verified" << Values(a) << "written"
            << Values(a) << "這台原本就是這個角色，已重寫一次";
        // Both readout and readback are set, and the readback decides: the values after count as
        // "written", unlike the factory row of round_trip, which has only a readout.
        FlowResult reset;
        reset.before = b;
        reset.readout = DEFAULTS();
        reset.readback = DEFAULTS();
        QTest::newRow("defaults restored") << int(FlowKind::factory) << Result(reset) << Fail() << false << "verified"
                                           << Values(b) << "written" << Values(DEFAULTS()) << "";
        // A read-out alone must not be taken for values before: there was no action to be before.
        FlowResult read;
        read.readout = b_read;
        QTest::newRow("a read changes nothing") << int(FlowKind::read) << Result(read) << Fail() << false << "read"
                                                << Values() << "read" << Values(b_read) << "";
    }

    // What tells a module apart goes into the file and comes back: its values before, after, and
    // the moment it arrived; in the JSON form under machine codes.
    void values_before_and_after()
    {
        QFETCH(int, kind);
        QFETCH(std::optional<FlowResult>, result);
        QFETCH(std::optional<Failure>, failure);
        QFETCH(bool, arrived);
        QFETCH(QString, outcome);
        QFETCH(std::optional<ModuleParams>, before);
        QFETCH(QString, after);
        QFETCH(std::optional<ModuleParams>, after_values);
        QFETCH(QString, line);

        // The same write arguments are used for every kind, read and factory included; the kind
        // given to RunRecords below is what sets the runs apart.
        FlowArgs args = write_args(5, false);
        const QDateTime arrival(QDate(2026, 9, 1), QTime(9, 41, 7, 250), QTimeZone(8 * 3600));
        // The event reports module 1 as done at 9600 bps, with the row's result or failure. The
        // arrival time is added only for rows that saw the module arrive.
        SeriesEvent e{SeriesStep::done, 1, 9600, result, failure, std::nullopt};
        if (arrived)
            e.arrived = arrival;
        // The adapter belongs to the whole run and has to be copied into the module's record. The
        // serial 0001 would lose its zeros if it were handled as a number.
        const RunRecords run(FlowKind(kind), args, AdapterInfo{QStringLiteral("CP2102"), QStringLiteral("0001")});
        const std::optional<JournalRecord> rec = run.module(e);
        // module() may give no record; this check returns from the test before the value is
        // dereferenced.
        QVERIFY(rec);
        QCOMPARE(rec->adapter_serial, QStringLiteral("0001"));

        QTemporaryDir dir;
        auto j = Journal::open(dir.filePath(QStringLiteral("journal.sqlite")));
        QCOMPARE(j->append(*rec), QString());
        const JournalRecord back = j->records().at(0);
        QCOMPARE(outcome_key(back.outcome), outcome);
        // Two empty optionals compare equal, so this also checks that no values before are made up
        // for a plain read.
        QCOMPARE(back.before, before);
        // A default QDateTime is invalid and means that no arrival was seen.
        QCOMPARE(back.arrived, arrived ? arrival : QDateTime());
        QCOMPARE(back.params_from == ParamsFrom::read      ? QStringLiteral("read")
                 : back.params_from == ParamsFrom::written ? QStringLiteral("written")
                                                           : QString(),
                 after);
        // The row cut short has no values after; its empty params_from was already checked.
        if (after_values)
            QCOMPARE(back.params, *after_values);
        if (!line.isEmpty())
            QVERIFY2(record_lines(back).contains(line), qPrintable(record_lines(back).join(QLatin1Char('\n'))));

        const QJsonObject json = record_json(back);
        // Without values before, the key must be left out altogether, not written as null or as an
        // empty object.
        QCOMPARE(json.contains(QStringLiteral("before")), bool(before));
        if (before)
            QCOMPARE(json.value(QStringLiteral("before")).toObject().value(QStringLiteral("ntid")).toString(),
                     before->ntid.value_or(QString()));
        // A missing key reads as an empty string here, so rows without an arrival pass whether the
        // key is absent or empty.
        QCOMPARE(json.value(QStringLiteral("arrived")).toString(), arrived ? QStringLiteral("2026-09-01T09:41:07.250+08:00") : QString());
    }

    // A read-out without some values keeps them absent, not 0.
    void absent_values_stay_absent()
    {
        QTemporaryDir dir;
        auto j = Journal::open(dir.filePath(QStringLiteral("j.sqlite")));
        JournalRecord rec;
        // The record is given no time and only two module values. The comparison of the whole set
        // shows that the two survive, and the checks after it name two of the absent ones.
        rec.outcome = Outcome::read;
        rec.params_from = ParamsFrom::read;
        rec.params.tfrq = 920;
        rec.params.addr = QStringLiteral("0a0b");
        QCOMPARE(j->append(rec), QString());
        const JournalRecord back = j->records().at(0);
        QCOMPARE(back.params, rec.params);
        QVERIFY(!back.params.rssi);
        QVERIFY(!back.params.buad);
        // rec.at was never set, so a valid time here means that the journal filled it in.
        QVERIFY(back.at.isValid());
    }

    // An invalid date or an empty string means that the filter isn't set. The letters are the
    // messages of the four records that filters() appends.
    void filters_data()
    {
        QTest::addColumn<QDate>("since");
        QTest::addColumn<QDate>("until");
        QTest::addColumn<QString>("site");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QStringList>("expect"); // messages, newest first

        QTest::newRow("all") << QDate() << QDate() << QString() << QString() << QStringList{"d", "c", "b", "a"};
        QTest::newRow("one day") << QDate(2026, 5, 2) << QDate(2026, 5, 2) << QString() << QString()
                                 << QStringList{"c", "b"};
        QTest::newRow("since") << QDate(2026, 5, 3) << QDate() << QString() << QString() << QStringList{"d"};
        QTest::newRow("until") << QDate() << QDate(2026, 5, 1) << QString() << QString() << QStringList{"a"};
        QTest::newRow("site") << QDate() << QDate() << "南港 B 棟" << QString() << QStringList{"d", "b"};
        QTest::newRow("outcome") << QDate() << QDate() << QString() << "failed" << QStringList{"c"};
        // The end date lies after the last record, so a range reaching past the data is covered.
        // All filters are combined: c falls within the days but has another site and outcome.
        QTest::newRow("site and day") << QDate(2026, 5, 2) << QDate(2026, 5, 9) << "南港 B 棟" << "verified"
                                      << QStringList{"d", "b"};
        // The range starts after the last record, and the answer is an empty list, not an error.
        QTest::newRow("nothing") << QDate(2026, 6, 1) << QDate() << QString() << QString() << QStringList{};
    }

    // Days are the local days on which the records were made, both ends included.
    void filters()
    {
        QFETCH(QDate, since);
        QFETCH(QDate, until);
        QFETCH(QString, site);
        QFETCH(QString, outcome);
        QFETCH(QStringList, expect);

        QTemporaryDir dir;
        auto j = Journal::open(dir.filePath(QStringLiteral("j.sqlite")));
        struct Row {
            const char *msg;
            QDateTime at;
            const char *site;
            Outcome outcome;
        };
        const QTimeZone tw(8 * 3600);
        // Records a and b are two minutes apart on either side of local midnight. In UTC they
        // would be 15:59 and 16:01 of the same day, May 1, so filtering by UTC days would put b on
        // the wrong day and break the "one day" and "until" rows.
        const Row rows[] = {
            {"a", QDateTime(QDate(2026, 5, 1), QTime(23, 59), tw), "北區水廠", Outcome::verified},
            {"b", QDateTime(QDate(2026, 5, 2), QTime(0, 1), tw), "南港 B 棟", Outcome::verified},
            {"c", QDateTime(QDate(2026, 5, 2), QTime(17, 0), tw), "北區水廠", Outcome::failed},
            {"d", QDateTime(QDate(2026, 5, 3), QTime(8, 0), tw), "南港 B 棟", Outcome::verified},
        };
        // Appended out of time order: the order comes from the time, not from the insertion.
        for (int i : {2, 0, 3, 1}) {
            JournalRecord r;
            r.message = QString::fromUtf8(rows[i].msg);
            r.at = rows[i].at;
            r.site = QString::fromUtf8(rows[i].site);
            r.outcome = rows[i].outcome;
            QCOMPARE(j->append(r), QString());
        }
        // Fields of the filter are set only for values the row gives; an unset field places no
        // limit, and the default filter returns all four records.
        JournalFilter f;
        if (since.isValid())
            f.since = since;
        if (until.isValid())
            f.until = until;
        if (!site.isEmpty())
            f.site = site;
        if (!outcome.isEmpty())
            f.outcome = outcome_from_key(outcome);
        QStringList got;
        for (const JournalRecord &r : j->records(f))
            got << r.message;
        QCOMPARE(got, expect);
        // Each of the two sites is used by two records but listed once. This and the first day are
        // asked of the whole journal, so they are the same in every row.
        QCOMPARE(j->sites(), QStringList({"北區水廠", "南港 B 棟"}));
        QCOMPARE(j->first_day(), std::optional<QDate>(QDate(2026, 5, 1)));
    }

    // A day is the local day a record was made on, also at the offsets farthest from UTC: the
    // list, its pages, a walk over it and its count agree on it.
    void days_are_local_whatever_the_offset()
    {
        QTemporaryDir dir;
        auto j = Journal::open(dir.filePath(QStringLiteral("j.sqlite")));
        const QTimeZone east(14 * 3600), west(-12 * 3600);
        const std::pair<const char *, QDateTime> rows[] = {
            {"before", QDateTime(QDate(2026, 5, 3), QTime(23, 30), east)},
            {"first", QDateTime(QDate(2026, 5, 4), QTime(0, 5), east)},
            {"last", QDateTime(QDate(2026, 5, 4), QTime(23, 55), west)},
            {"after", QDateTime(QDate(2026, 5, 5), QTime(0, 30), west)},
        };
        for (const auto &[msg, at] : rows) {
            JournalRecord r;
            r.message = QString::fromUtf8(msg);
            r.at = at;
            QCOMPARE(j->append(r), QString());
        }
        JournalFilter f;
        f.since = f.until = QDate(2026, 5, 4);
        const auto messages = [](const std::vector<JournalRecord> &records) {
            QStringList out;
            for (const JournalRecord &r : records)
                out << r.message;
            return out;
        };
        const QStringList expect{"last", "first"};
        QCOMPARE(messages(j->records(f)), expect);
        const std::vector<JournalRecord> first_page = j->records(f, Journal::Detail::listing, nullptr, nullptr, 1);
        QCOMPARE(messages(first_page), QStringList{"last"});
        QCOMPARE(messages(j->records(f, Journal::Detail::listing, nullptr, &first_page.at(0), 1)), QStringList{"first"});
        QStringList walked;
        QVERIFY(j->each_record(f, Journal::Detail::full, [&walked](const JournalRecord &r) {
            walked << r.message;
            return true;
        }));
        QCOMPARE(walked, expect);
        QCOMPARE(j->count(f), 2);
    }

    // The site set once goes with every later record, also those another program appends.
    void site_goes_with_later_records()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("j.sqlite"));
        // Two Journal objects on one path play the two programs; both are opened before the site
        // is set.
        auto wizard = Journal::open(path);
        auto cli = Journal::open(path);
        JournalRecord r;
        r.outcome = Outcome::read;
        QCOMPARE(wizard->append(r), QString());
        // The spaces around the name are there to be trimmed: the next line expects the name
        // without them.
        QCOMPARE(wizard->set_site(QStringLiteral(" 台中港 3 號倉 ")), QString());
        // cli was opened before the site was set and is not reopened, so it must look the site up
        // in the file and not remember it from its opening.
        QCOMPARE(cli->site(), QStringLiteral("台中港 3 號倉"));
        QCOMPARE(cli->append(r), QString());
        QCOMPARE(wizard->append(r), QString());
        // An empty name clears the site for later records; the two records already made with the
        // site keep it.
        QCOMPARE(wizard->set_site(QString()), QString());
        QCOMPARE(wizard->append(r), QString());

        QStringList sites;
        // records() gives the newest first, so prepending restores the order of the appends: none,
        // site, site, none.
        for (const JournalRecord &rec : wizard->records())
            sites.prepend(rec.site);
        QCOMPARE(sites, QStringList({"", "台中港 3 號倉", "台中港 3 號倉", ""}));
    }

    // Neither the factory password nor any group password, in any common spelling, reaches the
    // file, whatever the flows were given.
    void no_password_in_the_file()
    {
        // The inner block closes the journal before its files are read, so the scan sees what is
        // left on disk after a normal close.
        QTemporaryDir dir;
        {
            auto j = Journal::open(dir.filePath(QStringLiteral("journal.sqlite")));
            FlowResult ok;
            ok.verified = true;
            ok.baud = 9600;
            ok.uamf = 2;
            // For each code there is a finished write, a write aborted after the password was
            // changed, and an ID change, so the password passes through both the success and the
            // failure path.
            for (int code : {3, 58, 80}) {
                const FlowArgs w = write_args(code, true);
                QCOMPARE(j->append(record_of(Operation::write, w, &ok, nullptr)), QString());
                const Failure aborted = FlowAborted(Changed::password).failure();
                QCOMPARE(j->append(record_of(Operation::write, w, nullptr, &aborted)), QString());
                FlowArgs id;
                id.addr = pair_addr(code);
                id.ntid = pair_ntid(code);
                id.encrypt = true;
                id.password = pair_password(code);
                QCOMPARE(j->append(record_of(Operation::id, id, &ok, nullptr)), QString());
            }
            FlowResult factory;
            factory.readout = DEFAULTS();
            QCOMPARE(j->append(record_of(Operation::factory, FlowArgs{}, &factory, nullptr)), QString());
        }
        const QByteArray file = all_bytes_under(dir.path());
        // Without this an empty or unreadable folder would pass, since no password is found in
        // nothing.
        QVERIFY(file.size() > 0);

        QList<QByteArray> secrets;
        // The length comes from sizeof, so the constant has to stay an array; with a pointer this
        // would take only the pointer's size.
        secrets << QByteArray(build::FACTORY_PASSWORD_BYTES, sizeof build::FACTORY_PASSWORD_BYTES);
        // This list has to match the codes written above, otherwise the scan looks for passwords
        // that were never handed over.
        for (int code : {3, 58, 80})
            secrets << pair_password(code).toLatin1();
        QList<QByteArray> forms;
        for (const QByteArray &s : secrets) {
            // The password text is also read as hex digits, because it could be stored as the
            // bytes they stand for. An empty result would be found in any file and fail the test,
            // so the secrets must contain hex digits.
            const QByteArray raw = QByteArray::fromHex(s);
            forms << s << s.toUpper() << s.toHex() << s.toBase64() << raw << raw.toBase64()
                  << QString::fromLatin1(s).toUtf8().toHex().toUpper();
            // As UTF-16, the way Qt could have handed it to the driver.
            const QString text = QString::fromLatin1(s);
            // The size is given in bytes, two for each UTF-16 unit, in the byte order of the
            // machine.
            forms << QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
        }
        // The failure text doesn't include the form that was found, so a failing run doesn't put
        // it into the test log.
        for (const QByteArray &form : forms)
            QVERIFY2(!file.contains(form), "a password form was found in the journal file");
    }

    // Two programs appending at the same moment: every record of both arrives, once.
    void two_processes_append_at_once()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("journal.sqlite"));
        // Both children are started before either is waited for, so their appends overlap. Each is
        // this same executable, which main turns into child_append with 500 records.
        QProcess a, b;
        const QString self = QCoreApplication::applicationFilePath();
        a.start(self, {QStringLiteral("--append-child"), path, QStringLiteral("A"), QStringLiteral("500")});
        b.start(self, {QStringLiteral("--append-child"), path, QStringLiteral("B"), QStringLiteral("500")});
        // The wait is up to four minutes for each child, since every append may have to wait for
        // the other program's lock.
        QVERIFY(a.waitForFinished(240000));
        QVERIFY(b.waitForFinished(240000));
        QVERIFY2(a.exitCode() == 0, a.readAllStandardError().constData());
        QVERIFY2(b.exitCode() == 0, b.readAllStandardError().constData());

        auto j = Journal::open(path); // merges what either had to set aside
        // The side file must be gone once its records are merged; it would otherwise be merged
        // again at the next opening.
        QVERIFY(!QFileInfo::exists(Journal::side_path(path)));
        // Collects the messages so that a missing one can be named. A set hides duplicates, so it
        // can't show a record stored twice; the count at the end does that.
        QSet<QString> seen;
        for (const JournalRecord &r : j->records())
            seen.insert(r.message);
        for (const char *tag : {"A", "B"})
            for (int i = 0; i < 500; ++i)
                QVERIFY2(seen.contains(QStringLiteral("%1-%2").arg(QLatin1String(tag)).arg(i)),
                         qPrintable(QStringLiteral("%1-%2 missing").arg(QLatin1String(tag)).arg(i)));
        // Two times 500 records: with all messages present, a larger number means that some record
        // arrived twice.
        QCOMPARE(j->records().size(), size_t(1000));
    }

    // Eight short runs at a time, as eight command lines each writing the record of a read: every
    // record arrives, once; none gives up on the journal before the whole wait, nor with a word
    // that is not so.
    void many_processes_append_at_once()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("journal.sqlite"));
        (void)Journal::open(path);
        constexpr int PROCESSES = 8;
        constexpr int RUNS = 40;
        std::vector<std::unique_ptr<QProcess>> children;
        for (int k = 0; k < PROCESSES; ++k) {
            children.push_back(std::make_unique<QProcess>());
            children.back()->start(QCoreApplication::applicationFilePath(),
                                   {QStringLiteral("--short-runs"), path, QStringLiteral("P%1").arg(k), QString::number(RUNS)});
        }
        for (auto &c : children) {
            QVERIFY(c->waitForFinished(600000));
            QVERIFY2(c->exitStatus() == QProcess::NormalExit && c->exitCode() == 0, c->readAllStandardError().constData());
        }
        auto j = Journal::open(path); // merges what a very slow moment set aside, with its true word
        QSet<QString> seen;
        for (const JournalRecord &r : j->records())
            seen.insert(r.message);
        QCOMPARE(seen.size(), PROCESSES * RUNS);
        QCOMPARE(j->records().size(), size_t(PROCESSES * RUNS));
    }

    void held_journal_is_waited_for_data()
    {
        QTest::addColumn<QString>("step");       // what meets the journal held elsewhere
        QTest::addColumn<bool>("past_patience"); // held longer than the journal waits
        for (const char *step : {"open", "settings", "records", "count", "record", "append", "mark sent"})
            QTest::newRow(qPrintable(QStringLiteral("%1, held a moment").arg(QLatin1String(step)))) << step << false;
        for (const char *step : {"open", "settings", "records", "append", "mark sent"})
            QTest::newRow(qPrintable(QStringLiteral("%1, held past the wait").arg(QLatin1String(step)))) << step << true;
    }

    // Another program holds the journal a while: whichever statement meets it (the opening, a
    // first read on a connection not used yet, the insert, marking records sent) waits, longer
    // than one statement's busy time, and gets its answer. Held past the journal's patience, it
    // gives up with a word that says the journal is held elsewhere, never that it cannot be
    // opened, and a record goes to the side file.
    void held_journal_is_waited_for()
    {
        QFETCH(QString, step);
        QFETCH(bool, past_patience);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("journal.sqlite"));
        constexpr int BUSY_MS = 100;
        qint64 first_id = 0;
        {
            auto made = Journal::open(path);
            QCOMPARE(made->set_site(QStringLiteral("北區水廠")), QString());
            JournalRecord r;
            r.message = QStringLiteral("first");
            QCOMPARE(made->append(r), QString());
            first_id = made->records().at(0).id;
        }
        const bool writes = step == QLatin1String("append") || step == QLatin1String("mark sent");
        // A write meets the write lock of a journal this program has open; the opening and a first
        // read meet the whole file held, which can only be while nobody else has it open.
        std::unique_ptr<Journal> j;
        if (writes)
            j = Journal::open(path, nullptr, BUSY_MS);
        else if (step != QLatin1String("open"))
            j = Journal::open_reader(path);
        const int hold_ms = past_patience ? Journal::PATIENCE_MS + 1000 : 10 * BUSY_MS;
        Holder holder(path, writes ? Holder::What::write_lock : Holder::What::whole_file, hold_ms);
        QVERIFY(holder.held());
        QElapsedTimer took;
        took.start();
        QString said;
        QString answer;
        Journal::Kept kept = Journal::Kept::lost;
        if (step == QLatin1String("open")) {
            j = Journal::open(path, &said, BUSY_MS);
            answer = j->ready() ? j->site() : QString();
        } else if (step == QLatin1String("settings")) {
            answer = j->site(&said);
        } else if (step == QLatin1String("records")) {
            const auto got = j->records({}, Journal::Detail::listing, &said);
            answer = got.empty() ? QString() : got.at(0).message;
        } else if (step == QLatin1String("count")) {
            const int n = j->count({}, &said);
            answer = n < 0 ? QString() : QString::number(n);
        } else if (step == QLatin1String("record")) {
            const auto got = j->record(first_id, &said);
            answer = got ? got->message : QString();
        } else if (step == QLatin1String("mark sent")) {
            answer = j->mark_sent({first_id}, &said) ? QString::number(j->unsent_count()) : QString();
        } else {
            JournalRecord r;
            r.message = QStringLiteral("second");
            said = j->append(r, &kept);
        }
        const qint64 waited = took.elapsed();
        if (!past_patience) {
            QVERIFY2(said.isEmpty(), qPrintable(said));
            QVERIFY2(waited >= hold_ms / 2, qPrintable(QString::number(waited))); // it did meet the held journal
            QString expected = QStringLiteral("first");
            if (step == QLatin1String("open") || step == QLatin1String("settings"))
                expected = QStringLiteral("北區水廠");
            else if (step == QLatin1String("count"))
                expected = QStringLiteral("1");
            else if (step == QLatin1String("mark sent"))
                expected = QStringLiteral("0");
            else if (step == QLatin1String("append"))
                expected = QString();
            QCOMPARE(answer, expected);
            if (step == QLatin1String("append")) {
                QCOMPARE(kept, Journal::Kept::journal);
                QCOMPARE(j->records().size(), size_t(2));
            }
            return;
        }
        QVERIFY2(waited >= Journal::PATIENCE_MS, qPrintable(QString::number(waited)));
        QVERIFY2(said.contains(Journal::held_text()), qPrintable(said));
        QVERIFY(!said.contains(QStringLiteral("打不開")));
        QCOMPARE(answer, QString());
        if (step == QLatin1String("append")) {
            QCOMPARE(kept, Journal::Kept::side_file);
            QVERIFY(said.contains(QDir::toNativeSeparators(Journal::side_path(path))));
        }
    }

    // The first row doesn't look like a database at all. The others begin like one, so the damage
    // shows only when SQLite reads further, and the last has a log beside it that must not be
    // applied to the new journal.
    void damaged_file_is_set_aside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("wal");
        QTest::newRow("text") << QByteArray("these are somebody's notes, not a database\n").repeated(100) << QByteArray();
        QByteArray header("SQLite format 3");
        // A SQLite file starts with these 15 characters and a zero byte. The zero is appended by
        // itself because the constructor stops at the end of the C string.
        header.append('\0');
        QTest::newRow("header then junk") << header + QByteArray(8192, '\x5a') << QByteArray();
        QTest::newRow("header then junk, with its log")
            << header + QByteArray(8192, '\x5a') << QByteArray("the last transactions of the damaged file").repeated(50);
    }

    // The bad file is kept under a dated name, byte for byte with its "-wal" and "-shm", and a
    // fresh journal takes its place without the old log beside it.
    void damaged_file_is_set_aside()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, wal);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("journal.sqlite"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        // The "-shm" file is only made in the row that has a log, and the loop skips empty
        // contents, so the other rows start with the main file alone.
        const QByteArray shm = wal.isEmpty() ? QByteArray() : QByteArray(32768, '\0');
        for (const auto &[suffix, bytes] : {std::pair{"-wal", wal}, std::pair{"-shm", shm}}) {
            if (bytes.isEmpty())
                continue;
            QFile f(path + QLatin1String(suffix));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        QString notice;
        auto j = Journal::open(path, &notice);
        // The journal is ready at once although the file was damaged; the notice is the only sign
        // to the caller that something was replaced.
        QVERIFY(j->ready());
        QVERIFY2(notice.contains(QStringLiteral("損毀")), qPrintable(notice));

        // The pattern ends in .sqlite, so a kept "-wal" or "-shm" doesn't match and the count is
        // of main files only.
        const QStringList kept = QDir(dir.path()).entryList({QStringLiteral("journal-damaged-*.sqlite")});
        QCOMPARE(kept.size(), 1);
        QVERIFY(kept[0].contains(QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))));
        QFile old(dir.filePath(kept[0]));
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), content);
        if (!wal.isEmpty()) {
            // The log has to carry the new name of its database plus "-wal", since that is where
            // SQLite looks for it if the kept file is ever opened.
            QFile old_wal(dir.filePath(kept[0]) + QStringLiteral("-wal"));
            QVERIFY(old_wal.open(QIODevice::ReadOnly));
            QCOMPARE(old_wal.readAll(), wal);
            // The fresh journal is still open and may have a log of its own under the old name. A
            // missing file is therefore as good as one that doesn't contain the start of the old
            // log.
            QFile new_wal(path + QStringLiteral("-wal"));
            if (new_wal.open(QIODevice::ReadOnly))
                QVERIFY(!new_wal.readAll().contains(wal.left(40)));
        }

        JournalRecord r;
        r.outcome = Outcome::verified;
        r.message = QStringLiteral("fresh");
        QCOMPARE(j->append(r), QString());
        QCOMPARE(j->records().at(0).message, QStringLiteral("fresh"));
    }

    // A damaged file that another process still has open stays where it is: that process would
    // go on writing into it wherever it went. Records wait in the side file until the file can be
    // repaired, and are then in the fresh journal.
    void damaged_file_held_elsewhere_is_left_alone()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("journal.sqlite"));
        QProcess holder;
        holder.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold-open"), path});
        QVERIFY2(holder.waitForReadyRead(20000), testing::what_became_of(holder).constData());
        QCOMPARE(holder.readLine().trimmed(), QByteArray("open"));
        QVERIFY(QFileInfo::exists(path));
        {
            // The same files, now damaged: the main file overwritten, its log and index emptied.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("not a database any more\n").repeated(200));
            QVERIFY(QFile::resize(path + QStringLiteral("-wal"), 0));
            QFile shm(path + QStringLiteral("-shm"));
            QVERIFY(shm.open(QIODevice::ReadWrite));
            shm.write(QByteArray(static_cast<int>(shm.size()), '\0'));
        }
        {
            QString notice;
            auto j = Journal::open(path, &notice);
            QVERIFY2(notice.contains(QStringLiteral("另一個程式還開著")), qPrintable(notice));
            QVERIFY(j->side_only());
            JournalRecord r;
            r.message = QStringLiteral("while held");
            QCOMPARE(j->append(r), QString());
        }
        QVERIFY(QDir(dir.path()).entryList({QStringLiteral("journal-damaged-*")}).isEmpty());
        QVERIFY(QFileInfo::exists(Journal::side_path(path)));

        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(20000));
        QString notice;
        auto j = Journal::open(path, &notice);
        QVERIFY2(notice.contains(QStringLiteral("已改名保留")), qPrintable(notice));
        const auto records = j->records();
        QCOMPARE(records.size(), size_t(1));
        QCOMPARE(records[0].message, QStringLiteral("while held"));
        QVERIFY(!QFileInfo::exists(Journal::side_path(path)));
    }

    // A record both written and set aside (the window closed while its write went through) is
    // stored once when the side file is merged; the others set aside arrive in full.
    void side_file_merges_once()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("journal.sqlite"));
        const Failure maybe = FlowError(QStringLiteral("重新連線失敗。"), Changed::params).failure();
        JournalRecord both = record_of(Operation::write, write_args(5, true), nullptr, &maybe);
        // Gives the record its identity before any copy is made. The stored record and the two set
        // aside then share one uid, by which they can be recognised as the same.
        Journal::identify(both);
        JournalRecord read;
        read.operation = Operation::read;
        read.outcome = Outcome::read;
        read.params_from = ParamsFrom::read;
        read.params = readout_p2p_a();
        read.at = QDateTime(QDate(2026, 7, 1), QTime(9, 31, 5, 250), QTimeZone(8 * 3600));
        read.site = QStringLiteral("南港");
        {
            // Stored and closed first, so the record is already in the journal when the side file
            // is merged.
            auto j = Journal::open(path);
            QCOMPARE(j->store(both), Journal::Stored::done);
        }
        // set_aside needs no open journal, only the path. The site given here is for the journal
        // itself and not for the records.
        QCOMPARE(Journal::set_aside(path, {both, read}, QStringLiteral("北區水廠")), QString());
        // Adds to the same side file, which now holds three entries: the shared record twice and
        // the read once. This call gives no site, and the one from the first call must survive.
        QCOMPARE(Journal::set_aside(path, {both}), QString());

        auto j = Journal::open(path);
        QVERIFY(!QFileInfo::exists(Journal::side_path(path)));
        const auto records = j->records();
        // One record in the journal plus three set aside make two, because both copies of the
        // stored one are recognised.
        QCOMPARE(records.size(), size_t(2));
        QCOMPARE(records[0].uid, both.uid);
        QCOMPARE(records[0].outcome, Outcome::maybe_written);
        const JournalRecord &back = records[1];
        QCOMPARE(back.at, read.at);
        // QDateTime compares moments, so equal times could still differ in their offset; this
        // checks that the side file keeps the offset as well.
        QCOMPARE(back.at.offsetFromUtc(), 8 * 3600);
        // The record keeps its own site although another one was handed over with it; that other
        // one becomes the journal's current site, checked last.
        QCOMPARE(back.site, QStringLiteral("南港"));
        QCOMPARE(back.params, read.params);
        QCOMPARE(back.params_from, ParamsFrom::read);
        QCOMPARE(j->site(), QStringLiteral("北區水廠"));
    }

    // A journal of the first version (no record identity) is upgraded in place and keeps its records.
    void first_version_is_upgraded()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("journal.sqlite"));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("v1"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery q(db);
            for (const char *sql : V1_SCHEMA)
                QVERIFY2(q.exec(QString::fromUtf8(sql)), qPrintable(q.lastError().text()));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("v1"));
        auto j = Journal::open(path);
        QVERIFY(j->ready());
        JournalRecord r;
        r.message = QStringLiteral("new");
        QCOMPARE(j->append(r), QString());
        const auto records = j->records();
        QCOMPARE(records.size(), size_t(2));
        QCOMPARE(records[1].message, QStringLiteral("old"));
        QCOMPARE(records[1].node, QStringLiteral("A 台"));
        QCOMPARE(records[1].params.addr, std::optional<QString>(QStringLiteral("0005")));
        // The upgrade gives the old record an identity of its own, so that it can go to a server.
        QVERIFY(!records[1].uid.isEmpty());
        QVERIFY(!records[0].uid.isEmpty());
        QVERIFY(records[0].uid != records[1].uid);
        // Nothing tells its module apart: it is counted as it always was.
        QVERIFY(!records[1].before);
        QVERIFY(!records[1].arrived.isValid());
    }

    void unwritable_journal_keeps_or_says_data()
    {
        QTest::addColumn<QString>("blocked"); // what stands where the journal should be
        QTest::addColumn<int>("kept");        // Journal::Kept
        // A folder under the journal's name blocks the database, but the folder around it can
        // still be written, so the side file can be made there.
        QTest::newRow("the journal is a folder: the side file takes it") << "journal.sqlite" << int(Journal::Kept::side_file);
        // With a plain file where the folder should be, neither the journal nor the side file can
        // be created.
        QTest::newRow("its folder is a file: nothing takes it") << "Tavimor" << int(Journal::Kept::lost);
    }

    // A journal that cannot be written answers with one warning line and never throws; the record
    // goes to the side file, which a later opening merges, or the warning names the folder that
    // took nothing.
    void unwritable_journal_keeps_or_says()
    {
        QFETCH(QString, blocked);
        QFETCH(int, kept);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Tavimor/journal.sqlite"));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("Tavimor"))));
        // The blocker is either the parent folder's name or the journal's own path. In the first
        // case the folder just made is removed again and a file takes its name.
        const QString blocker = blocked == QLatin1String("Tavimor") ? dir.filePath(blocked) : path;
        if (blocked == QLatin1String("Tavimor")) {
            QVERIFY(QDir(dir.path()).rmdir(QStringLiteral("Tavimor")));
            QFile f(blocker);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x");
        } else {
            QVERIFY(QDir().mkpath(blocker));
        }
        QString notice;
        auto j = Journal::open(path, &notice);
        QVERIFY(!j->ready());
        QVERIFY(!notice.isEmpty());
        JournalRecord r;
        r.message = QStringLiteral("kept?");
        // Starts at journal, which neither row expects, so append has to set it.
        Journal::Kept where = Journal::Kept::journal;
        const QString warning = j->append(r, &where);
        QCOMPARE(int(where), kept);
        QVERIFY(warning.startsWith(QStringLiteral("⚠")));
        QVERIFY(!warning.contains(QLatin1Char('\n')));
        // Reading from a journal that isn't ready gives an empty list and doesn't throw, even when
        // the record is waiting in the side file.
        QVERIFY(j->records().empty());
        if (where == Journal::Kept::lost) {
            // The folder is expected in the platform's own spelling, with backslashes on Windows.
            QVERIFY2(warning.contains(QDir::toNativeSeparators(dir.filePath(QStringLiteral("Tavimor")))), qPrintable(warning));
            return;
        }
        // The journal is closed before the blocking folder is removed; the next opening can then
        // create the database and merge the side file.
        j.reset();
        QVERIFY(QDir(blocker).removeRecursively());
        auto later = Journal::open(path);
        QCOMPARE(later->records().size(), size_t(1));
        QCOMPARE(later->records().at(0).message, QStringLiteral("kept?"));
    }

    // Another program holds the write lock a little longer than one statement waits for it: the
    // append tries again and the record reaches the journal, not the side file.
    void lock_held_past_the_busy_time_is_waited_for()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("journal.sqlite"));
        // A short waiting time keeps the test quick. The other connection holds the lock for 4 *
        // 100 = 400 ms, so one statement's wait of 100 ms isn't enough and append has to try
        // again.
        constexpr int BUSY_MS = 100;
        auto j = Journal::open(path, nullptr, BUSY_MS);
        QVERIFY(j->ready());
        std::atomic<bool> held{false};
        // The lock is held from a second thread because the test thread is busy in append. The
        // connection is created, used and removed in that thread, as Qt allows a connection only
        // in the thread that made it.
        std::thread holder([&] {
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
                db.setDatabaseName(path);
                QSqlQuery q(db);
                // BEGIN IMMEDIATE takes the write lock at once; a plain BEGIN would take it only
                // at the first write, and nothing is written here.
                if (db.open() && q.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
                    held = true;
                    QThread::msleep(4 * BUSY_MS);
                    q.exec(QStringLiteral("ROLLBACK"));
                }
                db.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("holder"));
            held = true; // also when it could not hold it: the test fails below, not here
        });
        // append must not start before the lock is held, or it would succeed without having to
        // wait.
        while (!held)
            QThread::msleep(1);
        JournalRecord r;
        r.message = QStringLiteral("waited");
        Journal::Kept where = Journal::Kept::lost;
        const QString warning = j->append(r, &where);
        // Joined before the comparisons: a failing one returns from the function, and destroying a
        // thread that is still joinable ends the program.
        holder.join();
        QCOMPARE(warning, QString());
        // An empty warning alone isn't enough; this tells the journal apart from the side file.
        QCOMPARE(where, Journal::Kept::journal);
        QCOMPARE(j->records().at(0).message, QStringLiteral("waited"));
        QVERIFY(!QFileInfo::exists(Journal::side_path(path)));
    }

    // The schema version is stored with the file; a file of today's version opens unchanged.
    void schema_version_is_kept()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("j.sqlite"));
        {
            auto j = Journal::open(path);
            JournalRecord r;
            r.message = QStringLiteral("kept");
            QCOMPARE(j->append(r), QString());
        }
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("peek"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("PRAGMA user_version")) && q.next());
            QCOMPARE(q.value(0).toInt(), 6);
            QVERIFY(q.exec(QStringLiteral("PRAGMA journal_mode")) && q.next());
            QCOMPARE(q.value(0).toString(), QStringLiteral("wal"));
            // The table the steps build is the one the column table reads and writes, and whether
            // the company's server has each record.
            QStringList columns;
            QVERIFY(q.exec(QStringLiteral("PRAGMA table_info(record)")));
            while (q.next())
                columns << q.value(1).toString();
            // `sent` came with the fifth step, before the link test's columns of the sixth.
            QStringList expected = column_list().split(QStringLiteral(", "));
            expected.insert(expected.indexOf(QStringLiteral("computer")) + 1, QStringLiteral("sent"));
            QCOMPARE(columns, expected);
        }
        QSqlDatabase::removeDatabase(QStringLiteral("peek"));
        auto again = Journal::open(path);
        QCOMPARE(again->records().at(0).message, QStringLiteral("kept"));
    }

    // The memory journal of the demo leaves no file behind and works like the real one.
    void memory_journal()
    {
        // There is no file, so the path is empty; the site is nevertheless remembered between
        // calls and goes with the second record.
        auto j = Journal::open_in_memory();
        QVERIFY(j->path().isEmpty());
        JournalRecord r;
        r.message = QStringLiteral("demo");
        QCOMPARE(j->append(r), QString());
        QCOMPARE(j->set_site(QStringLiteral("示範")), QString());
        QCOMPARE(j->append(r), QString());
        QCOMPARE(j->records().at(0).site, QStringLiteral("示範"));
        QCOMPARE(j->records().size(), size_t(2));
    }

    // The CSV reads back field for field with a separate parser: byte-order mark, a quoted
    // message with commas, quotes and line breaks, Chinese text, absent values empty.
    void csv_reads_back()
    {
        const Failure conflict = FlowError::conflict(QStringLiteral("⚠ 這台已經寫成「B 台」了——\n再按一次，\"確定\"。")).failure();
        JournalRecord w = record_of(Operation::write, write_args(5, false), nullptr, &conflict);
        w.at = QDateTime(QDate(2026, 7, 1), QTime(9, 30), QTimeZone(8 * 3600));
        // The comma in the site needs quoting, as do the quotes and the line break in the message
        // above; unquoted, the comma would shift every column after it.
        w.site = QStringLiteral("高雄, 前鎮");
        JournalRecord rd;
        rd.at = QDateTime(QDate(2026, 7, 1), QTime(9, 31), QTimeZone(8 * 3600));
        rd.port = QStringLiteral("COM3");
        rd.operation = Operation::read;
        rd.outcome = Outcome::read;
        rd.params_from = ParamsFrom::read;
        rd.params = readout_p2p_a();

        // The rows come out in the order given: row 1 is the write, row 2 the read, although the
        // read is later.
        const QByteArray csv = records_csv({w, rd});
        QVERIFY(csv.startsWith("\xEF\xBB\xBF"));
        // mid(3) drops the three bytes of the byte-order mark before the text is parsed.
        const QList<QStringList> rows = parse_csv(QString::fromUtf8(csv.mid(3)));
        QCOMPARE(rows.size(), 3);
        const QStringList &head = rows[0];
        // Checked before cell() is used, since it takes the heading's position as an index into
        // the other rows.
        for (const QStringList &row : rows)
            QCOMPARE(row.size(), head.size());
        // Looks a value up by its heading, so the order of the columns doesn't matter. The heading
        // must match exactly; an unknown one gives index -1.
        auto cell = [&](int row, const QString &column) { return rows[row][head.indexOf(column)]; };

        // The values as the record page says them, never the machine codes.
        QCOMPARE(cell(1, QStringLiteral("時間")), QStringLiteral("2026-07-01 09:30:00"));
        QCOMPARE(cell(1, QStringLiteral("案場")), QStringLiteral("高雄, 前鎮"));
        QCOMPARE(cell(1, QStringLiteral("動作")), QStringLiteral("情境寫入"));
        QCOMPARE(cell(1, QStringLiteral("情境")), QStringLiteral("一對一"));
        QCOMPARE(cell(1, QStringLiteral("距離")), QStringLiteral("加強"));
        QCOMPARE(cell(1, QStringLiteral("結果")), QStringLiteral("⚠ 角色衝突"));
        // The message keeps its own mark and its line break here, while the result line of the
        // record page drops and joins them.
        QCOMPARE(cell(1, QStringLiteral("訊息")), w.message);
        QCOMPARE(cell(1, QStringLiteral("頻道")), QStringLiteral("2"));
        QCOMPARE(cell(1, QStringLiteral("配對碼")), QStringLiteral("5"));
        QCOMPARE(cell(1, QStringLiteral("加密")), QStringLiteral("關"));
        QCOMPARE(cell(1, QStringLiteral("連接埠")), QStringLiteral("ttyUSB0"));
        // A conflict records no module values, so these columns stay empty even though the write
        // had planned some.
        QCOMPARE(cell(1, QStringLiteral("模組設定：發送頻率")), QString());

        QCOMPARE(cell(2, QStringLiteral("動作")), QStringLiteral("讀取設定"));
        QCOMPARE(cell(2, QStringLiteral("結果")), QStringLiteral("ℹ 已讀取"));
        QCOMPARE(cell(2, QStringLiteral("參數來源")), QStringLiteral("讀出"));
        // The module's values headed as the record page names them.
        QCOMPARE(cell(2, QStringLiteral("模組設定：接收頻率")), QStringLiteral("923"));
        QCOMPARE(cell(2, QStringLiteral("模組設定：位址")), QStringLiteral("0005"));
        QCOMPARE(cell(2, QStringLiteral("模組設定：網路 ID")), QStringLiteral("05"));
        QCOMPARE(cell(2, QStringLiteral("模組設定：訊號強度 RSSI")), QStringLiteral("-47"));
        // The column shows only the code stored in the record. The record page works out code 5
        // from the same read-out, as record_lines_explain_the_module expects; the export doesn't.
        QCOMPARE(cell(2, QStringLiteral("配對碼")), QString());
        QCOMPARE(cell(2, QStringLiteral("動作前：位址")), QString());
        // The whole text is searched, headings included, so the sample values above must not
        // contain any of these words themselves.
        for (const QString &code : {QStringLiteral("conflict"), QStringLiteral("p2p"), QStringLiteral("far"),
                                    QStringLiteral("write"), QStringLiteral("verified"), QStringLiteral("tfrq"),
                                    QStringLiteral("rssi"), QStringLiteral("ntid")})
            QVERIFY2(!QString::fromUtf8(csv).contains(code), qPrintable(code));
        QCOMPARE(QSet<QString>(head.begin(), head.end()).size(), head.size()); // no heading twice
    }

    void csv_cell_is_never_a_formula_data()
    {
        QTest::addColumn<QString>("site");
        QTest::addColumn<QString>("cell");
        QTest::newRow("equals") << "=HYPERLINK(\"http://x\",\"y\")" << "'=HYPERLINK(\"http://x\",\"y\")";
        QTest::newRow("plus") << "+1+2" << "'+1+2";
        QTest::newRow("minus") << "-2+3" << "'-2+3";
        QTest::newRow("at") << "@SUM(A1)" << "'@SUM(A1)";
        QTest::newRow("tab first") << "\t=1+1" << "'\t=1+1";
        QTest::newRow("carriage return first") << "\r=1+1" << "'\r=1+1";
        QTest::newRow("tab and nothing else") << "\t" << "'\t";
        QTest::newRow("a negative number stays a number") << "-47" << "-47";
        QTest::newRow("a negative decimal stays a number") << "-47.5" << "-47.5";
        QTest::newRow("a number and a formula after a line break") << "-1\n=2+3" << "'-1\n=2+3";
        QTest::newRow("minus and a blank") << "- 47" << "'- 47";
        QTest::newRow("a signed number") << "+47" << "'+47";
        QTest::newRow("minus alone") << "-" << "'-";
        QTest::newRow("equals then a number") << "=1" << "'=1";
        QTest::newRow("inside the text") << "北區=2" << "北區=2";
    }

    // A value from the user or a module that a spreadsheet would run as a formula arrives as text.
    void csv_cell_is_never_a_formula()
    {
        QFETCH(QString, site);
        QFETCH(QString, cell);
        JournalRecord r;
        r.at = QDateTime(QDate(2026, 7, 1), QTime(9, 30), QTimeZone(8 * 3600));
        // The same value goes into site and message, so the guard is checked in two columns.
        r.site = site;
        r.message = site;
        const QList<QStringList> rows = parse_csv(QString::fromUtf8(records_csv({r}).mid(3)));
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[1][rows[0].indexOf(QStringLiteral("案場"))], cell);
        QCOMPARE(rows[1][rows[0].indexOf(QStringLiteral("訊息"))], cell);
    }

    void csv_line_breaks_stay_in_their_cell_data()
    {
        QTest::addColumn<QString>("message");
        QTest::newRow("a lone CR") << "第一行\r第二行";
        QTest::newRow("a lone LF") << "第一行\n第二行";
        QTest::newRow("CR LF") << "第一行\r\n第二行";
        // The CR stands right before the end of the cell. Without quotes it would run into the
        // separator or line end that follows.
        QTest::newRow("ends in CR") << "模組回應：OK\r";
    }

    // A message with line breaks of any kind is one cell of one record.
    void csv_line_breaks_stay_in_their_cell()
    {
        QFETCH(QString, message);
        JournalRecord r;
        r.at = QDateTime(QDate(2026, 7, 1), QTime(9, 30), QTimeZone(8 * 3600));
        r.message = message;
        // The same record is written twice, so the second one also shows that the breaks in the
        // first didn't move what comes after it.
        const QList<QStringList> rows = parse_csv(QString::fromUtf8(records_csv({r, r}).mid(3)));
        // The heading and two records. The parser ends a record at any lone CR or LF outside
        // quotes, so an unquoted break would give more rows.
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[1].size(), rows[0].size());
        QCOMPARE(rows[2][rows[0].indexOf(QStringLiteral("訊息"))], message);
    }

    void record_result_line_data()
    {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("line");
        // The outcome text brings its own mark, so the one at the start of the message goes, and
        // the line break becomes a space.
        QTest::newRow("role conflict: one mark")
            << int(Outcome::conflict)
            << "⚠ 這台已經寫成「接收台」了——是不是忘了換接下一台？\n若確定要把這一台改寫成別的角色，再按一次「寫入這台」。"
            << "結果：⚠ 角色衝突——這台已經寫成「接收台」了——是不是忘了換接下一台？ 若確定要把這一台改寫成別的角色，再按一次「寫入這台」。";
        // Here the mark is followed by the invisible selector U+FE0F, which has to go with it;
        // left behind it would stand between the dash and the text.
        QTest::newRow("emoji form of the mark")
            << int(Outcome::conflict) << "⚠\ufe0f 這台目前是配對碼 3 的「B 台」"
            << "結果：⚠ 角色衝突——這台目前是配對碼 3 的「B 台」";
        QTest::newRow("failure without a mark")
            << int(Outcome::failed) << "找不到模組（各種鮑率都沒回應）。請依序試：\n1. 先把模組斷電再上電"
            << "結果：❌ 失敗——找不到模組（各種鮑率都沒回應）。請依序試： 1. 先把模組斷電再上電";
        // Only a mark at the start is dropped, as one further in belongs to the sentence.
        QTest::newRow("a mark inside the text stays") << int(Outcome::failed) << "寫入後回讀不符 ⚠ 請再試"
                                                      << "結果：❌ 失敗——寫入後回讀不符 ⚠ 請再試";
        // With no message the dash is left out too.
        QTest::newRow("no message") << int(Outcome::read) << "" << "結果：ℹ 已讀取";
    }
    // The result line says the outcome with its mark once, then the message on one line.
    void record_result_line()
    {
        QFETCH(int, outcome);
        QFETCH(QString, message);
        QFETCH(QString, line);
        JournalRecord r;
        r.at = QDateTime(QDate(2026, 7, 1), QTime(9, 31), QTimeZone(8 * 3600));
        r.operation = Operation::write;
        r.outcome = Outcome(outcome);
        r.message = message;
        const QStringList lines = record_lines(r);
        // Collects all lines with this prefix and compares the list, so a missing line and a
        // repeated one both fail.
        QStringList results;
        for (const QString &l : lines)
            if (l.startsWith(QStringLiteral("結果：")))
                results << l;
        QCOMPARE(results, QStringList{line});
    }

    // The read-out of a record is the module's settings in plain words, after what was done.
    // A link test is one record per pair it started, with both ends, what went each way and the
    // signal strengths; what comes back out of the file tells the same verdict.
    void link_test_records()
    {
        const std::vector<JournalRecord> records = link_records(link_test_result(), [](const QString &port) {
            return AdapterInfo{QStringLiteral("USB-RS485"), port + QStringLiteral("-SN")};
        });
        QCOMPARE(records.size(), size_t(2)); // the pair never started has none
        QCOMPARE(outcome_key(records[0].outcome), QStringLiteral("link_ok"));
        QCOMPARE(outcome_key(records[1].outcome), QStringLiteral("link_failed"));

        QTemporaryDir dir;
        auto j = Journal::open(dir.filePath(QStringLiteral("journal.sqlite")));
        for (const JournalRecord &r : records)
            QCOMPARE(j->append(r), QString());
        const auto back = j->records(); // newest first
        QCOMPARE(back.size(), size_t(2));
        for (size_t i = 0; i < 2; ++i) {
            const JournalRecord &r = back[1 - i];
            QCOMPARE(operation_key(r.operation), QStringLiteral("link"));
            QCOMPARE(link_verdict(link_facts(r)), link_verdict(link_facts(records[i])));
            QCOMPARE(r.peer_adapter_serial, records[i].peer_port + QStringLiteral("-SN"));
            QCOMPARE(r.peer, records[i].peer);
            QCOMPARE(r.params, records[i].params);
            QCOMPARE(r.round_trip_ms, records[i].round_trip_ms);
        }
        const LinkFacts ok = link_facts(back[1]);
        QCOMPARE(link_verdict(ok), QStringLiteral("✅ COM3「主機（發送台）」 ↔ COM4「接收台」 通訊正常（20/20、20/20，訊號 -45 / -47 dBm）"));
        QCOMPARE(back[1].round_trip_ms, std::optional<int>(84));
        QCOMPARE(back[0].link_stop, LinkFacts::Stop::lost_b);

        const QStringList lines = record_lines(back[1]);
        QVERIFY(lines.contains(QStringLiteral("對方連接埠：COM4（USB-RS485） 序號 COM4-SN")));
        QVERIFY(lines.contains(QStringLiteral("動作：通訊測試（主機（發送台） ↔ 接收台）")));
        QVERIFY(lines.contains(QStringLiteral("結果：✅ 通訊正常——COM3「主機（發送台）」 ↔ COM4「接收台」 通訊正常（20/20、20/20，訊號 -45 / -47 dBm）")));
        QVERIFY(lines.contains(QStringLiteral("來回約 0.08 秒（一個封包過去、一個回來）")));
        QVERIFY(lines.contains(QStringLiteral("COM4「接收台」 的模組（測試前讀出）：")));
        const QStringList failed = record_lines(back[0]);
        QVERIFY(failed.contains(QStringLiteral("把 COM5「接收台」 的轉接器插好，再測一次。")));

        // The JSON form keeps the machine codes, the other end's values in an object of their own.
        const QJsonObject o = record_json(back[1]);
        QCOMPARE(o.value("operation").toString(), QStringLiteral("link"));
        QCOMPARE(o.value("outcome").toString(), QStringLiteral("link_ok"));
        QCOMPARE(o.value("peer_port").toString(), QStringLiteral("COM4"));
        QCOMPARE(o.value("link_got_back").toInt(), 20);
        QCOMPARE(o.value("round_trip_ms").toInt(), 84);
        QCOMPARE(o.value("read").toObject().value("rssi").toInt(), -45);
        QCOMPARE(o.value("peer").toObject().value("rssi").toInt(), -47);
        QCOMPARE(o.value("peer").toObject().value("tfrq").toInt(), 923);
        QCOMPARE(record_json(back[0]).value("link_stop").toString(), QStringLiteral("lost_b"));

        // The CSV says it as the record page does.
        const QList<QStringList> rows = parse_csv(QString::fromUtf8(records_csv({back[1], back[0]}).mid(3)));
        const QStringList &head = rows[0];
        auto cell = [&](int row, const QString &column) { return rows[row][head.indexOf(column)]; };
        QCOMPARE(cell(1, QStringLiteral("動作")), QStringLiteral("通訊測試"));
        QCOMPARE(cell(1, QStringLiteral("結果")), QStringLiteral("✅ 通訊正常"));
        QCOMPARE(cell(1, QStringLiteral("對方連接埠")), QStringLiteral("COM4"));
        QCOMPARE(cell(1, QStringLiteral("對方角色")), QStringLiteral("接收台"));
        QCOMPARE(cell(1, QStringLiteral("對方收到")), QStringLiteral("20"));
        QCOMPARE(cell(1, QStringLiteral("對方模組：訊號強度 RSSI")), QStringLiteral("-47"));
        QCOMPARE(cell(1, QStringLiteral("模組設定：訊號強度 RSSI")), QStringLiteral("-45"));
        QCOMPARE(cell(2, QStringLiteral("結果")), QStringLiteral("❌ 通訊測試未通過"));
        QCOMPARE(cell(2, QStringLiteral("本端收到")), QStringLiteral("6"));
        QCOMPARE(cell(2, QStringLiteral("沒測完")), QStringLiteral("對方轉接器斷線"));
        QCOMPARE(cell(2, QStringLiteral("對方模組：訊號強度 RSSI")), QString());
    }

    // The read-out of a record is the module's settings in plain words, after what was done.
    void record_lines_explain_the_module()
    {
        JournalRecord r;
        r.at = QDateTime(QDate(2026, 7, 1), QTime(9, 31), QTimeZone(8 * 3600));
        r.port = QStringLiteral("COM3");
        r.adapter = QStringLiteral("USB-RS485");
        r.operation = Operation::read;
        r.outcome = Outcome::read;
        r.params_from = ParamsFrom::read;
        // Only the module's values are set; the record has no channel or code of its own. Channel
        // 1, the direction and code 5 below must therefore be worked out from the frequencies, the
        // address and the network ID.
        r.params = readout_p2p_a();
        const QStringList lines = record_lines(r);
        QVERIFY(lines.contains(QStringLiteral("連接埠：COM3（USB-RS485）")));
        QVERIFY(lines.contains(QStringLiteral("頻道：頻道 1（920 / 923 MHz），去程（A 台／主機側）")));
        QVERIFY(lines.contains(QStringLiteral("配對碼：5")));
        QVERIFY(lines.contains(QStringLiteral("訊號強度 RSSI：-47 dBm（越接近 0 越強）")));
        // Callers can rely on one entry being one line, for instance when they join the list with
        // line breaks.
        for (const QString &line : lines)
            QVERIFY(!line.contains(QLatin1Char('\n')));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 5 && QByteArray(argv[1]) == "--append-child")
        return child_append(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), atoi(argv[4]));
    if (argc == 5 && QByteArray(argv[1]) == "--short-runs")
        return child_short_runs(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), atoi(argv[4]));
    if (argc == 3 && QByteArray(argv[1]) == "--hold-open")
        return child_hold_open(QString::fromLocal8Bit(argv[2]));
    TestJournal t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_journal.moc"
