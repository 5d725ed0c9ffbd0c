#pragma once

// What the command-line suites share: running tavimor-cli with a journal of the test's own, and a
// simulated module served on a pseudo-terminal.

#include "module_params.h"
#include "sim_module.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace tavimor::cli_tests {

struct Run {
    int code = -1;
    QString out;
    QString err;
    QByteArray raw_out;
};

// Each test's command lines keep their journal in a folder of their own, never the user's: made by
// journal_apart() (a suite's init()), gone with journal_back() (its cleanup()).
inline std::unique_ptr<QTemporaryDir> g_data_home;
inline void journal_apart() { g_data_home = std::make_unique<QTemporaryDir>(); }
inline void journal_back() { g_data_home.reset(); }

inline void keep_journal_apart(QProcess &p)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), g_data_home->path());
    p.setProcessEnvironment(env);
}

inline Run cli(const QStringList &args, int timeout_ms = 120000)
{
    QProcess p;
    keep_journal_apart(p);
    p.start(QStringLiteral(TAVIMOR_CLI_PATH), args);
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        p.waitForFinished();
    }
    const QByteArray out = p.readAllStandardOutput();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(out),
            QString::fromUtf8(p.readAllStandardError()), out};
}

inline QJsonObject json_of(const Run &r) { return QJsonDocument::fromJson(r.out.toUtf8()).object(); }

// A simulated module served on its own pseudo-terminal, on `air` when given (its clock must be
// the monotonic one, and it must outlive the module).
struct Module {
    explicit Module(const ModuleParams &p = DEFAULTS(), int baud = 9600, const sim::Behaviour &b = {},
                    sim::Air *air = nullptr)
        : sim(p, baud), host((sim.behaviour() = b, air ? air->join(sim) : void(), std::make_unique<sim::PtyHost>(sim)))
    {
    }
    sim::SimModule sim;
    std::unique_ptr<sim::PtyHost> host;
    QString port() const { return host->device_path(); }
};

} // namespace tavimor::cli_tests
