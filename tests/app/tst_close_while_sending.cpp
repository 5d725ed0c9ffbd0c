// Closing the window while the journal's sending waits for a company server that takes the
// connection and never answers: the window closes within its bound, the program ends at once
// without tearing Qt down under the waiting connection (no sanitizer report), and every record of
// the flows that ended is in the journal file, marked unsent, for the next start to send.

#include "app_start.h"
#include "flows.h"
#include "journal.h"
#include "journal_writer.h"
#include "main_window.h"
#include "process_end.h"
#include "silent_port.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

using namespace tavimor;

namespace {

constexpr int FLOWS = 5;

// The records in the journal file, read on a connection of the test's own.
int records_in(const QString &path)
{
    return Journal::open_reader(path)->count({});
}

// The wizard as main() runs it, with its journal at `path` and the company server at `address`:
// flows end, their records are kept, the window is closed while the sending still connects.
int child_close_while_sending(int argc, char **argv, const QString &path, const QString &address)
{
    QApplication app(argc, argv);
    auto window = std::make_unique<MainWindow>([] { return QStringList{QStringLiteral("SIM1")}; });
    window->show();
    window->open_journal(path);
    if (!window->journal_writer() || !window->journal_writer()->set_server(address).isEmpty())
        return 10;
    const FlowFn quick = [](const FlowArgs &, const Progress &, AbortEvent *) {
        FlowResult r;
        r.verified = true;
        r.baud = 9600;
        return r;
    };
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < FLOWS; ++i) {
        FlowArgs args;
        args.baud = 9600;
        window->run_flow(Flow{FlowKind::baud, quick}, args);
        while (window->busy() && t.elapsed() < 20000)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // The records reach the file while the sending waits for its answer.
    while (records_in(path) < FLOWS && t.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    std::printf("kept %d, server %d\n", records_in(path), int(window->journal_writer()->server_state().kind));
    QElapsedTimer closing;
    closing.start();
    window->close();
    std::printf("closed in %lld ms\n", static_cast<long long>(closing.elapsed()));
    std::fflush(stdout);
    // As main() ends.
    return after_event_loop(0);
}

} // namespace

class TestCloseWhileSending : public QObject {
    Q_OBJECT

private slots:
    void close_while_the_server_does_not_answer()
    {
        testing::SilentPort port;
        QVERIFY(port.port() > 0);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Tavimor/journal.sqlite"));
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--close-while-sending"), path, port.address()});
        QVERIFY(child.waitForStarted());
        // Far less than the connection's own time limit of 120 s.
        QVERIFY(testing::has_ended(child, 60000));
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        const QString err = QString::fromUtf8(child.readAllStandardError());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(out + err));
        QVERIFY2(!err.contains(QStringLiteral("Sanitizer")), qPrintable(err));
        QVERIFY2(out.contains(QStringLiteral("kept %1, server %2").arg(FLOWS).arg(int(ServerState::Kind::waiting))),
                 qPrintable(out));
        const QRegularExpression closed(QStringLiteral("closed in (\\d+) ms"));
        const auto m = closed.match(out);
        QVERIFY2(m.hasMatch(), qPrintable(out));
        QVERIFY2(m.captured(1).toInt() <= JournalWriter::CLOSE_WAIT_MS, qPrintable(out));

        auto journal = Journal::open(path);
        QCOMPARE(journal->records().size(), size_t(FLOWS));
        QCOMPARE(journal->unsent_count(), FLOWS);
        QVERIFY(!QFileInfo::exists(Journal::side_path(path)));
    }
};

int main(int argc, char **argv)
{
    if (argc == 4 && QByteArray(argv[1]) == "--close-while-sending")
        return child_close_while_sending(argc, argv, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    QApplication app(argc, argv);
    TestCloseWhileSending t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_close_while_sending.moc"
