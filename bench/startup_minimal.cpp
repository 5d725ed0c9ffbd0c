// The smallest Qt Widgets program of the same window size, ended at its first complete paint:
// the yardstick of bench_startup. With --cjk its one label is Traditional Chinese with an emoji,
// which shows what loading those fonts alone costs. With --words FILE it shows, in plain labels,
// the words that bench_startup_wizard --words wrote there, each in its font: what drawing the
// wizard's first window's words costs, without the wizard.

#include "first_paint.h"

#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// One label a line of the file; two columns, so that all of them are inside the window.
bool add_words(QGridLayout *grid, const QString &path)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    int n = 0;
    while (!in.atEnd()) {
        const QList<QByteArray> cols = in.readLine().chopped(1).split('\t');
        if (cols.size() != 5)
            return false;
        QFont font;
        const QStringList families = QString::fromUtf8(cols[3]).split(QLatin1Char('|'), Qt::SkipEmptyParts);
        if (!families.isEmpty())
            font.setFamilies(families);
        if (cols[0].toInt() > 0)
            font.setPixelSize(cols[0].toInt());
        else
            font.setPointSizeF(cols[1].toDouble());
        font.setWeight(QFont::Weight(cols[2].toInt()));
        auto *label = new QLabel(QString::fromUtf8(cols[4]).replace(QLatin1String("\\n"), QLatin1String("\n")));
        label->setFont(font);
        grid->addWidget(label, n / 2, n % 2);
        ++n;
    }
    return n > 0;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    if (argc == 3 && qstrcmp(argv[1], "--words") == 0) {
        if (!add_words(new QGridLayout(&window), QString::fromLocal8Bit(argv[2])))
            return 1;
    } else {
        auto *lay = new QVBoxLayout(&window);
        const bool cjk = argc > 1 && qstrcmp(argv[1], "--cjk") == 0;
        lay->addWidget(new QLabel(cjk ? QStringLiteral("你想做什麼？🔁") : QStringLiteral("Hello")));
    }
    window.resize(920, 700);
    window.show();
    FirstPaint probe(&window);
    return app.exec();
}
