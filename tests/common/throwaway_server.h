#pragma once

// A PostgreSQL server of a test's own: a cluster made by initdb in a temporary folder, listening
// only on a Unix socket in that folder (no TCP port), stopped and removed at the end. PostgreSQL
// refuses to run as root: under root the server runs as the "postgres" system user that Debian's
// package makes, with the folder handed to it.

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <algorithm>
#include <unistd.h>

namespace tavimor::testing {

class ThrowawayServer {
public:
    static constexpr const char *ADMIN = "tavimor_admin";
    static constexpr int PORT = 5432; // names the socket file only

    ThrowawayServer() = default;
    ~ThrowawayServer() { stop(); }
    ThrowawayServer(const ThrowawayServer &) = delete;
    ThrowawayServer &operator=(const ThrowawayServer &) = delete;

    // The newest installed server's programs, or empty.
    static QString bin_folder()
    {
        QDir base(QStringLiteral("/usr/lib/postgresql"));
        QStringList versions = base.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        std::sort(versions.begin(), versions.end(), [](const QString &a, const QString &b) { return a.toDouble() < b.toDouble(); });
        for (auto v = versions.crbegin(); v != versions.crend(); ++v)
            if (QFileInfo(base.filePath(*v + QStringLiteral("/bin/initdb"))).isExecutable())
                return base.filePath(*v + QStringLiteral("/bin"));
        return {};
    }

    // Makes the cluster and starts it. False with error() saying why.
    bool create()
    {
        m_bin = bin_folder();
        if (m_bin.isEmpty())
            return fail(QStringLiteral("PostgreSQL server programs not found under /usr/lib/postgresql/<version>/bin "
                                       "(Debian package postgresql; scripts/test installs it)"));
        if (!m_dir.isValid())
            return fail(QStringLiteral("no temporary folder"));
        if (::geteuid() == 0 && !run_plain(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("postgres:postgres"), m_dir.path()}))
            return fail(QStringLiteral("cannot hand %1 to the postgres user: %2").arg(m_dir.path(), m_output));
        if (!run_server(QStringLiteral("initdb"), {QStringLiteral("-D"), data(), QStringLiteral("-U"), QLatin1String(ADMIN),
                                                   QStringLiteral("--auth=trust"), QStringLiteral("-N"),
                                                   QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--no-locale")}))
            return fail(QStringLiteral("initdb failed: ") + m_output);
        return start();
    }

    bool start()
    {
        const QString options = QStringLiteral("-c listen_addresses='' -k %1 -p %2 -c fsync=off").arg(m_dir.path()).arg(PORT);
        if (!run_server(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), data(), QStringLiteral("-l"), m_dir.filePath(QStringLiteral("log")),
                                                   QStringLiteral("-o"), options, QStringLiteral("-w"), QStringLiteral("start")}))
            return fail(QStringLiteral("pg_ctl start failed: ") + m_output);
        m_running = true;
        return true;
    }

    bool stop()
    {
        if (!m_running)
            return true;
        m_running = false;
        return run_server(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), data(), QStringLiteral("-m"), QStringLiteral("fast"),
                                                     QStringLiteral("-w"), QStringLiteral("stop")});
    }

    // Runs SQL as the cluster's superuser in `database`. False with error() on failure.
    bool sql(const QString &statements, const QString &database = QStringLiteral("postgres"))
    {
        if (!run_plain(m_bin + QStringLiteral("/psql"),
                       {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                        QStringLiteral("-h"), m_dir.path(), QStringLiteral("-p"), QString::number(PORT),
                        QStringLiteral("-U"), QLatin1String(ADMIN), QStringLiteral("-d"), database, QStringLiteral("-c"), statements}))
            return fail(QStringLiteral("psql: ") + m_output);
        return true;
    }
    // The first column of the rows a query gives, one text per row.
    QStringList rows(const QString &query, const QString &database)
    {
        if (!run_plain(m_bin + QStringLiteral("/psql"),
                       {QStringLiteral("-X"), QStringLiteral("-A"), QStringLiteral("-t"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                        QStringLiteral("-h"), m_dir.path(), QStringLiteral("-p"), QString::number(PORT),
                        QStringLiteral("-U"), QLatin1String(ADMIN), QStringLiteral("-d"), database, QStringLiteral("-c"), query})) {
            fail(QStringLiteral("psql: ") + m_output);
            return {QStringLiteral("<error>")};
        }
        return m_output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // The address of `database` as `user`: "postgresql://user@%2Ftmp%2F…:5432/database".
    QString uri(const QString &database, const QString &user = QLatin1String(ADMIN)) const
    {
        // Joined, not .arg(): the encoded folder holds "%2F".
        return QStringLiteral("postgresql://") + user + QLatin1Char('@') + QString::fromUtf8(QUrl::toPercentEncoding(m_dir.path()))
               + QLatin1Char(':') + QString::number(PORT) + QLatin1Char('/') + database;
    }
    [[nodiscard]] QString folder() const { return m_dir.path(); }
    [[nodiscard]] QString error() const { return m_error; }

private:
    QString data() const { return m_dir.filePath(QStringLiteral("data")); }

    bool fail(const QString &why)
    {
        m_error = why;
        return false;
    }

    bool run_plain(const QString &program, const QStringList &args)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setWorkingDirectory(m_dir.path());
        p.start(program, args);
        const bool done = p.waitForFinished(120000);
        m_output = QString::fromUtf8(p.readAll()).trimmed();
        return done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    // The server's own programs: as the postgres user under root.
    bool run_server(const QString &name, const QStringList &args)
    {
        const QString program = m_bin + QLatin1Char('/') + name;
        if (::geteuid() != 0)
            return run_plain(program, args);
        return run_plain(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), program} + args);
    }

    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/tavimor-pg-XXXXXX")};
    QString m_bin;
    QString m_output;
    QString m_error;
    bool m_running = false;
};

} // namespace tavimor::testing
