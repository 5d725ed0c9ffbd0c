// The wizard's own start-up, as its main() does it, ended at its first complete paint (see
// bench_startup). The journal is a new file in a temporary folder.

#include "app_start.h"
#include "first_paint.h"
#include "main_window.h"

#include <QTemporaryDir>

int main(int argc, char **argv)
{
    tavimor::set_taskbar_identity();
    QApplication app(argc, argv);
    const QTemporaryDir dir;
    const auto window = tavimor::start_wizard(app);
    tavimor::open_journal_after_first_paint(*window, dir.filePath(QStringLiteral("journal.sqlite")));
    FirstPaint probe(window.get());
    return app.exec();
}
