// The smallest Qt Widgets program of the same window size, ended at its first complete paint:
// the yardstick of bench_startup. With --cjk its one label is Traditional Chinese with an emoji,
// which shows what loading those fonts alone costs.

#include "first_paint.h"

#include <QLabel>
#include <QVBoxLayout>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    auto *lay = new QVBoxLayout(&window);
    const bool cjk = argc > 1 && qstrcmp(argv[1], "--cjk") == 0;
    lay->addWidget(new QLabel(cjk ? QStringLiteral("你想做什麼？🔁") : QStringLiteral("Hello")));
    window.resize(920, 700);
    window.show();
    FirstPaint probe(&window);
    return app.exec();
}
