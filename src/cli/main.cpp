#include "cli.h"
#include "cli_interrupt.h"
#include "cli_journal.h"
#include "cli_print.h"
#include "runner.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#ifdef TAVIMOR_CLI_REPORT
#include <QGuiApplication>
#endif

int main(int argc, char **argv)
{
    tavimor::cli::block_interrupts();
    tavimor::cli::prepare_output();
    std::unique_ptr<QCoreApplication> app;
#ifdef TAVIMOR_CLI_REPORT
    if (tavimor::cli::wants_report(argc, argv)) {
#ifndef _WIN32
        // No window is shown: without a desktop the report is drawn off screen.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
            && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
        app = std::make_unique<QGuiApplication>(argc, argv);
    }
#endif
    if (!app)
        app = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavimor-cli"));
    const int code = tavimor::cli::run(QCoreApplication::arguments());
    if (tavimor::cli::leave_at_once() || tavimor::Runner::left_running() > 0) {
        // A thread is still inside a statement or a connection; its records are safe in the
        // journal or its side file, and Qt is not torn down under it.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(code);
    }
    return code;
}
