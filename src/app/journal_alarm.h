#pragma once

#include <QLabel>
#include <QPointer>
#include <functional>

namespace tavimor {

class JournalWriter;

// The window's word on installation records that neither the journal nor its side file would
// take. While the program runs they wait in memory and are tried again; a banner says how many
// and names the folder. At close, what is still left is offered to be saved elsewhere, or the
// user is told exactly how many records are lost. GUI thread.
class JournalAlarm : public QLabel {
    Q_OBJECT
public:
    explicit JournalAlarm(QWidget *parent = nullptr);

    // Follows `writer`; none: hidden.
    void watch(JournalWriter *writer);

    // Where to save `count` records left behind (the journal's folder given): a file, or empty for
    // none. `error`: why the last choice could not be written, or empty.
    using AskWhere = std::function<QString(int count, const QString &folder, const QString &error)>;
    // A last word for the user.
    using Tell = std::function<void(const QString &text)>;
    // For tests; by default a question box with a save dialog, and a message box.
    void set_dialogs(AskWhere ask, Tell tell);

    // After the writer's finish(): saves what it left behind where the user chooses, as often as
    // the user tries. Returns how many records were lost (0 when nothing was left).
    int at_close(JournalWriter &writer);

    // "⚠ 有 N 筆安裝紀錄存不進 …"
    [[nodiscard]] static QString banner_text(int count, const QString &folder);

private:
    void show_count(int count);

    QPointer<JournalWriter> m_writer;
    AskWhere m_ask;
    Tell m_tell;
};

} // namespace tavimor
