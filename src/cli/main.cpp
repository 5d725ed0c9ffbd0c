#include "cli.h"
#include "cli_journal.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    tavimor::cli::block_interrupts();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavimor-cli"));
    const int code = tavimor::cli::run(QCoreApplication::arguments());
    if (tavimor::cli::leave_at_once()) {
        // A journal thread is still inside a statement; its record is safe in the side file.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(code);
    }
    return code;
}
