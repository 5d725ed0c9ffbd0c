// Start-up of the wizard beside a minimal Qt Widgets program built in the same tree: time from
// process start to the first complete paint of the main window, peak resident memory up to that
// paint, and peak resident memory of the whole run (the paint and a moment after it). The
// programs run in turn, `runs` times each (default 15); medians are printed, and the ratios
// to the minimal program with one Traditional Chinese label with an emoji, which loads the same
// kinds of font as the wizard's home page.
//
// A third yardstick is the minimal program showing, in plain labels, every word of the wizard's
// first window in the font the wizard draws it in. Each Chinese character of a weight not yet
// drawn costs the font's outlines read from a file of 20 MB and a glyph drawn; the ratio to it
// shows what the wizard costs beyond the words it shows.
//
//   bench_startup [runs] [--before DIR]
//
// --before DIR adds the bench_startup_wizard of another build (DIR is its bench folder), run in
// turn with the others, so that two versions of the wizard are compared under the same load.
// Without a display the programs run on the offscreen platform; under one (xvfb-run, say) they
// run on the window system's, whose cost of connecting every program pays alike.

#include "measure.h"

#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

using bench::median;
using bench::quantile;

namespace {

struct Sample {
    double ms = 0;
    long paint_kb = 0; // peak resident memory up to the first paint, as the program reports it
    long rss_kb = 0;   // peak resident memory of the whole run
    bool good = false;
};

// Spawns `path`, times it until it reports its first paint, and reads its peak memory when it ends.
// A probe built before it reported its memory at the first paint says only "painted"; its
// paint_kb stays 0.
Sample run_once(const QString &path, const std::vector<const char *> &args)
{
    Sample s;
    int fds[2];
    if (pipe(fds) != 0)
        return s;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const QByteArray prog = path.toLocal8Bit();
    std::vector<char *> argv{const_cast<char *>(prog.constData())};
    for (const char *arg : args)
        argv.push_back(const_cast<char *>(arg));
    argv.push_back(nullptr);

    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, prog.constData(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        std::fprintf(stderr, "cannot start %s: %s\n", prog.constData(), std::strerror(rc));
        return s;
    }
    char buf[64];
    ssize_t n;
    do {
        n = read(fds[0], buf, sizeof buf - 1);
    } while (n < 0 && errno == EINTR);
    const auto t1 = std::chrono::steady_clock::now();
    close(fds[0]);
    if (n > 0) {
        buf[n] = '\0';
        s.paint_kb = std::strtol(buf + std::strcspn(buf, " \n"), nullptr, 10);
    }

    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) < 0)
        return s;
    s.ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
    s.rss_kb = usage.ru_maxrss;
    s.good = n > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return s;
}

// The words of the wizard's first window, written by it to `file` for the minimal program.
bool write_words(const QString &wizard, const QByteArray &file)
{
    const QByteArray prog = wizard.toLocal8Bit();
    char *argv[] = {const_cast<char *>(prog.constData()), const_cast<char *>("--words"),
                    const_cast<char *>(file.constData()), nullptr};
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, prog.constData(), nullptr, nullptr, argv, environ) != 0 || waitpid(pid, &status, 0) < 0
        || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s --words did not write its words\n", prog.constData());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int runs = 15;
    QString before;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--before") == 0 && i + 1 < argc)
            before = QDir(QString::fromLocal8Bit(argv[++i])).filePath(QStringLiteral("bench_startup_wizard"));
        else
            runs = std::max(1, std::atoi(argv[i]));
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    const QDir here(QCoreApplication::applicationDirPath());
    const QString wizard = here.filePath(QStringLiteral("bench_startup_wizard"));
    const QString minimal = here.filePath(QStringLiteral("bench_startup_minimal"));

    const QTemporaryDir words_dir;
    const QByteArray words = words_dir.filePath(QStringLiteral("words.txt")).toLocal8Bit();
    if (!write_words(wizard, words))
        return 1;

    struct Series {
        const char *name;
        QString path;
        std::vector<const char *> args;
        std::vector<double> ms, paint_kb, kb;
    };
    std::vector<Series> series = {{"tavimor", wizard, {}, {}, {}, {}},
                                  {"minimal Qt Widgets program", minimal, {}, {}, {}, {}},
                                  {"  same, one CJK+emoji label", minimal, {"--cjk"}, {}, {}, {}},
                                  {"  same, the wizard's words", minimal, {"--words", words.constData()}, {}, {}, {}}};
    if (!before.isEmpty())
        series.push_back({"tavimor, --before build", before, {}, {}, {}, {}});

    // One warm-up each, so that all find the libraries and fonts in the page cache.
    for (Series &s : series)
        run_once(s.path, s.args);
    // Each round starts one program further on, so that no program always runs first or right
    // after the same other one.
    for (int i = 0; i < runs; ++i) {
        for (std::size_t k = 0; k < series.size(); ++k) {
            Series &s = series[(std::size_t(i) + k) % series.size()];
            const Sample r = run_once(s.path, s.args);
            if (!r.good) {
                std::fprintf(stderr, "run %d of %s failed\n", i + 1, s.name);
                return 1;
            }
            s.ms.push_back(r.ms);
            s.paint_kb.push_back(double(r.paint_kb));
            s.kb.push_back(double(r.rss_kb));
        }
    }

    std::printf("platform: %s, %d runs each, medians\n",
                qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ? "default" : qgetenv("QT_QPA_PLATFORM").constData(),
                runs);
    // On a shared or virtual machine a run now and then waits for the processor; the fastest
    // quarter shows the programs' own cost with less of that. "RSS at paint" is the peak up to the
    // first paint; "peak RSS" adds what the program does in the moment after it (the wizard opens
    // its journal and lists the ports then).
    std::printf("%-30s %12s %14s %12s %18s\n", "", "first paint", "RSS at paint", "peak RSS", "(fastest quarter)");
    for (const Series &s : series) {
        char at_paint[16] = "-";
        if (median(s.paint_kb) > 0)
            std::snprintf(at_paint, sizeof at_paint, "%.1f MiB", median(s.paint_kb) / 1024);
        std::printf("%-30s %9.1f ms %14s %8.1f MiB %14.1f ms\n", s.name, median(s.ms), at_paint, median(s.kb) / 1024,
                    quantile(s.ms, 0.25));
    }
    // A ratio is printed only where both programs reported the figure (see Sample::paint_kb).
    const auto ratio = [](double of, double to) {
        char text[16] = "-";
        if (of > 0 && to > 0)
            std::snprintf(text, sizeof text, "%.2f", of / to);
        return std::string(text);
    };
    const auto ratios = [&](const char *label, std::size_t of, std::size_t to, const char *what) {
        const Series &a = series[of];
        const Series &b = series[to];
        std::printf("%-30s %12s %14s %12s   (%s)\n", label, ratio(median(a.ms), median(b.ms)).c_str(),
                    ratio(median(a.paint_kb), median(b.paint_kb)).c_str(), ratio(median(a.kb), median(b.kb)).c_str(),
                    what);
    };
    ratios("ratio", 0, 2, "tavimor / one CJK+emoji label; goals: <= 1.50");
    ratios("", 0, 3, "tavimor / the minimal program with the wizard's words");
    if (series.size() > 4)
        ratios("ratio before", 4, 2, "--before build / one CJK+emoji label");
    return 0;
}
