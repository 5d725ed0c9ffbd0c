/*
 * Shows a bold banner while installation records cannot be written, and settles what is left when
 * the window closes. During the run, the watched writer's count signal drives the banner's text
 * and visibility. At close, a loop asks for a file, tries to save there and asks again with the
 * error, until the save works, nothing is left or the user declines. Both dialogs sit behind
 * replaceable callbacks, so the loop runs without real ones.
 */
#include "journal_alarm.h"

#include "journal.h"
#include "journal_writer.h"
#include "page_kit.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>

namespace tavimor {

namespace {

QString ask_where(QWidget *parent, int count, const QString &folder, const QString &error)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("安裝紀錄沒有存下來"),
                    QStringLiteral("有 %1 筆安裝紀錄存不進 %2（紀錄檔和暫存檔都寫不進去）。\n"
                                   "要另存到別的地方嗎？不存的話，這 %1 筆紀錄會遺失。")
                            .arg(count)
                            .arg(folder)
                        + (error.isEmpty() ? QString() : QStringLiteral("\n\n剛才選的地方也寫不進去：%1").arg(error)),
                    QMessageBox::NoButton, parent);
    QPushButton *save = box.addButton(QStringLiteral("另存…"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("不存，直接關閉"), QMessageBox::DestructiveRole);
    box.setDefaultButton(save);
    box.exec();
    // An empty result, here or from a cancelled save dialog, makes at_close stop asking and count
    // the records as lost.
    if (box.clickedButton() != save)
        return {};
    QString start = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (start.isEmpty() || !QFileInfo(start).isDir())
        start = QDir::homePath();
    return QFileDialog::getSaveFileName(parent, QStringLiteral("另存安裝紀錄"),
                                        start + QStringLiteral("/journal-pending.jsonl"),
                                        QStringLiteral("安裝紀錄 (*.jsonl)"));
}

} // namespace

JournalAlarm::JournalAlarm(QWidget *parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("journal_alarm"));
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    setStyleSheet(QStringLiteral("color:%1;font-weight:bold;").arg(QLatin1String(COLOR_FAIL)));
    hide();
    m_ask = [this](int count, const QString &folder, const QString &error) {
        return ask_where(window(), count, folder, error);
    };
    m_tell = [this](const QString &text) {
        QMessageBox::information(window(), QStringLiteral("安裝紀錄"), text);
    };
}

void JournalAlarm::watch(JournalWriter *writer)
{
    // Without this the old writer's later counts would still change the banner, and watching the
    // same writer twice would connect it twice.
    if (m_writer)
        m_writer->disconnect(this);
    m_writer = writer;
    // Shows a count reached before the connection exists; m_writer is set first because show_count
    // takes the folder from it.
    show_count(writer ? writer->unkept() : 0);
    if (writer)
        connect(writer, &JournalWriter::unkept_changed, this, &JournalAlarm::show_count);
}

void JournalAlarm::set_dialogs(AskWhere ask, Tell tell)
{
    m_ask = std::move(ask);
    m_tell = std::move(tell);
}

QString JournalAlarm::banner_text(int count, const QString &folder)
{
    return QStringLiteral("⚠ 有 %1 筆安裝紀錄存不進 %2（紀錄檔和暫存檔都寫不進去）：先留在記憶體裡，程式開著會一直重試；"
                          "請確認這個資料夾可以寫入、磁碟還有空間。關閉視窗時會請你另存。")
        .arg(count)
        .arg(folder);
}

void JournalAlarm::show_count(int count)
{
    setText(count > 0 && m_writer ? banner_text(count, m_writer->folder()) : QString());
    setVisible(count > 0);
}

int JournalAlarm::at_close(JournalWriter &writer)
{
    QString error;
    for (;;) {
        const int count = static_cast<int>(writer.left_behind().size());
        if (count == 0)
            return 0;
        const QString file = m_ask(count, writer.folder(), error);
        if (file.isEmpty()) {
            m_tell(QStringLiteral("%1 筆安裝紀錄沒有存下來。").arg(count));
            return count;
        }
        // A failed save leaves its reason in error for the next question, and the count is read
        // afresh each round.
        error = writer.save_left_behind(file);
        if (error.isEmpty()) {
            // The last three values go in with one arg call, so a "%3" inside the chosen path
            // stays as it is.
            m_tell(QStringLiteral("%1 筆安裝紀錄已存到 %2。\n把它改名為 %3，放進 %4，下次開啟精靈或命令列時就會補進安裝紀錄。")
                       .arg(count)
                       .arg(QDir::toNativeSeparators(file), QFileInfo(Journal::side_path(writer.path())).fileName(),
                            writer.folder()));
            return 0;
        }
    }
}

} // namespace tavimor
