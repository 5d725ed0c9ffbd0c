// The smallest Qt Widgets program of the same window size, ended at its first complete paint:
// the yardstick of bench_startup.

#include "first_paint.h"

#include <QLabel>
#include <QVBoxLayout>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    auto *lay = new QVBoxLayout(&window);
    lay->addWidget(new QLabel(QStringLiteral("Hello")));
    window.resize(920, 700);
    window.show();
    FirstPaint probe(&window);
    return app.exec();
}
