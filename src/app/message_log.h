#pragma once

#include "log_level.h"

#include <QString>
#include <QWidget>

class QPlainTextEdit;
class QPushButton;

namespace tavimor {

inline constexpr int LOG_MAX_ENTRIES = 1000;
// The message log's height when opened; folded it shows one line.
inline constexpr int LOG_OPEN_HEIGHT = 96;

// The colour a line of `level` is drawn in.
[[nodiscard]] const char *level_colour(LogLevel level);

// The message log under the banner band: one line per message, each with its time, the newest
// in view. Folded (as at start) it shows its newest line only, so that the pages keep their room;
// "展開紀錄" opens it to its last few lines. GUI thread.
class MessageLog : public QWidget {
    Q_OBJECT
public:
    explicit MessageLog(QWidget *parent = nullptr);

    // A message may carry a module's reply line: it is shown as text, never as markup.
    void add(const QString &msg, LogLevel level = LogLevel::info);

    [[nodiscard]] QPlainTextEdit *text() const { return m_text; }
    [[nodiscard]] QPushButton *toggle() const { return m_toggle; }

private:
    void show_open(bool open);

    QPlainTextEdit *m_text = nullptr;
    QPushButton *m_toggle = nullptr;
};

} // namespace tavimor
