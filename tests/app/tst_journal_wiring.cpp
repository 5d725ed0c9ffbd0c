// The window keeps a record of every flow that ends: which flow, how it ended, the parameters it
// read; after the page has its result; and a journal that cannot be written costs one log line.

#include "clock.h"
#include "scenario_parts.h"
#include "errors.h"
#include "journal.h"
#include "journal_alarm.h"
#include "journal_writer.h"
#include "lora_link.h"
#include "main_window.h"
#include "plans.h"
#include "report_modules.h"
#include "scenario_page.h"
#include "site_bar.h"
#include "site_file.h"
#include "sim_module.h"
#include "value_error.h"

#include <QComboBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimeZone>
#include <QtTest>

using namespace tavimor;

// Drives a MainWindow through flows with scripted endings and checks what reaches the journal, the
// message log and the page callbacks. A test builds a window on a fixed port list, gives it a
// journal, passes a flow function to run_flow and calls wait_idle before it looks at the records.
// Journals set with set_journal live in memory and are read at once, while those from open_journal
// are files written in the background, so these tests poll. The last test swaps the scripted flow
// for the real read against a simulated module. The declaration here lets FlowArgs travel through
// a test data column.
Q_DECLARE_METATYPE(tavimor::FlowArgs)

namespace {

// The names are captured by value, so the lister stays valid after the caller's temporary list is
// gone.
PortNameLister ports(const QStringList &names)
{
    return [names] { return names; };
}

void wait_idle(MainWindow &w)
{
    QTRY_VERIFY_WITH_TIMEOUT(!w.busy(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!w.runner()->running(), 5000);
}

QStringList log_lines(MainWindow &w)
{
    QStringList out;
    // Each log entry is one text block: eight characters of time, a separator, then the message.
    // Cutting nine characters turns "09:30:12 完成" into "完成".
    for (QTextBlock b = w.message_log()->document()->firstBlock(); b.isValid(); b = b.next())
        out << b.text().mid(9);
    return out;
}

// The colour of the newest log line's message.
QString last_colour(MainWindow &w)
{
    const QTextBlock b = w.message_log()->document()->lastBlock();
    QString colour;
    for (auto it = b.begin(); !it.atEnd(); ++it)
        if (it.fragment().position() - b.position() >= 9)
            colour = it.fragment().charFormat().foreground().color().name();
    return colour;
}

// How each test flow ends.
enum class End { readout, verified, conflict, maybe_written_abort, abort, value_error, other };

// The function ignores its arguments, progress and abort event, so the outcome depends on the
// chosen ending alone. The ending is captured by value because the flow runs after this call has
// returned.
FlowFn ending(End end)
{
    return [end](const FlowArgs &, const Progress &, AbortEvent *) -> FlowResult {
        FlowResult r;
        switch (end) {
        case End::readout:
            r.readout = DEFAULTS();
            // The same -61 is looked for in the record, which shows that the read-out itself was
            // kept.
            r.readout->rssi = -61;
            return r;
        case End::verified:
            r.verified = true;
            r.baud = 9600;
            r.uamf = 2;
            return r;
        case End::conflict:
            throw FlowError::conflict(QStringLiteral("⚠ 這台已經寫成「B 台」了——是不是忘了換接下一台？"));
        // The two aborts differ only in what they say was changed: with Changed::params the record
        // must read "maybe_written", without it plain "aborted".
        case End::maybe_written_abort:
            throw FlowAborted(Changed::params);
        case End::abort:
            throw FlowAborted();
        case End::value_error:
            throw ValueError(QStringLiteral("配對碼需在 1~80"));
        // An exception outside the program's own error types: it must still end in a failure
        // callback and a "failed" record.
        case End::other:
            throw std::runtime_error("disk on fire");
        }
        // Every case above returns or throws; this line only serves a value outside the
        // enumeration.
        return r;
    };
}

} // namespace

class TestJournalWiring : public QObject {
    Q_OBJECT

private slots:
    void every_ending_is_kept_data()
    {
        QTest::addColumn<FlowArgs>("args");
        QTest::addColumn<int>("kind"); // the FlowKind the caller names
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("outcome");

        FlowArgs read;
        QTest::newRow("read") << read << int(FlowKind::read) << int(End::readout) << "read" << "read";
        FlowArgs write;
        // The parameters and the note describe the same plan entry. The note supplies the node
        // name and code 3 that the record is checked for later.
        write.params = plan_p2p(1, 3, QStringLiteral("std"))[0].params;
        write.note = WriteNote{QStringLiteral("p2p"), QStringLiteral("A 台"), 1, 3, QStringLiteral("std")};
        const int w = int(FlowKind::write);
        QTest::newRow("write verified") << write << w << int(End::verified) << "write" << "verified";
        QTest::newRow("write conflict") << write << w << int(End::conflict) << "write" << "conflict";
        QTest::newRow("write aborted after the write") << write << w << int(End::maybe_written_abort) << "write"
                                                       << "maybe_written";
        QTest::newRow("write value error") << write << w << int(End::value_error) << "write" << "failed";
        FlowArgs baud;
        baud.baud = 38400;
        QTest::newRow("baud aborted") << baud << int(FlowKind::baud) << int(End::abort) << "baud" << "aborted";
        FlowArgs id;
        id.addr = QStringLiteral("0a0b");
        QTest::newRow("id unforeseen") << id << int(FlowKind::id) << int(End::other) << "id" << "failed";
        // The record names what the caller ran, whatever the arguments hold.
        QTest::newRow("restore named with leftover arguments")
            << write << int(FlowKind::factory) << int(End::abort) << "factory" << "aborted";
    }

    void every_ending_is_kept()
    {
        QFETCH(FlowArgs, args);
        QFETCH(int, kind);
        QFETCH(int, end);
        QFETCH(QString, operation);
        QFETCH(QString, outcome);

        MainWindow w(ports({QStringLiteral("COM7")}));
        std::shared_ptr<Journal> journal = Journal::open_in_memory();
        w.set_journal(journal);
        int callbacks = 0;
        // Both callbacks raise the same counter, so a count of 1 proves that exactly one of them
        // ran, and ran once: 0 would mean neither, 2 a double report.
        w.run_flow(Flow{FlowKind(kind), ending(End(end))}, args, [&](const FlowResult &) { ++callbacks; },
                   [&](const Failure &) { ++callbacks; });
        wait_idle(w);
        QCOMPARE(callbacks, 1);

        // There is no retry here: the record has to be in the journal by the time the runner has
        // finished.
        const auto records = journal->records();
        QCOMPARE(records.size(), size_t(1));
        const JournalRecord &r = records[0];
        QCOMPARE(operation_key(r.operation), operation);
        QCOMPARE(outcome_key(r.outcome), outcome);
        QCOMPARE(r.port, QStringLiteral("COM7"));
        QVERIFY(r.at.isValid());
        if (End(end) == End::readout) {
            QCOMPARE(r.params_from, ParamsFrom::read);
            QCOMPARE(r.params.rssi, std::optional<int>(-61));
        }
        // This holds for failed writes too: conflict, abort and value error must keep the node and
        // code. The factory row carries the same note but is left out, as its operation is not a
        // write.
        if (r.operation == Operation::write) {
            QCOMPARE(r.node, QStringLiteral("A 台"));
            QCOMPARE(r.code, std::optional<int>(3));
        }
        // For endings that did not succeed, the record must hold the very text that was logged
        // last, so nothing may be logged after the failure line.
        if (outcome != QLatin1String("read") && outcome != QLatin1String("verified"))
            QCOMPARE(r.message, log_lines(w).last());
    }

    // Continuous writing: one record per module, each as a single press would leave it, none for
    // the run's own end; the page sees every step on the GUI thread, then the run's end. A module
    // that arrived keeps its arrival; one that already held its role is no read.
    void continuous_writing_keeps_one_record_per_module()
    {
        // A fixed offset of eight hours makes the ISO text end in +08:00 whatever the time zone of
        // the machine.
        const QDateTime arrival(QDate(2026, 9, 1), QTime(9, 30, 12), QTimeZone(8 * 3600));
        const FlowFn series = [arrival](const FlowArgs &a, const Progress &, AbortEvent *) -> FlowResult {
            FlowResult done;
            done.verified = true;
            done.baud = 9600;
            FlowResult held;
            held.readout = DEFAULTS();
            // A held module brings a read-out just as a read does; this flag is what sets it
            // apart, and the record must still say write.
            held.already_held = true;
            Failure refused;
            refused.message = QStringLiteral("模組不接受這組設定");
            // Five events but three records: writing and waiting leave none, while done, held and
            // failed leave one each.
            a.on_series({SeriesStep::writing, 0, 9600, std::nullopt, std::nullopt});
            a.on_series({SeriesStep::done, 1, 9600, done, std::nullopt});
            a.on_series({SeriesStep::waiting, 1, 9600, std::nullopt, std::nullopt});
            a.on_series({SeriesStep::held, 2, 9600, held, std::nullopt, arrival});
            a.on_series({SeriesStep::failed, 2, 9600, std::nullopt, refused, arrival.addSecs(20)});
            // The run itself ends as an abort. That must reach the failure callback but add no
            // fourth record.
            throw FlowAborted();
        };
        FlowArgs args;
        args.params = plan_p2mp(1, 3, QStringLiteral("std"))[1].params;
        QList<SeriesStep> seen;
        bool on_gui_thread = true;
        args.on_series = [&](const SeriesEvent &e) {
            seen << e.step;
            // The flag latches: one call on another thread makes it false for good, whatever calls
            // follow.
            on_gui_thread = on_gui_thread && QThread::currentThread() == qApp->thread();
        };
        MainWindow w(ports({QStringLiteral("COM7")}));
        std::shared_ptr<Journal> journal = Journal::open_in_memory();
        w.set_journal(journal);
        std::optional<Failure> ended;
        w.run_flow(Flow{FlowKind::write, series}, args, {}, [&](const Failure &f) { ended = f; });
        wait_idle(w);

        QCOMPARE(seen, (QList<SeriesStep>{SeriesStep::writing, SeriesStep::done, SeriesStep::waiting,
                                          SeriesStep::held, SeriesStep::failed}));
        QVERIFY(on_gui_thread);
        QVERIFY(ended && ended->kind == FailKind::aborted);
        const auto records = journal->records();
        QStringList outcomes;
        for (const JournalRecord &r : records) {
            QCOMPARE(r.operation, Operation::write);
            outcomes << outcome_key(r.outcome) + QLatin1Char(' ') + r.arrived.toString(Qt::ISODate);
        }
        // Sorting makes the comparison independent of the order in which the journal returns its
        // records.
        outcomes.sort();
        // The failed module arrived 20 seconds after the held one, hence 09:30:32 against
        // 09:30:12. The done event gave no arrival, and an invalid time prints as nothing, so
        // "verified " keeps its trailing space.
        QCOMPARE(outcomes, (QStringList{"failed 2026-09-01T09:30:32+08:00", "held 2026-09-01T09:30:12+08:00",
                                        "verified "}));
    }

    // A journal that cannot be written: the page still gets its result, the log says 完成 and
    // then one warning line, however many records wait.
    void unwritable_journal_costs_one_line()
    {
        QTemporaryDir dir;
        // A plain file takes the place of the journal's folder, so no journal can be created
        // beneath it.
        QFile blocker(dir.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        MainWindow w(ports({QStringLiteral("COM7")}));
        w.open_journal(dir.filePath(QStringLiteral("file/journal.sqlite")));
        bool got = false;
        w.run_flow(Flow{FlowKind::write, ending(End::verified)}, FlowArgs{},
                   [&](const FlowResult &r) { got = r.verified.value_or(false); });
        wait_idle(w);
        QVERIFY(got);
        // The warning may come after the flow has ended, so it is polled for.
        QTRY_VERIFY(log_lines(w).last().startsWith(QStringLiteral("⚠")));
        QTRY_COMPARE(log_lines(w).filter(QStringLiteral("完成")).size(), 1);
        const QStringList lines = log_lines(w);
        // The line before the warning must be the flow's own 完成: the result is reported first, the
        // journal's trouble second.
        QCOMPARE(lines.at(lines.size() - 2), QStringLiteral("完成"));
        w.run_flow(Flow{FlowKind::write, ending(End::verified)}, FlowArgs{});
        wait_idle(w);
        QTest::qWait(600); // two of the writer's retries
        // The second write adds a record that cannot be stored either, yet the number of warnings
        // must stay what it was after the first.
        QCOMPARE(log_lines(w).filter(QStringLiteral("⚠")).size(), lines.filter(QStringLiteral("⚠")).size());
    }

    // The journal's word reaches the log by what it is, not by how its text starts: a warning in
    // orange whatever its first sign, the end of the wait in green.
    void journal_notices_by_kind()
    {
        QTemporaryDir dir;
        MainWindow w(ports({QStringLiteral("COM7")}));
        auto writer = std::make_shared<JournalWriter>(dir.filePath(QStringLiteral("journal.sqlite")));
        w.set_journal(writer);
        emit writer->notice(QStringLiteral("✅ 看起來像好消息的警告"));
        QCOMPARE(log_lines(w).last(), QStringLiteral("✅ 看起來像好消息的警告"));
        QCOMPARE(last_colour(w), QStringLiteral("#b06000"));
        emit writer->caught_up();
        QCOMPARE(log_lines(w).last(), QStringLiteral("✅ 等待中的安裝紀錄已補寫進去。"));
        QCOMPARE(last_colour(w), QStringLiteral("#0a8f08"));
        // A writer that was replaced says nothing any more.
        w.set_journal(std::shared_ptr<JournalWriter>());
        const int lines = log_lines(w).size();
        emit writer->caught_up();
        QCOMPARE(log_lines(w).size(), lines);
    }

    void records_nothing_takes_data()
    {
        QTest::addColumn<QString>("then"); // "fixed": the folder can be written again; "save", "decline": at close
        QTest::newRow("the folder is fixed while the window runs") << "fixed";
        QTest::newRow("saved elsewhere at close") << "save";
        QTest::newRow("not saved at close") << "decline";
    }

    // Neither the journal nor its side file takes the records (their folder is a file): the window
    // says how many wait and where, keeps them, and at close offers to save them elsewhere or says
    // how many are lost.
    void records_nothing_takes()
    {
        QFETCH(QString, then);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Tavimor"));
        {
            // The inner block closes the file but leaves it on disk, where it occupies the
            // folder's name.
            QFile blocker(folder);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        MainWindow w(ports({QStringLiteral("COM7")}));
        w.open_journal(folder + QStringLiteral("/journal.sqlite"));
        JournalAlarm *alarm = w.journal_alarm();
        QVERIFY(alarm->isHidden());
        for (int i = 0; i < 2; ++i) {
            w.run_flow(Flow{FlowKind::read, ending(End::readout)}, FlowArgs{});
            wait_idle(w);
        }
        // Text and visibility are polled together, because the alarm may appear with the first
        // record and count the second only later.
        QTRY_VERIFY_WITH_TIMEOUT(!alarm->isHidden() && alarm->text().contains(QStringLiteral("有 2 筆安裝紀錄")), 5000);
        QVERIFY2(alarm->text().contains(QDir::toNativeSeparators(folder)), qPrintable(alarm->text()));

        int asked = 0;
        QString asked_folder;
        QStringList told;
        const QString saved = dir.filePath(QStringLiteral("saved.jsonl"));
        // These callbacks replace the dialogs at close. The first gets the number of waiting
        // records and their folder and returns the file to save to, an empty string meaning
        // declined; the second receives the closing message.
        alarm->set_dialogs(
            [&](int count, const QString &where, const QString &) {
                asked = count;
                asked_folder = where;
                return then == QLatin1String("save") ? saved : QString();
            },
            [&](const QString &text) { told << text; });
        if (then == QLatin1String("fixed")) {
            // With the blocking file gone the waiting records must be stored without another flow
            // being run, and the alarm must hide by itself.
            QVERIFY(QFile::remove(folder));
            QTRY_VERIFY_WITH_TIMEOUT(alarm->isHidden(), 10000);
        }
        w.close();
        if (then == QLatin1String("fixed")) {
            QCOMPARE(asked, 0);
            // A fresh journal opened on the same path must hold exactly two records, so none was
            // lost and none written twice.
            QCOMPARE(Journal::open(folder + QStringLiteral("/journal.sqlite"))->records().size(), size_t(2));
            return;
        }
        QCOMPARE(asked, 2);
        QCOMPARE(asked_folder, QDir::toNativeSeparators(folder));
        QCOMPARE(told.size(), 1);
        if (then == QLatin1String("save")) {
            QVERIFY2(told[0].contains(QDir::toNativeSeparators(saved)), qPrintable(told[0]));
            QFile f(saved);
            QVERIFY(f.open(QIODevice::ReadOnly));
            // One line per record, each ended by a newline: two records give a count of 2.
            QCOMPARE(f.readAll().count('\n'), 2);
        } else {
            QCOMPARE(told[0], QStringLiteral("2 筆安裝紀錄沒有存下來。"));
            QVERIFY(!QFileInfo::exists(saved));
        }
    }

    // The window's file journal: written off the window's thread, read back through the page's
    // reader, nothing left when the window closes.
    void file_journal_through_the_window()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("journal.sqlite"));
        MainWindow w(ports({QStringLiteral("COM7")}));
        w.open_journal(path);
        w.run_flow(Flow{FlowKind::read, ending(End::readout)}, FlowArgs{});
        wait_idle(w);
        // The journal pointer may still be null while the file is being opened, so it is tested
        // before use on each poll.
        QTRY_VERIFY(w.journal() && w.journal()->records().size() == 1);
        QCOMPARE(w.journal()->records()[0].params.rssi, std::optional<int>(-61));
        QCOMPARE(w.journal()->records()[0].port, QStringLiteral("COM7"));
        w.close();
        // No waiting here: close itself must have finished the writing before it returns.
        QCOMPARE(w.journal_writer()->pending(), 0);
        QVERIFY(!QFileInfo::exists(Journal::side_path(path)));
    }

    // A site file opened through the window: the record page's site is the file's, the group's
    // scenario page shows its options, and a write pressed there keeps the group code in its record.
    void site_file_through_the_window()
    {
        MainWindow w(ports({QStringLiteral("COM7")}));
        std::shared_ptr<Journal> journal = Journal::open_in_memory();
        w.set_journal(journal);
        const SiteFile file = parse_site_file(
            R"({"schema_version":1,"name":"河堤","groups":[{"scenario":"relay","channel":2,"code":9,"distance":"far","relays":2}]})");
        w.open_site(OpenedSite{file, QStringLiteral("/tmp/河堤.tavimor-site"), 0});
        QCOMPARE(w.current_page(), QStringLiteral("relay"));
        QCOMPARE(w.journal_writer()->site(), QStringLiteral("河堤"));
        QVERIFY(w.opened_site() && w.opened_site()->file.name == QStringLiteral("河堤"));
        auto *page = qobject_cast<ScenarioPage *>(w.page_area(QStringLiteral("relay"))->widget());
        QVERIFY(page && page->rows);
        QCOMPARE(page->rows->size(), size_t(4));
        QCOMPARE(code_input(page)->value(), 9);
        // COM7 is no device: the write fails at once, and its record still names the group.
        write_button(page->rows->front().second)->click();
        wait_idle(w);
        QTRY_VERIFY(journal->records().size() == 1);
        const JournalRecord r = journal->records()[0];
        QCOMPARE(r.site, QStringLiteral("河堤"));
        QCOMPARE(r.code, std::optional<int>(9));
        QCOMPARE(r.group_code, group_code(file.groups[0].options));
    }

    // A group saved into the opened site file from its scenario page: the window's site file,
    // which the record page's report tallies, is what was saved, and another page showing a group
    // of the same file saves on top of it without undoing it.
    void saved_group_reaches_the_report()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("北區.tavimor-site"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(R"({"schema_version":1,"name":"北區","groups":[)"
                R"({"scenario":"p2mp","channel":2,"code":7,"distance":"far","receivers":10},)"
                R"({"scenario":"relay","channel":3,"code":5,"distance":"std","relays":1}]})");
        f.close();
        const auto on_disk = [&path] {
            QFile saved(path);
            return saved.open(QIODevice::ReadOnly) ? parse_site_file(saved.readAll()) : SiteFile{};
        };
        const SiteFile file = on_disk();
        MainWindow w(ports({QStringLiteral("COM7")}));
        w.set_journal(Journal::open_in_memory());
        w.open_site(OpenedSite{file, path, 0});
        auto *p2mp = qobject_cast<ScenarioPage *>(w.page_area(QStringLiteral("p2mp"))->widget());
        w.open_site(OpenedSite{file, path, 1});
        auto *relay = qobject_cast<ScenarioPage *>(w.page_area(QStringLiteral("relay"))->widget());
        QVERIFY(p2mp && relay);

        code_input(p2mp)->setValue(12);
        QVERIFY(p2mp->site_bar->save_to(path));
        const GroupOptions saved = p2mp->site_bar->options();
        QCOMPARE(on_disk().groups.at(0).options, saved);
        QVERIFY(w.opened_site());
        QCOMPARE(w.opened_site()->file.groups.at(0).options, saved);
        // What the record page's report is made from: the planned group under its new code.
        const std::vector<ReportSite> sites = report_sites({}, {w.opened_site()->file});
        QCOMPARE(sites.size(), size_t(1));
        QStringList codes;
        for (const ReportGroup &g : sites[0].groups)
            codes << g.group_code;
        QVERIFY2(codes.contains(group_code(saved)), qPrintable(codes.join(QLatin1Char(' '))));
        QVERIFY(!codes.contains(group_code(file.groups[0].options)));

        code_input(relay)->setValue(9);
        QVERIFY(relay->site_bar->save_to(path));
        const SiteFile both = on_disk();
        QCOMPARE(both.groups.at(0).options, saved);
        QCOMPARE(both.groups.at(1).options.code, 9);
        QCOMPARE(w.opened_site()->file.groups.at(0).options, saved);
        QCOMPARE(w.opened_site()->file.groups.at(1).options.code, 9);
    }

    // The adapter in the record is the one the selector lists for the port the flow ran on.
    void adapter_comes_from_the_selected_port()
    {
        const PortInfo builtin{QStringLiteral("ttyS0"), QStringLiteral("/dev/ttyS0"), {}, {}, {}, {}, {}};
        const PortInfo usb{QStringLiteral("ttyUSB0"), QStringLiteral("/dev/ttyUSB0"), QStringLiteral("FT232R USB UART"),
                           QStringLiteral("FTDI"), QStringLiteral("A10K3X9Z"), quint16(0x0403), quint16(0x6001)};
        // Naming PortLister picks the constructor that takes full port details instead of bare
        // names.
        MainWindow w(PortLister([builtin, usb] { return QList<PortInfo>{builtin, usb}; }));
        std::shared_ptr<Journal> journal = Journal::open_in_memory();
        w.set_journal(journal);
        // The USB port goes first, so that the built-in port's empty adapter fields also prove
        // that nothing is carried over from the previous flow.
        for (const QString &port : {QStringLiteral("ttyUSB0"), QStringLiteral("ttyS0")}) {
            w.port_selector()->setCurrentText(port);
            w.run_flow(Flow{FlowKind::read, ending(End::readout)}, FlowArgs{});
            wait_idle(w);
        }
        const auto records = journal->records();
        QCOMPARE(records.size(), size_t(2));
        QHash<QString, QPair<QString, QString>> by_port;
        for (const auto &r : records)
            by_port.insert(r.port, {r.adapter, r.adapter_serial});
        QCOMPARE(by_port.value(QStringLiteral("ttyUSB0")),
                 qMakePair(QStringLiteral("FT232R USB UART"), QStringLiteral("A10K3X9Z")));
        QCOMPARE(by_port.value(QStringLiteral("ttyS0")), qMakePair(QString(), QString()));
    }

    // The whole road with a real flow: the bound read, the simulated module's read-out kept.
    void real_read_is_kept()
    {
        VirtualClock clock;
        ModuleParams p = DEFAULTS();
        p.addr = QStringLiteral("0007");
        p.ntid = QStringLiteral("07");
        p.usad = 1;
        sim::SimModule module(p, 9600);
        {
            sim::SimPorts sims({{QStringLiteral("SIM1"), &module}}, clock);
            MainWindow w(ports({QStringLiteral("SIM1")}), sims.access());
            std::shared_ptr<Journal> journal = Journal::open_in_memory();
            w.set_journal(journal);
            QCOMPARE(journal->set_site(QStringLiteral("測試案場")), QString());
            w.run_flow(flow_for(FlowKind::read), FlowArgs{});
            wait_idle(w);
            const auto records = journal->records();
            QCOMPARE(records.size(), size_t(1));
            QCOMPARE(records[0].operation, Operation::read);
            QCOMPARE(records[0].outcome, Outcome::read);
            QCOMPARE(records[0].site, QStringLiteral("測試案場"));
            QCOMPARE(records[0].params.addr, std::optional<QString>(QStringLiteral("0007")));
            QCOMPARE(records[0].params.tfrq, std::optional<int>(920));
        }
    }
};

// This creates the application object that the GUI thread check relies on. The moc file is
// included below because the Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(TestJournalWiring)
#include "tst_journal_wiring.moc"
