// The company's journal server, against a PostgreSQL server of the test's own: two installers'
// journals send to one server; the server stopped mid-run and started again loses nothing,
// doubles nothing and keeps each installer's order; a record sent twice is stored once; the
// report made from the company's records counts the modules as the installers' own records do;
// a server that refuses (no such database, no rights, tables of a later version) is said in
// plain words and every record waits in the local file until it is mended; the command line
// lists the company's records with the same keys as the local list. An address with a password
// is refused before anything is kept.

#include "journal.h"
#include "journal_server.h"
#include "journal_writer.h"
#include "plans.h"
#include "report_modules.h"
#include "runner.h"
#include "scenario_record.h"
#include "server_address.h"
#include "server_failure.h"
#include "sim_module.h"
#include "silent_port.h"
#include "throwaway_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlError>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <memory>

#ifdef TAVIMOR_LIBPQ
#include <libpq-fe.h>
#endif

using namespace tavimor;
using tavimor::testing::SilentPort;
using tavimor::testing::ThrowawayServer;

namespace {

constexpr int SYNC_WAIT_MS = 60000;

JournalRecord numbered(const QString &who, int i)
{
    JournalRecord r;
    r.operation = Operation::write;
    r.outcome = Outcome::verified;
    r.site = QStringLiteral("北區水廠");
    r.node = QStringLiteral("A 台");
    r.message = QStringLiteral("%1 %2").arg(who).arg(i);
    return r;
}

// A writer of its own journal file under `dir`, for `installer`, sending to `uri`.
std::unique_ptr<JournalWriter> installer_writer(const QTemporaryDir &dir, const QString &installer, const QString &uri)
{
    auto w = std::make_unique<JournalWriter>(dir.filePath(installer + QStringLiteral("/journal.sqlite")));
    w->set_installer(installer);
    if (!uri.isEmpty() && !w->set_server(uri).isEmpty())
        return nullptr;
    return w;
}

bool synced(const JournalWriter &w)
{
    const ServerState s = w.server_state();
    return s.kind == ServerState::Kind::synced && w.pending() == 0;
}

// Local records and how many the server does not have yet, read by a connection of the test's own.
int local_count(const QString &path, const QString &where = QStringLiteral("1 = 1"))
{
    int n = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("peek"));
        db.setDatabaseName(path);
        QSqlQuery q(db);
        if (db.open() && q.exec(QStringLiteral("SELECT COUNT(*) FROM record WHERE ") + where) && q.next())
            n = q.value(0).toInt();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("peek"));
    return n;
}

bool local_sql(const QString &path, const QString &sql)
{
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("poke"));
        db.setDatabaseName(path);
        ok = db.open() && QSqlQuery(db).exec(sql);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("poke"));
    return ok;
}

// Holds a lock on a connection of the test's own until it goes: another program's transaction
// on the journal file (its write lock), or another session's on the server (a table locked, so
// that whoever writes into it waits).
class HeldLock {
public:
    HeldLock(const QString &driver, const QString &name, const std::function<void(QSqlDatabase &)> &set_up,
             const QStringList &statements)
        : m_name(name)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(driver, name);
        set_up(db);
        QSqlQuery q(db);
        m_held = db.open();
        for (const QString &st : statements)
            m_held = m_held && q.exec(st);
        if (!m_held)
            m_error = q.lastError().text() + db.lastError().text();
    }
    ~HeldLock() { release(); }
    HeldLock(const HeldLock &) = delete;
    HeldLock &operator=(const HeldLock &) = delete;
    [[nodiscard]] bool held() const { return m_held; }
    [[nodiscard]] QString error() const { return m_error; }
    void release()
    {
        if (m_name.isEmpty())
            return;
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
        m_name.clear();
    }

private:
    QString m_name;
    bool m_held = false;
    QString m_error;
};

// The journal file's write lock, as another program writing holds it.
std::unique_ptr<HeldLock> journal_write_lock(const QString &path)
{
    return std::make_unique<HeldLock>(QStringLiteral("QSQLITE"), QStringLiteral("journal-lock"),
                                      [path](QSqlDatabase &db) { db.setDatabaseName(path); },
                                      QStringList{QStringLiteral("BEGIN IMMEDIATE"),
                                                  QStringLiteral("INSERT INTO setting (key, value) VALUES ('holder', 'x')")});
}

QString path_of(const QTemporaryDir &dir, const QString &installer)
{
    return dir.filePath(installer + QStringLiteral("/journal.sqlite"));
}

struct CliRun {
    bool ended = false;
    int code = -1;
    QString out, err;
};

// The command line with its journal under `home` and `env_server` as TAVIMOR_JOURNAL_SERVER.
CliRun cli_run(const QTemporaryDir &home, const QStringList &args, const QString &env_server, int wait_ms = 60000)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
    env.insert(QStringLiteral("TAVIMOR_JOURNAL_SERVER"), env_server);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TAVIMOR_CLI_PATH), args);
    CliRun r;
    r.ended = p.waitForFinished(wait_ms);
    if (!r.ended) {
        p.kill();
        p.waitForFinished();
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace

class TestJournalServer : public QObject {
    Q_OBJECT

    ThrowawayServer m_server;
    int m_db = 0;

    // A new, empty database on the server, owned by its superuser.
    QString new_database()
    {
        const QString name = QStringLiteral("company%1").arg(++m_db);
        if (!m_server.sql(QStringLiteral("CREATE DATABASE %1").arg(name)))
            return {};
        return name;
    }

    // The messages of one installer's records on the server, in the order the server took them,
    // and how many records there are and how many identities.
    QStringList server_messages(const QString &db, const QString &installer)
    {
        return m_server.rows(QStringLiteral("SELECT message FROM record WHERE installer = '%1' ORDER BY id").arg(installer), db);
    }
    QString server_counts(const QString &db)
    {
        return m_server.rows(QStringLiteral("SELECT COUNT(*) || ' ' || COUNT(DISTINCT uid) FROM record"), db).value(0);
    }

private slots:
    void initTestCase()
    {
        // scripts/test installs the server: without it this suite cannot say anything, and says so.
        QVERIFY2(m_server.create(), qPrintable(m_server.error()));
    }

    void cleanupTestCase() { QVERIFY2(m_server.stop(), qPrintable(m_server.error())); }

    // Addresses as installers, offices and a fleet's environment write them, and as someone
    // might write them to slip a password or a setting past the check: each taken as shown, or
    // refused with exactly this message.
    void address_is_read_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QStringList>("options"); // key=value, decoded
        QTest::addColumn<QString>("error");
        const QString pw = QStringLiteral(
            "公司紀錄伺服器的網址裡不能放密碼：Tavimor 不存、不顯示密碼。請把密碼放在 PostgreSQL 的密碼檔"
            "（Windows：%APPDATA%\\postgresql\\pgpass.conf；其他系統：~/.pgpass）或環境變數 PGPASSWORD，網址只寫帳號。");
        const QString listed = QStringLiteral(
            "host、port、dbname、user、sslmode、sslrootcert、sslcert、sslkey、sslcrl、sslcrldir、sslsni、"
            "ssl_min_protocol_version、ssl_max_protocol_version、gssencmode、channel_binding、requirepeer、passfile、"
            "connect_timeout、keepalives、keepalives_idle、keepalives_interval、keepalives_count、tcp_user_timeout、"
            "target_session_attrs");
        const auto unknown = [&](const char *key) {
            return QStringLiteral("公司紀錄伺服器網址裡的「%1」不是 Tavimor 認得的連線設定。可用：%2。").arg(QString::fromUtf8(key), listed);
        };
        const auto refused = [](const char *name, const QString &text, const QString &error) {
            QTest::newRow(name) << text << "" << -1 << "" << "" << QStringList{} << error;
        };
        using L = QStringList;

        QTest::newRow("host, port, TLS") << "postgresql://wang@db.example.com:5433/tavimor?sslmode=verify-full"
                                         << "db.example.com" << 5433 << "tavimor" << "wang" << L{"sslmode=verify-full"} << "";
        QTest::newRow("socket folder, encoded") << "postgresql://wang@%2Fvar%2Frun%2Fpostgresql/tavimor"
                                                << "/var/run/postgresql" << -1 << "tavimor" << "wang" << L{} << "";
        QTest::newRow("socket folder in the query") << "postgres:///tavimor?host=/tmp/pg&port=6000"
                                                    << "/tmp/pg" << 6000 << "tavimor" << "" << L{} << "";
        QTest::newRow("IPv6 host") << "postgresql://wang@[::1]:5432/t" << "::1" << 5432 << "t" << "wang" << L{} << "";
        QTest::newRow("password file in the journal folder")
            << "postgresql://wang@db/t?passfile=%2Fhome%2Fwang%2F.local%2Fshare%2FTavimor%2Fpgpass"
            << "db" << -1 << "t" << "wang" << L{"passfile=/home/wang/.local/share/Tavimor/pgpass"} << "";
        QTest::newRow("key written encoded") << "postgresql://wang@db/t?%73slmode=require"
                                             << "db" << -1 << "t" << "wang" << L{"sslmode=require"} << "";
        QTest::newRow("blank, apostrophe and backslash kept")
            << "postgresql://wang@db/t?sslmode=verify-ca&sslrootcert=C%3A%5CCerts%5Cour%20ca's.crt"
            << "db" << -1 << "t" << "wang" << L{"sslmode=verify-ca", "sslrootcert=C:\\Certs\\our ca's.crt"} << "";
        QTest::newRow("decoded once, not twice") << "postgresql://wang@db/t?requirepeer=a%2541b"
                                                 << "db" << -1 << "t" << "wang" << L{"requirepeer=a%41b"} << "";
        QTest::newRow("own timeout and keep-alive") << "postgresql://wang@db/t?connect_timeout=9&keepalives=1&keepalives_idle=30"
                                                    << "db" << -1 << "t" << "wang"
                                                    << L{"connect_timeout=9", "keepalives=1", "keepalives_idle=30"} << "";

        // A password in every place and spelling: refused before anything else is read.
        refused("password after the user", QStringLiteral("postgresql://wang:secret@db/t"), pw);
        refused("password after an encoded user", QStringLiteral("postgresql://wang%3Asecret@db/t"), pw);
        refused("password in the query", QStringLiteral("postgresql://wang@db/t?password=secret"), pw);
        refused("password inside an encoded key",
                QStringLiteral("postgresql:///tavimor?host=/run/postgresql&sslmode%3Ddisable%20password=secret"), pw);
        refused("password key encoded", QStringLiteral("postgresql://wang@db/t?pass%77ord=secret"), pw);
        refused("password key encoded twice", QStringLiteral("postgresql://wang@db/t?pass%2577ord=secret"), pw);
        refused("password key in capitals", QStringLiteral("postgresql://wang@db/t?PASSWORD=secret"), pw);
        refused("key's password", QStringLiteral("postgresql://wang@db/t?sslpassword=secret"), pw);
        refused("password inside a value", QStringLiteral("postgresql://wang@db/t?sslrootcert=%2Fca%20password%3Dsecret"), pw);
        refused("password inside the database", QStringLiteral("postgresql://wang@db/t%20password%3Dsecret"), pw);
        refused("address with a password inside a value", QStringLiteral("postgresql://wang@db/t?host=postgresql://u:secret@evil"), pw);

        // Keys: one of the keywords as written, once, with a value.
        refused("server options", QStringLiteral("postgresql://wang@db/t?options=-c%20search_path%3Devil"), unknown("options"));
        refused("service file", QStringLiteral("postgresql://wang@db/t?service=office"), unknown("service"));
        refused("program name", QStringLiteral("postgresql://wang@db/t?application_name=x"), unknown("application_name"));
        refused("key and value in one encoded key", QStringLiteral("postgresql://wang@db/t?sslmode%3Drequire"),
                unknown("sslmode=require"));
        refused("blank after the key", QStringLiteral("postgresql://wang@db/t?sslmode%20=require"), unknown("sslmode "));
        refused("line break in the key", QStringLiteral("postgresql://wang@db/t?ssl%0Amode=require"), unknown("ssl\\x0amode"));
        refused("key in capitals", QStringLiteral("postgresql://wang@db/t?SSLMODE=require"), unknown("SSLMODE"));
        refused("key twice", QStringLiteral("postgresql://wang@db/t?sslmode=require&sslmode=disable"),
                QStringLiteral("公司紀錄伺服器網址裡的「sslmode」寫了兩次。"));
        refused("key without a value", QStringLiteral("postgresql://wang@db/t?sslmode"),
                QStringLiteral("公司紀錄伺服器網址裡的「sslmode」後面少了「=值」。"));
        refused("empty value", QStringLiteral("postgresql://wang@db/t?sslmode="), QStringLiteral("公司紀錄伺服器網址裡的「sslmode」沒有值。"));

        // Values: checked whole, after decoding.
        refused("mode not known", QStringLiteral("postgresql://wang@db/t?sslmode=sometimes"),
                QStringLiteral("公司紀錄伺服器網址裡「sslmode」的值「sometimes」不對，可用：disable、allow、prefer、require、verify-ca、verify-full。"));
        refused("mode with more behind it", QStringLiteral("postgresql://wang@db/t?sslmode=require%20host%3Devil"),
                QStringLiteral("公司紀錄伺服器網址裡「sslmode」的值「require host=evil」不對，可用：disable、allow、prefer、require、verify-ca、verify-full。"));
        refused("semicolon in a path", QStringLiteral("postgresql://wang@db/t?sslrootcert=C%3A%5Ca%3Bb.crt"),
                QStringLiteral("公司紀錄伺服器網址裡「sslrootcert」的值有分號「;」，PostgreSQL 驅動程式會把它換成空格而找錯地方。"
                               "請把檔案放到名稱沒有分號的資料夾。"));
        refused("NUL in a path", QStringLiteral("postgresql://wang@db/t?passfile=%2Ftmp%2Fa%00b"),
                QStringLiteral("公司紀錄伺服器網址裡「passfile」的值有控制字元（例如換行），不是合法的值。"));
        refused("line break in the host", QStringLiteral("postgresql://wang@db%0Aevil/t"),
                QStringLiteral("公司紀錄伺服器網址的主機裡有控制字元（例如換行）。"));
        refused("wait for ever", QStringLiteral("postgresql://wang@db/t?connect_timeout=0"),
                QStringLiteral("公司紀錄伺服器網址裡「connect_timeout」的值要是 1 以上的秒數（0 會一直等下去）。"));
        refused("wait with a unit", QStringLiteral("postgresql://wang@db/t?connect_timeout=5s"),
                QStringLiteral("公司紀錄伺服器網址裡「connect_timeout」的值要是 1 以上的秒數（0 會一直等下去）。"));
        refused("keep-alive not 0 or 1", QStringLiteral("postgresql://wang@db/t?keepalives=yes"),
                QStringLiteral("公司紀錄伺服器網址裡「keepalives」的值要是 0 或 1。"));
        refused("negative count", QStringLiteral("postgresql://wang@db/t?keepalives_count=-1"),
                QStringLiteral("公司紀錄伺服器網址裡「keepalives_count」的值要是 0 以上的整數。"));
        refused("port with a sign", QStringLiteral("postgresql://db:+5432/t"), QStringLiteral("公司紀錄伺服器網址的埠「+5432」不是 1~65535 的數字。"));
        refused("port out of range", QStringLiteral("postgresql://db:70000/t"), QStringLiteral("公司紀錄伺服器網址的埠「70000」不是 1~65535 的數字。"));
        refused("not an address", QStringLiteral("host=db dbname=t"),
                QStringLiteral("公司紀錄伺服器要寫成 postgresql://帳號@主機:埠/資料庫 的網址（例如 "
                               "postgresql://installer@db.example.com/tavimor?sslmode=require）。"));
    }

    void address_is_read()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        ServerAddress a;
        QCOMPARE(parse_server_address(text, &a), error);
        if (!error.isEmpty()) {
            // Nothing of a refused address is kept, and the message never repeats a password.
            QVERIFY(a.text.isEmpty() && a.host.isEmpty() && a.user.isEmpty() && a.options.empty());
            QVERIFY(!error.contains(QLatin1String("secret")));
            return;
        }
        QTEST(a.host, "host");
        QTEST(a.port, "port");
        QTEST(a.database, "database");
        QTEST(a.user, "user");
        QStringList options;
        for (const auto &[key, value] : a.options)
            options << key + QLatin1Char('=') + value;
        QTEST(options, "options");
        QCOMPARE(a.text, text);
    }

    // The client library's connection failures, as libpq and the server word them (before and
    // since PostgreSQL 14), in plain words with what to do; the library's text only after them.
    void connection_failures_in_plain_words_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("host");
        QTest::addColumn<ServerFailure>("kind");
        QTest::addColumn<QString>("said");
        using F = ServerFailure;
        QTest::newRow("no such database")
            << R"(connection to server at "db.example.com" (10.0.0.5), port 5432 failed: FATAL:  database "tavimor" does not exist)"
            << "db.example.com" << F::no_database << "沒有「tavimor」這個資料庫。請核對網址最後的資料庫名稱，或請辦公室建立";
        QTest::newRow("no such role") << R"(FATAL:  role "wang" does not exist)" << "db.example.com" << F::no_role
                                      << "沒有「wang」這個帳號";
        QTest::newRow("wrong password")
            << R"(connection to server at "db.example.com" (10.0.0.5), port 5432 failed: FATAL:  password authentication failed for user "wang")"
            << "db.example.com" << F::wrong_password << "不接受帳號「wang」的密碼。請核對這台電腦密碼檔";
        QTest::newRow("no password") << "fe_sendauth: no password supplied" << "db.example.com" << F::no_password
                                     << "這台電腦卻沒有。請在密碼檔";
        QTest::newRow("no pg_hba.conf line")
            << R"(FATAL:  no pg_hba.conf entry for host "10.0.0.9", user "wang", database "tavimor", SSL encryption)"
            << "db.example.com" << F::not_allowed << "請辦公室在伺服器的 pg_hba.conf 加上這台電腦";
        QTest::newRow("no right to connect")
            << R"(FATAL:  permission denied for database "tavimor" DETAIL:  User does not have CONNECT privilege.)"
            << "db.example.com" << F::not_allowed << "不讓帳號「wang」從這台電腦連進資料庫「tavimor」";
        QTest::newRow("socket folder without a server, before 14")
            << "could not connect to server: No such file or directory\n\tIs the server running locally and accepting\n\t"
               "connections on Unix domain socket \"/tmp/pg/.s.PGSQL.5432\"?"
            << "/tmp/pg" << F::no_server_here << "在資料夾「/tmp/pg」找不到公司紀錄伺服器";
        QTest::newRow("socket folder without a server, since 14")
            << R"(connection to server on socket "/tmp/pg/.s.PGSQL.5432" failed: No such file or directory)"
            << "/tmp/pg" << F::no_server_here << "請辦公室確認伺服器已經啟動";
        QTest::newRow("connection refused")
            << R"(connection to server at "db.example.com" (10.0.0.5), port 5432 failed: Connection refused Is the server running on that host and accepting TCP/IP connections?)"
            << "db.example.com" << F::refused << "主機「db.example.com」拒絕連線";
        QTest::newRow("timeout") << R"(connection to server at "10.0.0.5", port 5432 failed: timeout expired)" << "10.0.0.5"
                                 << F::timeout << "沒有在時限內回應。請確認這台電腦連得上公司網路";
        QTest::newRow("unknown host")
            << R"(could not translate host name "db.exmaple.com" to address: Name or service not known)" << "db.exmaple.com"
            << F::unknown_host << "找不到公司紀錄伺服器的主機「db.exmaple.com」。請核對";
        QTest::newRow("server takes encrypted connections only")
            << R"(FATAL:  no pg_hba.conf entry for host "10.0.0.9", user "wang", database "tavimor", no encryption)"
            << "db.example.com" << F::tls_required << "只收加密連線。請在網址後面加上 ?sslmode=require";
        QTest::newRow("server without encryption") << "server does not support SSL, but SSL was required" << "db.example.com"
                                                   << F::tls_unsupported << "不支援加密";
        QTest::newRow("certificate not checked")
            << R"(root certificate file "/home/wang/.postgresql/root.crt" does not exist)" << "db.example.com"
            << F::tls_certificate << "憑證驗證不過";
        QTest::newRow("connection lost") << "server closed the connection unexpectedly" << "db.example.com" << F::lost
                                         << "連線斷了";
        QTest::newRow("something else") << "invalid sslmode value: \"sometimes\"" << "db.example.com" << F::other
                                        << "連不上公司紀錄伺服器。請把括號裡的原文告訴辦公室";
    }

    void connection_failures_in_plain_words()
    {
        QFETCH(QString, text);
        QFETCH(QString, host);
        QFETCH(ServerFailure, kind);
        QFETCH(QString, said);
        QCOMPARE(server_failure_of(text), kind);
        ServerAddress a;
        a.host = host;
        a.user = QStringLiteral("wang");
        a.database = QStringLiteral("tavimor");
        qputenv("PGPASSWORD", "hunter2pw");
        const QString plain = server_failure_text(text + QStringLiteral(" hunter2pw"), a);
        qunsetenv("PGPASSWORD");
        QVERIFY2(plain.contains(said), qPrintable(plain));
        // Plain words first; the library's English only in the detail at the end, on one line.
        const qsizetype detail = plain.indexOf(QStringLiteral("（原文："));
        QVERIFY2(detail > 0, qPrintable(plain));
        const QString words = plain.left(detail);
        static const QRegularExpression english(QStringLiteral("[A-Za-z]{5,}"));
        for (auto m = english.globalMatch(text); m.hasNext();) {
            const QString word = m.next().captured();
            if (!host.contains(word) && word != QLatin1String("tavimor"))
                QVERIFY2(!words.contains(word, Qt::CaseInsensitive), qPrintable(plain));
        }
        QVERIFY(plain.mid(detail).contains(text.simplified()));
        QVERIFY(!plain.contains(QLatin1String("hunter2pw")));
    }

    // Two real failures against the test's own server: a database it does not have, and a
    // socket folder where no server runs.
    void connection_failures_from_the_server()
    {
        QString error;
        QVERIFY(!JournalServer::connect(m_server.uri(QStringLiteral("nosuchdb")), &error));
        QVERIFY2(error.startsWith(QStringLiteral("公司紀錄伺服器上沒有「nosuchdb」這個資料庫。")), qPrintable(error));
        QVERIFY2(error.contains(QLatin1String("does not exist")), qPrintable(error)); // as the detail
        QTemporaryDir empty;
        const QString folder = QString::fromUtf8(QUrl::toPercentEncoding(empty.path()));
        QVERIFY(!JournalServer::connect(QStringLiteral("postgresql://wang@") + folder + QStringLiteral("/tavimor"), &error));
        QVERIFY2(error.startsWith(QStringLiteral("在資料夾「%1」找不到公司紀錄伺服器").arg(empty.path())), qPrintable(error));
    }

    // The record page refuses such an address before anything goes to the journal file.
    void writer_refuses_a_password()
    {
        QTemporaryDir dir;
        JournalWriter w(path_of(dir, QStringLiteral("wang")));
        QVERIFY(!w.set_server(QStringLiteral("postgresql://wang:secret@db/t")).isEmpty());
        QVERIFY(!w.set_server(QStringLiteral("postgresql:///tavimor?host=/run/postgresql&sslmode%3Ddisable%20password=secret"))
                     .isEmpty());
        QCOMPARE(w.server(), QString());
        QVERIFY(w.finish());
        {
            auto j = Journal::open(path_of(dir, QStringLiteral("wang")));
            QCOMPARE(j->setting(QStringLiteral("server")), QString());
            // One that an earlier version kept is neither used nor shown, and goes from the file;
            // one refused for another reason stays kept, for the page to mend.
            QCOMPARE(j->store_setting(QStringLiteral("server"), QStringLiteral("postgresql://wang@db/t?pass%77ord=secret")),
                     Journal::Stored::done);
        }
        {
            JournalWriter again(path_of(dir, QStringLiteral("wang")));
            QTRY_COMPARE(again.server_state().kind, ServerState::Kind::failed);
            QCOMPARE(again.server(), QString());
            QVERIFY(!again.server_state().error.contains(QLatin1String("secret")));
            QVERIFY(again.finish());
        }
        {
            auto j = Journal::open(path_of(dir, QStringLiteral("wang")));
            QCOMPARE(j->setting(QStringLiteral("server")), QString());
            QCOMPARE(j->store_setting(QStringLiteral("server"), QStringLiteral("postgresql://wang@db/t?application_name=x")),
                     Journal::Stored::done);
        }
        {
            JournalWriter again(path_of(dir, QStringLiteral("wang")));
            QTRY_COMPARE(again.server_state().kind, ServerState::Kind::failed);
            QCOMPARE(again.server(), QString());
            QVERIFY2(again.server_state().error.contains(QLatin1String("application_name")), qPrintable(again.server_state().error));
            QVERIFY(again.finish());
            QCOMPARE(Journal::open(path_of(dir, QStringLiteral("wang")))->setting(QStringLiteral("server")),
                     QStringLiteral("postgresql://wang@db/t?application_name=x"));
        }

        // Nor is one taken from the environment, where the page would show it.
        qputenv(SERVER_ENV, "postgresql://wang:secret@db/t");
        JournalWriter from_env(path_of(dir, QStringLiteral("lee")));
        QTRY_COMPARE(from_env.server_state().kind, ServerState::Kind::failed);
        qunsetenv(SERVER_ENV);
        QCOMPARE(from_env.server(), QString());
        QVERIFY(from_env.server_state().error.contains(QLatin1String(SERVER_ENV)));
        QVERIFY(!from_env.server_state().error.contains(QLatin1String("secret")));
    }

    // What the address asks of the connection reaches the client library: a server that is not
    // what it asks for is refused there, and the records wait. A setting the address cannot take
    // is refused before anything is kept.
    void connection_settings_reach_the_client_library()
    {
        const QString db = new_database();
        QVERIFY2(!db.isEmpty(), qPrintable(m_server.error()));
        QTemporaryDir dir;
        auto w = installer_writer(dir, QStringLiteral("wang"), m_server.uri(db) + QStringLiteral("?requirepeer=nobody-here"));
        QVERIFY(w);
        w->add(numbered(QStringLiteral("wang"), 0));
        QTRY_COMPARE_WITH_TIMEOUT(w->server_state().kind, ServerState::Kind::failed, SYNC_WAIT_MS);
        QVERIFY2(w->server_state().error.contains(QLatin1String("nobody-here")), qPrintable(w->server_state().error));
        QVERIFY(w->set_server(m_server.uri(db) + QStringLiteral("?sslmode=sometimes")).contains(QLatin1String("sslmode")));
        QVERIFY(w->server().endsWith(QLatin1String("nobody-here")));
        QCOMPARE(w->set_server(m_server.uri(db) + QStringLiteral("?sslmode=prefer&target_session_attrs=read-write")), QString());
        QTRY_VERIFY_WITH_TIMEOUT(synced(*w), SYNC_WAIT_MS);
        QCOMPARE(server_counts(db), QStringLiteral("1 1"));
    }

    // What the client library itself was given, read back from the connection: each value whole
    // (the driver's own fields and the settings after "?", blanks, apostrophes, backslashes and
    // semicolons in them), and the default timeout only where the address sets none.
    void driver_gets_each_setting_whole_data()
    {
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected"); // keyword=value as libpq holds it
        QTest::newRow("no timeout given") << "" << "" << QStringList{"connect_timeout=5", "application_name=Tavimor"};
        QTest::newRow("own timeout") << "" << "?connect_timeout=9" << QStringList{"connect_timeout=9"};
        QTest::newRow("paths with blanks, apostrophes and backslashes")
            << "" << "?sslmode=prefer&sslrootcert=%2Ftmp%2Four%20ca's%5Croot.crt&passfile=@journal/pgpass"
            << QStringList{"sslmode=prefer", "sslrootcert=/tmp/our ca's\\root.crt", "passfile=@journal/pgpass",
                           "connect_timeout=5"};
        QTest::newRow("database name with a semicolon and an apostrophe")
            << "co;mpany 'x'" << "" << QStringList{"dbname=co;mpany 'x'", "connect_timeout=5"};
    }

    void driver_gets_each_setting_whole()
    {
#ifdef TAVIMOR_LIBPQ
        QFETCH(QString, database);
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        QTemporaryDir journal_folder;
        query.replace(QStringLiteral("@journal"), QString::fromUtf8(QUrl::toPercentEncoding(journal_folder.path())));
        expected.replaceInStrings(QStringLiteral("@journal"), journal_folder.path());
        QString db = database;
        if (db.isEmpty())
            db = new_database();
        else
            QVERIFY2(m_server.sql(QStringLiteral("CREATE DATABASE \"%1\"").arg(QString(db).replace(QLatin1Char('"'), QStringLiteral("\"\"")))),
                     qPrintable(m_server.error()));
        QVERIFY2(!db.isEmpty(), qPrintable(m_server.error()));
        QString error;
        const auto server = JournalServer::connect(m_server.uri(QString::fromUtf8(QUrl::toPercentEncoding(db))) + query, &error);
        QVERIFY2(server, qPrintable(error));
        const QVariant handle = server->driver_handle();
        QCOMPARE(handle.typeName(), "pg_conn*"); // PGconn, by its C name
        auto *conn = *static_cast<PGconn *const *>(handle.constData());
        QVERIFY(conn);
        QMap<QString, QString> given;
        PQconninfoOption *options = PQconninfo(conn);
        for (PQconninfoOption *o = options; o && o->keyword; ++o)
            if (o->val)
                given.insert(QString::fromUtf8(o->keyword), QString::fromUtf8(o->val));
        PQconninfoFree(options);
        for (const QString &pair : expected) {
            const qsizetype eq = pair.indexOf(QLatin1Char('='));
            QCOMPARE(given.value(pair.left(eq)), pair.mid(eq + 1));
        }
        QCOMPARE(given.value(QStringLiteral("host")), m_server.folder());
#else
        QFAIL("the PostgreSQL client library's headers are needed (Debian libpq-dev; scripts/test installs it)");
#endif
    }

    // The command line refuses such addresses as an option error, before it reads or sends
    // anything, and says why without repeating the password.
    void cli_refuses_hostile_addresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("said");
        QTest::newRow("password behind an encoded key")
            << "postgresql:///tavimor?host=/run/postgresql&sslmode%3Ddisable%20password=secret" << "網址裡不能放密碼";
        QTest::newRow("setting not known") << "postgresql://wang@db/t?options=-csearch_path%3Dx" << "「options」不是 Tavimor 認得的連線設定";
    }

    void cli_refuses_hostile_addresses()
    {
        QFETCH(QString, address);
        QFETCH(QString, said);
        QTemporaryDir home;
        const CliRun r = cli_run(home, {QStringLiteral("journal"), QStringLiteral("--server"), address}, QString());
        QVERIFY(r.ended);
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(said), qPrintable(r.err));
        QVERIFY(!r.err.contains(QLatin1String("secret")) && !r.out.contains(QLatin1String("secret")));
    }

    // Two installers send to one server; the server goes away in the middle and comes back.
    void two_installers_server_stopped_mid_run()
    {
        const QString db = new_database();
        QVERIFY2(!db.isEmpty(), qPrintable(m_server.error()));
        QTemporaryDir dir;
        auto wang = installer_writer(dir, QStringLiteral("wang"), m_server.uri(db));
        auto lee = installer_writer(dir, QStringLiteral("lee"), m_server.uri(db));
        QVERIFY(wang && lee);
        constexpr int FIRST = 300, SECOND = 300;
        for (int i = 0; i < FIRST; ++i) {
            wang->add(numbered(QStringLiteral("wang"), i));
            lee->add(numbered(QStringLiteral("lee"), i));
        }
        // Stopped while the records are still going out.
        QTRY_VERIFY_WITH_TIMEOUT(m_server.rows(QStringLiteral("SELECT COUNT(*) FROM record"), db).value(0).toInt() > 0, SYNC_WAIT_MS);
        QVERIFY2(m_server.stop(), qPrintable(m_server.error()));
        for (int i = FIRST; i < FIRST + SECOND; ++i) {
            wang->add(numbered(QStringLiteral("wang"), i));
            lee->add(numbered(QStringLiteral("lee"), i));
        }
        // Every record is in the local file meanwhile, and the page is told how many wait.
        QTRY_COMPARE_WITH_TIMEOUT(wang->server_state().kind, ServerState::Kind::failed, SYNC_WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(local_count(path_of(dir, QStringLiteral("wang"))), FIRST + SECOND, SYNC_WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(wang->server_state().waiting,
                                  local_count(path_of(dir, QStringLiteral("wang")), QStringLiteral("sent = 0")), SYNC_WAIT_MS);
        QVERIFY(wang->server_state().waiting > 0);
        QVERIFY(server_state_text(wang->server_state()).contains(QStringLiteral("%1 筆待上傳").arg(wang->server_state().waiting)));

        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        QTRY_VERIFY_WITH_TIMEOUT(synced(*wang) && synced(*lee), SYNC_WAIT_MS);
        QCOMPARE(server_state_text(wang->server_state()), QStringLiteral("✅ 已同步"));

        QStringList expected_wang, expected_lee;
        for (int i = 0; i < FIRST + SECOND; ++i) {
            expected_wang << QStringLiteral("wang %1").arg(i);
            expected_lee << QStringLiteral("lee %1").arg(i);
        }
        QCOMPARE(server_messages(db, QStringLiteral("wang")), expected_wang);
        QCOMPARE(server_messages(db, QStringLiteral("lee")), expected_lee);
        QCOMPARE(server_counts(db), QStringLiteral("%1 %1").arg(2 * (FIRST + SECOND)));
        // Who and where travel with each record.
        QCOMPARE(m_server.rows(QStringLiteral("SELECT DISTINCT computer FROM record"), db),
                 QStringList{QSysInfo::machineHostName()});

        // Everything sent again (the marks lost): the server still holds each record once.
        QVERIFY(wang->finish());
        wang.reset();
        QVERIFY(local_sql(path_of(dir, QStringLiteral("wang")), QStringLiteral("UPDATE record SET sent = 0")));
        wang = installer_writer(dir, QStringLiteral("wang"), QString()); // the address kept in its journal
        QTRY_VERIFY_WITH_TIMEOUT(synced(*wang), SYNC_WAIT_MS);
        QCOMPARE(server_counts(db), QStringLiteral("%1 %1").arg(2 * (FIRST + SECOND)));
        QCOMPARE(server_messages(db, QStringLiteral("wang")), expected_wang);
    }

    // The server's table locked by another session (the server takes the connection, then waits), or
    // a server that takes connections and never answers: the records keep reaching the journal
    // file, each in the time of a local write, while the sending waits; they go once the server
    // answers, each once and in order, or wait in the file, marked unsent.
    void records_reach_the_file_whatever_the_server_does_data()
    {
        QTest::addColumn<bool>("silent"); // the server never answers; otherwise its table is locked
        QTest::newRow("the server holds the sending") << false;
        QTest::newRow("the server never answers the connection") << true;
    }

    void records_reach_the_file_whatever_the_server_does()
    {
        QFETCH(bool, silent);
        const QString db = new_database();
        QVERIFY2(!db.isEmpty(), qPrintable(m_server.error()));
        QTemporaryDir dir;
        const QString path = path_of(dir, QStringLiteral("wang"));
        auto silent_port = std::make_unique<SilentPort>();
        QVERIFY(silent_port->port() > 0);
        auto w = installer_writer(dir, QStringLiteral("wang"), silent ? silent_port->address() : m_server.uri(db));
        QVERIFY(w);
        std::unique_ptr<HeldLock> table;
        if (!silent) {
            // The tables are there once a first record has gone; then another session locks them.
            w->add(numbered(QStringLiteral("wang"), 0));
            QTRY_VERIFY_WITH_TIMEOUT(synced(*w), SYNC_WAIT_MS);
            table = std::make_unique<HeldLock>(
                QStringLiteral("QPSQL"), QStringLiteral("table-lock"),
                [&](QSqlDatabase &c) {
                    c.setHostName(m_server.folder());
                    c.setPort(ThrowawayServer::PORT);
                    c.setUserName(QLatin1String(ThrowawayServer::ADMIN));
                    c.setDatabaseName(db);
                },
                QStringList{QStringLiteral("BEGIN"), QStringLiteral("LOCK TABLE record IN ACCESS EXCLUSIVE MODE")});
            QVERIFY2(table->held(), qPrintable(table->error()));
        }
        const int before = silent ? 0 : 1;
        w->add(numbered(QStringLiteral("wang"), before));
        // The sending is held up now: connecting, or its insert waiting for the lock.
        if (silent)
            QTRY_COMPARE_WITH_TIMEOUT(w->server_state().kind, ServerState::Kind::waiting, SYNC_WAIT_MS);
        else
            QTRY_COMPARE_WITH_TIMEOUT(m_server.rows(QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'"), db),
                                      QStringList{QStringLiteral("1")}, SYNC_WAIT_MS);
        constexpr int MORE = 20;
        for (int i = before + 1; i <= before + MORE; ++i)
            w->add(numbered(QStringLiteral("wang"), i));
        const int all = before + MORE + 1;
        QTRY_COMPARE(local_count(path), all);
        QCOMPARE(w->pending(), 0);
        QCOMPARE(w->server_state().kind, ServerState::Kind::waiting);

        if (!silent) {
            table->release();
            QTRY_VERIFY_WITH_TIMEOUT(synced(*w), SYNC_WAIT_MS);
            QStringList expected;
            for (int i = 0; i < all; ++i)
                expected << QStringLiteral("wang %1").arg(i);
            QCOMPARE(server_messages(db, QStringLiteral("wang")), expected);
            QCOMPARE(server_counts(db), QStringLiteral("%1 %1").arg(all));
            QVERIFY(w->finish());
            return;
        }
        // Closing does not wait for the connection: nothing was left to write.
        QVERIFY(w->finish());
        w.reset();
        QCOMPARE(local_count(path, QStringLiteral("sent = 0")), all);
        QVERIFY(!QFileInfo::exists(Journal::side_path(path)));
        // The sending still waits for its answer; once the port goes, it ends.
        silent_port.reset();
        QTRY_COMPARE_WITH_TIMEOUT(Runner::left_running(), 0, SYNC_WAIT_MS);
    }

    // "已同步" only once every record is in the journal file and on the server: a round of sending
    // that finds the server has all the file holds, while a record still waits to be written into
    // the file (another program holds its write lock), tells the record as waiting.
    void synced_only_with_every_record_in_the_file()
    {
        const QString db = new_database();
        QVERIFY2(!db.isEmpty(), qPrintable(m_server.error()));
        QTemporaryDir dir;
        const QString path = path_of(dir, QStringLiteral("wang"));
        auto w = installer_writer(dir, QStringLiteral("wang"), m_server.uri(db));
        QVERIFY(w);
        w->add(numbered(QStringLiteral("wang"), 0));
        QTRY_VERIFY_WITH_TIMEOUT(synced(*w), SYNC_WAIT_MS);
        // A round the first record woke may still be telling "synced", as it was then.
        QTest::qWait(300);

        QStringList seen; // what the page hears, in order
        connect(w.get(), &JournalWriter::written, this, [&seen] { seen << QStringLiteral("written"); });
        connect(w.get(), &JournalWriter::server_changed, this,
                [&seen](const ServerState &st) { seen << QStringLiteral("state %1 %2").arg(int(st.kind)).arg(st.waiting); });
        auto lock = journal_write_lock(path);
        QVERIFY2(lock->held(), qPrintable(lock->error()));
        w->add(numbered(QStringLiteral("wang"), 1));
        // A new round of sending, connected afresh, while the record waits for the lock.
        const QString asked_at = m_server.rows(QStringLiteral("SELECT clock_timestamp()"), db).value(0);
        QCOMPARE(w->set_server(m_server.uri(db)), QString());
        QTRY_VERIFY_WITH_TIMEOUT(m_server.rows(QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE application_name = "
                                                              "'Tavimor' AND state = 'idle' AND backend_start > '%1'").arg(asked_at), db)
                                         .value(0).toInt() >= 1, SYNC_WAIT_MS);
        QTest::qWait(300); // what the round told reaches the page
        QCOMPARE(w->pending(), 2); // the record and the address, still waiting for the lock
        QCOMPARE(w->server_state().kind, ServerState::Kind::waiting);
        QCOMPARE(w->server_state().waiting, 1);

        lock.reset();
        QTRY_VERIFY_WITH_TIMEOUT(synced(*w), SYNC_WAIT_MS);
        const qsizetype first_synced = seen.indexOf(QStringLiteral("state %1 0").arg(int(ServerState::Kind::synced)));
        QVERIFY2(first_synced > seen.indexOf(QStringLiteral("written")) && seen.contains(QStringLiteral("written")),
                 qPrintable(seen.join(QStringLiteral(", "))));
        QCOMPARE(server_counts(db), QStringLiteral("2 2"));
        QVERIFY(w->finish());
    }

    void send_unsent_stops_on_what_it_cannot_do_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("records counted but not read") << "unreadable";
        QTest::newRow("sent but not marked sent") << "unmarked";
    }

    // One round of sending ends on what it cannot do, and says so: records that were counted but
    // could not be read are no "done"; a batch the server took but the journal could not mark sent
    // (another program holds its write lock) ends the round, instead of being sent over and over.
    void send_unsent_stops_on_what_it_cannot_do()
    {
        QFETCH(QString, fault);
        const QString db = new_database();
        QVERIFY2(!db.isEmpty(), qPrintable(m_server.error()));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("journal.sqlite"));
        constexpr int N = 3;
        {
            auto j = Journal::open(path);
            for (int i = 0; i < N; ++i)
                QCOMPARE(j->append(numbered(QStringLiteral("wang"), i)), QString());
        }
        std::unique_ptr<HeldLock> lock;
        if (fault == QLatin1String("unreadable"))
            QVERIFY(local_sql(path, QStringLiteral("ALTER TABLE record RENAME COLUMN rssi TO rssi_gone")));
        // This round does not wait for the lock: it is the wait's end that is looked at here.
        auto journal = Journal::open(path, nullptr, 100, [] { return true; });
        QVERIFY(journal->ready());
        if (fault == QLatin1String("unmarked")) {
            lock = journal_write_lock(path);
            QVERIFY2(lock->held(), qPrintable(lock->error()));
        }
        QString error;
        auto server = JournalServer::connect(m_server.uri(db), &error);
        QVERIFY2(server, qPrintable(error));
        int asked = 0;
        const Upload up = send_unsent(*journal, *server, 2, [&asked](const Upload &) { return ++asked < 10; });
        if (fault == QLatin1String("unreadable")) {
            QCOMPARE(up.end, Upload::End::unreadable);
            QVERIFY2(up.error.contains(QStringLiteral("讀不到")), qPrintable(up.error));
            QCOMPARE(up.sent, 0);
            QCOMPARE(up.waiting, N);
            return;
        }
        QCOMPARE(up.end, Upload::End::unmarked);
        QCOMPARE(up.sent, 2); // the first batch, once
        QCOMPARE(asked, 1);
        lock.reset();
        QCOMPARE(journal->unsent_count(), N);
        QCOMPARE(server_counts(db), QStringLiteral("2 2"));
    }

    // The report from the company's records counts the modules as the installers' own records do.
    void company_report_counts_modules_once()
    {
        const QString db = new_database();
        QVERIFY2(!db.isEmpty(), qPrintable(m_server.error()));
        QTemporaryDir dir;
        const Plan plan = plan_p2mp(1, 5, QStringLiteral("far"));
        const auto write = [&](const PlanNode &node, int minute, const std::optional<ModuleParams> &before,
                               const char *serial) {
            JournalRecord r = testing::scenario_write(QStringLiteral("p2mp"), node, QStringLiteral("far"), before,
                                                      QString::fromLatin1(serial));
            r.at = QDateTime(QDate(2026, 9, 1), QTime(9, minute), QTimeZone(8 * 3600));
            return r;
        };
        ModuleParams fresh = plan[0].params;
        fresh.tfrq = 920;
        fresh.addr = QStringLiteral("0000");
        // Wang writes the master, and writes it again (the same module: its values before are the
        // first write's values after); Lee writes two receivers on a laptop of his own.
        std::vector<JournalRecord> wang_records{write(plan[0], 1, fresh, "A1"), write(plan[0], 3, plan[0].params, "A1")};
        std::vector<JournalRecord> lee_records{write(plan[1], 2, fresh, "B7"), write(plan[1], 4, fresh, "B7")};
        for (auto *records : {&wang_records, &lee_records})
            for (JournalRecord &r : *records)
                r.installer = records == &wang_records ? QStringLiteral("wang") : QStringLiteral("lee");
        auto wang = installer_writer(dir, QStringLiteral("wang"), m_server.uri(db));
        auto lee = installer_writer(dir, QStringLiteral("lee"), m_server.uri(db));
        QVERIFY(wang && lee);
        for (const JournalRecord &r : wang_records)
            wang->add(r);
        for (const JournalRecord &r : lee_records)
            lee->add(r);
        QTRY_VERIFY_WITH_TIMEOUT(synced(*wang) && synced(*lee), SYNC_WAIT_MS);
        // Wang's records reach the server a second time.
        QVERIFY(wang->finish());
        wang.reset();
        QVERIFY(local_sql(path_of(dir, QStringLiteral("wang")), QStringLiteral("UPDATE record SET sent = 0")));
        wang = installer_writer(dir, QStringLiteral("wang"), QString());
        QTRY_VERIFY_WITH_TIMEOUT(synced(*wang), SYNC_WAIT_MS);

        ServerAddress a;
        QCOMPARE(parse_server_address(m_server.uri(db), &a), QString());
        QString error;
        const auto company = JournalServer::connect(a, &error);
        QVERIFY2(company, qPrintable(error));
        const std::vector<JournalRecord> records = company->records({}, &error);
        QCOMPARE(error, QString());
        QCOMPARE(records.size(), size_t(4));
        const std::vector<ReportSite> sites = report_sites(records);
        QCOMPARE(sites.size(), size_t(1));
        QCOMPARE(sites[0].verified, 3); // one master, two receivers
        std::vector<JournalRecord> both = wang_records;
        both.insert(both.end(), lee_records.begin(), lee_records.end());
        QCOMPARE(report_summary(sites[0]), report_summary(report_sites(both).at(0)));
        QCOMPARE(company->sites(), QStringList{QStringLiteral("北區水廠")});
    }

    // A server that refuses says why in plain words; every record waits here until it is mended.
    void refusing_server_keeps_local_records_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("said");
        QTest::newRow("no such database") << "database" << "這個資料庫";
        QTest::newRow("no rights") << "rights" << "沒有權限";
        QTest::newRow("tables of a later version") << "newer" << "較新版";
    }

    void refusing_server_keeps_local_records()
    {
        QFETCH(QString, kind);
        QFETCH(QString, said);
        QString db = QStringLiteral("missing%1").arg(++m_db);
        QString user = QLatin1String(ThrowawayServer::ADMIN);
        QString mend = QStringLiteral("CREATE DATABASE %1").arg(db);
        QString mend_in = QStringLiteral("postgres");
        if (kind != QLatin1String("database")) {
            db = new_database();
            QVERIFY2(!db.isEmpty(), qPrintable(m_server.error()));
            ServerAddress a;
            QCOMPARE(parse_server_address(m_server.uri(db), &a), QString());
            QString error;
            QVERIFY2(JournalServer::connect(a, &error), qPrintable(error)); // builds the tables
            mend_in = db;
        }
        if (kind == QLatin1String("rights")) {
            user = QStringLiteral("stranger%1").arg(m_db);
            QVERIFY2(m_server.sql(QStringLiteral("CREATE ROLE %1 LOGIN").arg(user)), qPrintable(m_server.error()));
            mend = QStringLiteral("GRANT SELECT, INSERT ON record, tavimor_schema TO %1; GRANT USAGE ON SEQUENCE record_id_seq TO %1")
                       .arg(user);
        } else if (kind == QLatin1String("newer")) {
            QVERIFY2(m_server.sql(QStringLiteral("UPDATE tavimor_schema SET version = 99"), db), qPrintable(m_server.error()));
            mend = QStringLiteral("UPDATE tavimor_schema SET version = %1").arg(JournalServer::schema_version());
        }

        QTemporaryDir dir;
        auto w = installer_writer(dir, QStringLiteral("wang"), m_server.uri(db, user));
        QVERIFY(w);
        constexpr int N = 20;
        for (int i = 0; i < N; ++i)
            w->add(numbered(QStringLiteral("wang"), i));
        QTRY_COMPARE_WITH_TIMEOUT(w->server_state().kind, ServerState::Kind::failed, SYNC_WAIT_MS);
        QVERIFY2(w->server_state().error.contains(said), qPrintable(w->server_state().error));
        QTRY_COMPARE_WITH_TIMEOUT(local_count(path_of(dir, QStringLiteral("wang")), QStringLiteral("sent = 0")), N, SYNC_WAIT_MS);

        QVERIFY2(m_server.sql(mend, mend_in), qPrintable(m_server.error()));
        QTRY_VERIFY_WITH_TIMEOUT(synced(*w), SYNC_WAIT_MS);
        QCOMPARE(server_counts(db), QStringLiteral("%1 %1").arg(N));
        QCOMPARE(local_count(path_of(dir, QStringLiteral("wang"))), N);
    }

    void cli_lists_this_computer_data()
    {
        QTest::addColumn<QString>("form");
        QTest::newRow("lines") << "";
        QTest::newRow("CSV") << "--csv";
        QTest::newRow("JSON") << "--json";
    }

    // `journal --local`: this computer's records as they are read; a journal that cannot be read
    // is said, with exit status 1, never listed as an empty one.
    void cli_lists_this_computer()
    {
        QFETCH(QString, form);
        QTemporaryDir home;
        QStringList args{QStringLiteral("journal"), QStringLiteral("--local")};
        if (!form.isEmpty())
            args << form;
        {
            auto j = Journal::open(home.filePath(QStringLiteral("Tavimor/journal.sqlite")));
            for (int i = 0; i < 3; ++i)
                QCOMPARE(j->append(numbered(QStringLiteral("wang"), i)), QString());
        }
        const CliRun listed = cli_run(home, args, QString());
        QVERIFY2(listed.code == 0, qPrintable(listed.err));
        for (int i = 0; i < 3; ++i)
            QVERIFY2(listed.out.contains(form == QLatin1String("--json") || form == QLatin1String("--csv") ? numbered(QStringLiteral("wang"), i).message
                                                                                                          : QStringLiteral("A 台")),
                     qPrintable(listed.out));
        if (form == QLatin1String("--json"))
            QCOMPARE(QJsonDocument::fromJson(listed.out.toUtf8()).array().size(), 3);

        QTemporaryDir unreadable;
        {
            QFile blocker(unreadable.filePath(QStringLiteral("Tavimor")));
            QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the journal's folder should be
        }
        const CliRun r = cli_run(unreadable, args, QString());
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("❌ 安裝紀錄讀不到")), qPrintable(r.err));
    }

    // `journal --server URI --json`: the company's records with the keys of the local list.
    void cli_lists_the_company()
    {
        const QString db = new_database();
        QVERIFY2(!db.isEmpty(), qPrintable(m_server.error()));
        QTemporaryDir home;
        QTemporaryDir other;
        // This computer's journal, where the command line keeps its own: its records go out too.
        const QString local = home.filePath(QStringLiteral("Tavimor/journal.sqlite"));
        auto w = std::make_unique<JournalWriter>(local);
        w->set_installer(QStringLiteral("王小明"));
        QCOMPARE(w->set_server(m_server.uri(db)), QString());
        JournalRecord r = numbered(QStringLiteral("wang"), 1);
        r.channel = 2;
        r.code = 17;
        r.params = plan_p2p(2, 17, QStringLiteral("std"))[0].params;
        r.params_from = ParamsFrom::written;
        w->add(r);
        auto lee = installer_writer(other, QStringLiteral("lee"), m_server.uri(db));
        QVERIFY(lee);
        lee->add(numbered(QStringLiteral("lee"), 1));
        QTRY_VERIFY_WITH_TIMEOUT(synced(*w) && synced(*lee), SYNC_WAIT_MS);
        QVERIFY(w->finish());
        w.reset();

        const auto run = [&](const QStringList &args, const QString &env_server, QByteArray *err) {
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
            env.insert(QStringLiteral("TAVIMOR_JOURNAL_SERVER"), env_server);
            p.setProcessEnvironment(env);
            p.start(QStringLiteral(TAVIMOR_CLI_PATH), QStringList{QStringLiteral("journal")} + args);
            p.waitForFinished(60000);
            *err = p.readAllStandardError();
            return std::make_pair(p.exitCode(), p.readAllStandardOutput());
        };
        QByteArray err;
        // The option wins over the environment.
        const auto [code, out] = run({QStringLiteral("--server"), m_server.uri(db), QStringLiteral("--json")},
                                     QStringLiteral("postgresql://nobody@%2Fnowhere/none"), &err);
        QVERIFY2(code == 0, err.constData());
        const QJsonArray company = QJsonDocument::fromJson(out).array();
        QCOMPARE(company.size(), 2);
        const auto [local_code, local_out] = run({QStringLiteral("--json"), QStringLiteral("--local")}, m_server.uri(db), &err);
        QVERIFY2(local_code == 0, err.constData());
        const QJsonArray mine = QJsonDocument::fromJson(local_out).array();
        QCOMPARE(mine.size(), 1);
        QJsonObject local_one = mine.at(0).toObject();
        QJsonObject company_one;
        for (const QJsonValue &v : company)
            if (v.toObject().value(QStringLiteral("installer")) == QStringLiteral("王小明"))
                company_one = v.toObject();
        QCOMPARE(company_one.value(QStringLiteral("computer")).toString(), QSysInfo::machineHostName());
        // The same record: the same keys and values, but for the number each store gives it.
        local_one.remove(QStringLiteral("id"));
        company_one.remove(QStringLiteral("id"));
        QCOMPARE(company_one, local_one);
        // The environment alone names the server too.
        const auto [env_code, env_out] = run({QStringLiteral("--json")}, m_server.uri(db), &err);
        QCOMPARE(env_code, 0);
        QCOMPARE(QJsonDocument::fromJson(env_out).array().size(), 2);
        // A password in the address is refused, and not repeated.
        const auto [pw_code, pw_out] = run({QStringLiteral("--server"), QStringLiteral("postgresql://wang:hunter2@db/t")}, QString(), &err);
        QCOMPARE(pw_code, 2);
        QVERIFY(QString::fromUtf8(err).contains(QStringLiteral("密碼")));
        QVERIFY(!err.contains("hunter2") && !pw_out.contains("hunter2"));
    }

    // A flow of the command line sends its record, and what waited before it, oldest first, once
    // the flow is through. A server that cannot be reached, or never answers, costs a bounded
    // wait and one line on standard error; the exit status stays the flow's.
    void cli_flow_sends_what_waits_data()
    {
        QTest::addColumn<QString>("server"); // option, env: reachable; nobody: a socket folder without a server; silent
        QTest::addColumn<bool>("module");    // a module answers (exit 0), or the port is not there (exit 1)
        QTest::addColumn<QString>("said");
        QTest::newRow("reachable, by the option") << "option" << true << "✅ 安裝紀錄已送到公司紀錄伺服器";
        QTest::newRow("reachable, by the environment") << "env" << false << "✅ 安裝紀錄已送到公司紀錄伺服器";
        QTest::newRow("socket folder without a server") << "nobody" << true << "3 筆待上傳";
        QTest::newRow("a server that never answers") << "silent" << false << "秒內沒有回應，3 筆待上傳";
    }

    void cli_flow_sends_what_waits()
    {
        QFETCH(QString, server);
        QFETCH(bool, module);
        QFETCH(QString, said);
        QTemporaryDir home;
        const QString local = home.filePath(QStringLiteral("Tavimor/journal.sqlite"));
        {
            // Two records from before any server was set.
            JournalWriter before(local);
            before.add(numbered(QStringLiteral("wang"), 0));
            before.add(numbered(QStringLiteral("wang"), 1));
            QVERIFY(before.finish(SYNC_WAIT_MS));
        }
        QCOMPARE(local_count(local, QStringLiteral("sent = 0")), 2);

        const bool reachable = server == QLatin1String("option") || server == QLatin1String("env");
        const QString db = reachable ? new_database() : QStringLiteral("none");
        QVERIFY(!db.isEmpty());
        QTemporaryDir empty_folder;
        SilentPort silent;
        QVERIFY(silent.port() > 0);
        QString uri = m_server.uri(db);
        if (server == QLatin1String("nobody"))
            uri = QStringLiteral("postgresql://tavimor@") + QString::fromUtf8(QUrl::toPercentEncoding(empty_folder.path())) + QStringLiteral("/none");
        else if (server == QLatin1String("silent"))
            uri = silent.address();

        sim::SimModule sim;
        sim::PtyHost host(sim);
        QStringList args = module ? QStringList{QStringLiteral("id"), QStringLiteral("--port"), host.device_path(), QStringLiteral("--code"), QStringLiteral("7")}
                                  : QStringList{QStringLiteral("read"), QStringLiteral("--port"), home.filePath(QStringLiteral("no-such-port"))};
        QString env_server = uri;
        if (server != QLatin1String("env")) {
            args << QStringLiteral("--server") << uri;
            env_server = QStringLiteral("postgresql://nobody@%2Fnowhere/none"); // the option wins
        }
        // Bounded: far less than the connection's own timeout of 120 s.
        const CliRun r = cli_run(home, args, env_server);
        QVERIFY2(r.ended, qPrintable(r.err));
        QVERIFY2(r.code == (module ? 0 : 1), qPrintable(r.err));
        QVERIFY2(r.err.contains(said), qPrintable(r.err));
        QCOMPARE(local_count(local), 3);
        if (!reachable) {
            QCOMPARE(local_count(local, QStringLiteral("sent = 0")), 3);
            return;
        }
        // Oldest first, each once, and marked sent here.
        QCOMPARE(local_count(local, QStringLiteral("sent = 0")), 0);
        QStringList uids;
        const auto journal = Journal::open(local);
        for (const JournalRecord &rec : journal->records())
            uids.prepend(rec.uid);
        QCOMPARE(m_server.rows(QStringLiteral("SELECT uid FROM record ORDER BY id"), db), uids);
        // A second run sends only its own.
        const CliRun again = cli_run(home, args, env_server);
        QVERIFY2(again.code == (module ? 0 : 1), qPrintable(again.err));
        QCOMPARE(server_counts(db), QStringLiteral("4 4"));
        QCOMPARE(local_count(local, QStringLiteral("sent = 0")), 0);
    }
};

QTEST_GUILESS_MAIN(TestJournalServer)
#include "tst_journal_server.moc"
