#pragma once

// Shared by the two start-up probes: tells the measuring parent, through standard output, the
// moment the first paint event reaches the given window or one of its children, with the peak
// resident memory so far ("painted <KiB>"). The program ends a moment later, so that what it
// starts after that paint counts in the peak memory that the parent reads when it ends.

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <sys/resource.h>

class FirstPaint : public QObject {
public:
    static constexpr int AFTER_MS = 300;

    explicit FirstPaint(QWidget *window) : m_window(window) { qApp->installEventFilter(this); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_done && event->type() == QEvent::Paint) {
            auto *w = qobject_cast<QWidget *>(watched);
            if (w && w->window() == m_window) {
                m_done = true;
                // The frame being painted now is finished before the queued line is written.
                QTimer::singleShot(0, qApp, [] {
                    rusage usage{};
                    getrusage(RUSAGE_SELF, &usage);
                    std::printf("painted %ld\n", usage.ru_maxrss);
                    std::fflush(stdout);
                    QTimer::singleShot(AFTER_MS, qApp, &QCoreApplication::quit);
                });
            }
        }
        return false;
    }

private:
    QWidget *m_window;
    bool m_done = false;
};
