#include "cli.h"
#include "cli_interrupt.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    tavimor::cli::block_interrupts();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavimor-cli"));
    return tavimor::cli::run(QCoreApplication::arguments());
}
