#include "message_log.h"

#include "page_kit.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTime>
#include <algorithm>

namespace tavimor {

const char *level_colour(LogLevel level)
{
    switch (level) {
    case LogLevel::ok: return COLOR_OK;
    case LogLevel::warn: return COLOR_RUN;
    case LogLevel::err: return COLOR_FAIL;
    case LogLevel::info: break;
    }
    return "#333";
}

MessageLog::MessageLog(QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_text = new QPlainTextEdit(this);
    m_text->setReadOnly(true);
    m_text->setMaximumBlockCount(LOG_MAX_ENTRIES);
    m_text->setStyleSheet(
        QStringLiteral("font-family:Consolas,'Courier New',monospace;font-size:12px;background:#fbfbfc;"));
    row->addWidget(m_text, 1);

    m_toggle = new QPushButton(this);
    m_toggle->setObjectName(QStringLiteral("log_toggle"));
    m_toggle->setProperty("compact", true);
    m_toggle->setCheckable(true);
    connect(m_toggle, &QPushButton::toggled, this, &MessageLog::show_open);
    row->addWidget(m_toggle, 0, Qt::AlignTop);
    m_text->ensurePolished();
    show_open(false);
}

void MessageLog::add(const QString &msg, LogLevel level)
{
    const QString html = QStringLiteral("<span style=\"color:#999\">%1</span> <span style=\"color:%2\">%3</span>")
                             .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")),
                                  QLatin1String(level_colour(level)), msg.toHtmlEscaped());
    m_text->appendHtml(html);
    QScrollBar *bar = m_text->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void MessageLog::show_open(bool open)
{
    // Opened, the log shows the last few lines, wrapped, and scrolls.
    m_toggle->setText(open ? QStringLiteral("收起紀錄") : QStringLiteral("展開紀錄"));
    m_toggle->setToolTip(open ? QStringLiteral("只留最新一行") : QStringLiteral("看前面幾行訊息"));
    m_text->setLineWrapMode(open ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    m_text->setVerticalScrollBarPolicy(open ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A line of Chinese text, whose stand-in font is taller than the monospace family's own line.
    const QFontMetrics metrics(m_text->font());
    const int line = std::max(metrics.lineSpacing(), metrics.boundingRect(QStringLiteral("中")).height()) + 2;
    const int chrome = 2 * m_text->frameWidth() + int(2 * m_text->document()->documentMargin());
    m_text->setFixedHeight(open ? LOG_OPEN_HEIGHT : line + chrome);
    m_text->horizontalScrollBar()->setValue(0);
    QScrollBar *bar = m_text->verticalScrollBar();
    bar->setValue(bar->maximum());
}

} // namespace tavimor
