// The wizard's own start-up, as its main() does it, ended at its first complete paint (see
// bench_startup). The journal is a new file in a temporary folder.
//
// With --words FILE it paints nothing: it writes the words its first window shows to FILE, one
// widget a line, with the font each is drawn in, for bench_startup_minimal --words.

#include "app_start.h"
#include "first_paint.h"
#include "main_window.h"

#include <QAbstractButton>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextDocumentFragment>

namespace {

QString shown_text(const QWidget *w)
{
    if (const auto *label = qobject_cast<const QLabel *>(w))
        return Qt::mightBeRichText(label->text()) ? QTextDocumentFragment::fromHtml(label->text()).toPlainText()
                                                  : label->text();
    if (const auto *button = qobject_cast<const QAbstractButton *>(w))
        return button->text();
    if (const auto *box = qobject_cast<const QGroupBox *>(w))
        return box->title();
    if (const auto *edit = qobject_cast<const QLineEdit *>(w))
        return edit->text();
    if (const auto *log = qobject_cast<const QPlainTextEdit *>(w))
        return log->toPlainText();
    return {};
}

// "<pixel size>\t<point size>\t<weight>\t<families, | between>\t<text, \n for a line break>"
bool write_words(const QWidget &window, const QString &path)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const auto widgets = window.findChildren<QWidget *>();
    for (const QWidget *w : widgets) {
        const QString text = shown_text(w);
        if (text.trimmed().isEmpty() || !w->isVisibleTo(&window))
            continue;
        const QFont &f = w->font();
        const QString line = QStringLiteral("%1\t%2\t%3\t%4\t%5\n")
                                 .arg(f.pixelSize())
                                 .arg(f.pointSizeF())
                                 .arg(int(f.weight()))
                                 .arg(f.families().join(QLatin1Char('|')),
                                      QString(text).replace(QLatin1Char('\n'), QLatin1String("\\n")));
        out.write(line.toUtf8());
    }
    return out.error() == QFile::NoError;
}

} // namespace

int main(int argc, char **argv)
{
    tavimor::set_taskbar_identity();
    QApplication app(argc, argv);
    const QTemporaryDir dir;
    const auto window = tavimor::start_wizard(app);
    if (argc == 3 && qstrcmp(argv[1], "--words") == 0)
        return write_words(*window, QString::fromLocal8Bit(argv[2])) ? 0 : 1;
    tavimor::open_journal_after_first_paint(*window, dir.filePath(QStringLiteral("journal.sqlite")));
    // Installed after the wizard's own watchers, the probe sees the first paint before them (Qt
    // asks the newest filter first), so its line, and the memory in it, come before the work the
    // wizard starts after that paint.
    FirstPaint probe(window.get());
    return app.exec();
}
