// End to end over a pseudo-terminal: the real QSerialPort path of the link against the module
// simulator served on a pty, on real time.

#include "clock.h"
#include "errors.h"
#include "lora_link.h"
#include "parse.h"
#include "scan.h"
#include "serial_port.h"
#include "sim_module.h"

#include <QProcess>
#include <QSerialPort>
#include <QtTest>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tavimor;

namespace {

// The failure text of a scan on `device`, run in a child process under the account `uid`/`gid`
// (the child drops root's rights first). Empty when the child could not run.
QString scan_failure_as(const QString &device, uid_t uid, gid_t gid)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        QByteArray text;
        if (::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0) {
            try {
                (void)tavimor::connect(device, {}, nullptr);
            } catch (const FlowError &e) {
                text = e.message().toUtf8();
            } catch (...) {
            }
        }
        (void)!::write(fds[1], text.constData(), size_t(text.size()));
        ::_exit(0);
    }
    ::close(fds[1]);
    QByteArray text;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        text.append(buf, n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return QString::fromUtf8(text);
}

struct Pty {
    int master = -1;
    int slave = -1;
    QString path;
    Pty()
    {
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) == 0)
            path = QString::fromLocal8Bit(name);
    }
    ~Pty()
    {
        ::close(slave);
        ::close(master);
    }
};

const QString OPEN_FAILED = QStringLiteral("無法開啟 %1（%2）。請確認：線有插好、沒被其他程式佔用。\n%3");

} // namespace

class TstPty : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("tavimor.link.debug=true")); }

    void enter_command_mode_data()
    {
        QTest::addColumn<int>("module_rate");
        QTest::addColumn<int>("host_rate");
        QTest::addColumn<bool>("garbage");
        QTest::addColumn<bool>("ok");
        QTest::newRow("19200 both sides") << 19200 << 19200 << true << true;
        QTest::newRow("1200 both sides") << 1200 << 1200 << true << true;
        QTest::newRow("host too fast, garbage back") << 9600 << 19200 << true << false;
        QTest::newRow("host too slow, silence") << 9600 << 4800 << false << false;
    }
    void enter_command_mode()
    {
        QFETCH(int, module_rate);
        QFETCH(int, host_rate);
        QFETCH(bool, garbage);
        QFETCH(bool, ok);
        sim::SimModule module(DEFAULTS(), module_rate);
        module.behaviour().garbage_at_wrong_rate = garbage;
        sim::PtyHost host(module);

        LoraLink link(host.device_path(), host_rate, {});
        const auto [entered, reply] = link.enter_cmd(nullptr);
        QCOMPARE(entered, ok);
        if (ok)
            QCOMPARE(reply, QStringLiteral("Entered setup mode\r\n"));
        else
            QCOMPARE(reply.isEmpty(), !garbage);
        // The module took the rate from the host's own terminal settings.
        QCOMPARE(module.host_log().value(0), QStringLiteral("%1 +++").arg(host_rate));
        link.close();
    }

    // A pseudo-terminal has no modem lines: setting RTS or DTR fails there, and the port must
    // still open and work.
    void modem_line_refusal_is_harmless()
    {
        sim::SimModule module;
        sim::PtyHost host(module);
        {
            QSerialPort probe;
            probe.setPortName(host.device_path());
            QVERIFY(probe.open(QIODevice::ReadWrite));
            if (probe.setRequestToSend(false) && probe.setDataTerminalReady(false))
                QSKIP("this system's pseudo-terminals accept modem-line control");
            probe.close();
        }
        LoraLink link(host.device_path(), 9600, {});
        QVERIFY(link.enter_cmd(nullptr).first);
    }

    // The first byte comes after several silent polls: it is still seen and read.
    void reply_after_silent_polls()
    {
        sim::SimModule module;
        module.behaviour().reply_latency = 0.5;
        sim::PtyHost host(module);
        LoraLink link(host.device_path(), 9600, {});
        QVERIFY(link.enter_cmd(nullptr).first);
        QCOMPARE(link.at(QStringLiteral("AT+RSSI=?")), QStringLiteral("+RSSI:-40\r\n"));
    }

    // A long reply arrives over many wait calls and is returned whole.
    void long_reply_read_whole()
    {
        sim::SimModule module(DEFAULTS(), 4800);
        sim::PtyHost host(module);
        LoraLink link(host.device_path(), 4800, {});
        QVERIFY(link.enter_cmd(nullptr).first);
        const QString reply = link.at(QStringLiteral("AT+QUEY"), QUEY_TOTAL);
        QVERIFY2(reply.endsWith(QLatin1String("\r\nOK\r\n")), qPrintable(reply));
        QCOMPARE(parse_query_block(reply).missing(), QStringList());
    }

    // Bytes already in the driver but not yet pulled into the port object are dropped too.
    void discard_drops_driver_bytes()
    {
        sim::SimModule module;
        sim::PtyHost host(module);
        auto port = real_serial(host.device_path(), 9600);
        port->write("+++");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        port->discard_input();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        QCOMPARE(port->bytes_waiting(), qint64(0));
        port->close();
    }

    // A line that comes in after the exchange has ended (here 250 ms after a refusal, after even
    // the idle limit) waits in the driver until the next command: it is logged and dropped, and
    // the next reply is that command's own.
    void late_line_dropped_before_the_next_command()
    {
        sim::SimModule module;
        module.behaviour().late_line = "OK\r\n";
        module.behaviour().late_gap = 0.25;
        sim::PtyHost host(module);
        LoraLink link(host.device_path(), 9600, {});
        QVERIFY(link.enter_cmd(nullptr).first);
        QCOMPARE(link.at(QStringLiteral("AT+NOPE")), QStringLiteral("ERROR\r\n"));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        QTest::ignoreMessage(QtDebugMsg,
                             qPrintable(host.device_path() + QStringLiteral(": 4 bytes after the last reply dropped: OK\\r\\n")));
        QVERIFY2(link.at(QStringLiteral("AT+RSSI=?")).startsWith(QLatin1String("+RSSI:-40\r\n")), "the late OK was read");
    }

    // A written rate takes effect at the restart; the host finds the module at the new rate only.
    void restart_moves_the_rate()
    {
        sim::SimModule module;
        sim::PtyHost host(module);
        {
            LoraLink link(host.device_path(), 9600, {});
            QVERIFY(link.enter_cmd(nullptr).first);
            QCOMPARE(link.at(QStringLiteral("AT+WRIT=<920,920,04,02,20,09,07,02,00,00,0102,00,00>")),
                     QStringLiteral("OK\r\n"));
            (void)link.at(QStringLiteral("AT+REST"), 1.0);
        }
        {
            LoraLink old_rate(host.device_path(), 9600, {});
            QVERIFY(!old_rate.enter_cmd(nullptr).first);
        }
        LoraLink new_rate(host.device_path(), 19200, {});
        QVERIFY(new_rate.enter_cmd(nullptr).first);
        QVERIFY(parse_read_csv(new_rate.at(QStringLiteral("AT+READ=<0000>"))).has_value());
    }

    void unplugged_adapter()
    {
        sim::SimModule module;
        module.behaviour().unplug_after = 2;
        sim::PtyHost host(module);
        const QString path = host.device_path();
        LoraLink link(path, 9600, {});
        QVERIFY(link.enter_cmd(nullptr).first);
        QVERIFY(link.at(QStringLiteral("AT+READ=<0000>")).startsWith(QLatin1String("+READ:")));
        QVERIFY_THROWS_EXCEPTION(PortError, link.at(QStringLiteral("AT+EXIT")));
        link.close();
        link.close();
        QVERIFY_THROWS_EXCEPTION(PortError, LoraLink(path, 9600, {}));
    }

    // Nobody reads the other end: the kernel buffer fills and the write must fail within its
    // 1.0 s limit instead of reporting success for bytes that were only queued.
    void write_time_out()
    {
        int master = -1, slave = -1;
        char name[256] = {};
        QVERIFY(::openpty(&master, &slave, name, nullptr, nullptr) == 0);
        QString message;
        {
            auto port = real_serial(QString::fromLocal8Bit(name), 9600);
            try {
                port->write(QByteArray(1 << 20, 'x'));
            } catch (const PortError &e) {
                message = e.message();
            }
            port->close();
        }
        ::close(slave);
        ::close(master);
        QVERIFY2(!message.isEmpty(), "a write that could not leave counted as sent");
    }

    // The stand-alone tool: prints the device path, serves the module at the rate asked for, and
    // ends cleanly on SIGTERM.
    void tool_serves_until_stopped()
    {
        const QString tool = QCoreApplication::applicationDirPath() + QStringLiteral("/../../sim/tavimor-sim");
        if (!QFileInfo::exists(tool))
            QSKIP("tavimor-sim has not been built");
        QProcess sim;
        sim.start(tool, {QStringLiteral("--baud"), QStringLiteral("19200"), QStringLiteral("--no-rssi")});
        QVERIFY(sim.waitForReadyRead(10'000));
        const QString path = QString::fromLocal8Bit(sim.readLine()).trimmed();
        QVERIFY2(path.startsWith(QLatin1String("/dev/")), qPrintable(path));
        {
            LoraLink link(path, 19200, {});
            QVERIFY(link.enter_cmd(nullptr).first);
            QCOMPARE(link.at(QStringLiteral("AT+READ=<0000>")),
                     QStringLiteral("+READ:920,920,04,02,20,09,07,02,00,00,0102,00,00\r\n"));
        }
        sim.terminate();
        QVERIFY(sim.waitForFinished(10'000));
        QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.exitCode(), 0);
    }

    // A device that this account may not use: the message names the group that owns the device
    // and the command that gives it to the account.
    void refused_for_lack_of_rights()
    {
        Pty pty;
        QVERIFY(!pty.path.isEmpty());
        const QByteArray path = QFile::encodeName(pty.path);
        QString message;
        QString owner_group;
        if (::geteuid() == 0) {
            // Root may open anything: hand the device to a group and try as an account outside it.
            const struct group *dialout = ::getgrnam("dialout");
            if (!dialout)
                QSKIP("no dialout group on this system");
            owner_group = QStringLiteral("dialout");
            QVERIFY(::chown(path.constData(), 0, dialout->gr_gid) == 0);
            QVERIFY(::chmod(path.constData(), 0660) == 0);
            message = scan_failure_as(pty.path, 65534, 65534);
            if (message.isEmpty())
                QSKIP("cannot run a child under an unprivileged account here");
        } else {
            struct stat st {};
            QVERIFY(::stat(path.constData(), &st) == 0);
            const struct group *owner = ::getgrgid(st.st_gid);
            if (!owner || st.st_gid == 0 || ::getegid() == st.st_gid)
                QSKIP("the terminal's group cannot stand for a group this account lacks");
            std::vector<gid_t> mine(64);
            const int n = ::getgroups(int(mine.size()), mine.data());
            if (n < 0 || std::find(mine.begin(), mine.begin() + n, st.st_gid) != mine.begin() + n)
                QSKIP("this account is in the terminal's group");
            owner_group = QString::fromLocal8Bit(owner->gr_name);
            QVERIFY(::chmod(path.constData(), 0060) == 0);
            try {
                (void)tavimor::connect(pty.path, {}, nullptr);
                QFAIL("opened a device without rights");
            } catch (const FlowError &e) {
                message = e.message();
            }
        }
        const QString fix = QStringLiteral("這個帳號沒有使用 %1 的權限：請在終端機執行 sudo usermod -aG %2 $USER，然後登出再登入。")
                                .arg(pty.path, owner_group);
        QCOMPARE(message, OPEN_FAILED.arg(pty.path, QString::fromLocal8Bit(std::strerror(EACCES)), fix));
    }

    // A port that another program has open: the message says so.
    void refused_while_held_elsewhere()
    {
        Pty pty;
        QVERIFY(!pty.path.isEmpty());
        const std::unique_ptr<SerialPort> holder = real_serial(pty.path, 9600);
        try {
            (void)tavimor::connect(pty.path, {}, nullptr);
            QFAIL("opened a port that is held");
        } catch (const FlowError &e) {
            QVERIFY2(e.message().startsWith(QStringLiteral("無法開啟 %1（").arg(pty.path)), qPrintable(e.message()));
            QVERIFY2(e.message().endsWith(QStringLiteral(
                         "。請確認：線有插好、沒被其他程式佔用。\n"
                         "這個埠正被其他程式佔用（例如終端機程式或另一個 Tavimor）：請先關掉那個程式，再按一次。")),
                     qPrintable(e.message()));
        }
    }

    void open_failure_carries_platform_text()
    {
        try {
            LoraLink link(QStringLiteral("/dev/pts/does-not-exist"), 9600, {});
            QFAIL("a missing device opened");
        } catch (const PortError &e) {
            QVERIFY(!e.message().isEmpty());
        }
    }
};

QTEST_GUILESS_MAIN(TstPty)
#include "tst_pty.moc"
