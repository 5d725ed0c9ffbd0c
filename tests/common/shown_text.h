#pragma once

// What a label or a tooltip puts on the screen, as a person reads it: the text itself, or what its
// markup draws where Qt reads it as markup (rich text, or automatic text that looks like markup).

#include <QLabel>
#include <QString>
#include <QTextDocument>
#include <QTest>

namespace tavimor::testing {

inline QString shown_text(const QString &text, Qt::TextFormat format)
{
    const bool markup = format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
    if (!markup)
        return text;
    QTextDocument doc;
    doc.setHtml(text);
    return doc.toPlainText();
}

inline QString shown_text(const QLabel *label)
{
    return label ? shown_text(label->text(), label->textFormat()) : QStringLiteral("(no label)");
}

// Qt takes a tooltip that looks like markup for markup.
inline QString shown_tooltip(const QString &tip)
{
    return shown_text(tip, Qt::AutoText);
}

// Text from outside that Qt would draw as markup if it were taken for markup, each under a row name.
inline void add_markup_rows(const char *column)
{
    QTest::addColumn<QString>(column);
    QTest::newRow("bold") << QStringLiteral("<b>台中港</b>");
    QTest::newRow("link") << QStringLiteral("<a href=\"https://example.com/x\">按這裡</a>");
    QTest::newRow("picture") << QStringLiteral("<img src=\"file:///etc/hostname\">倉");
    QTest::newRow("entities") << QStringLiteral("&amp; &lt;b&gt;");
    QTest::newRow("rich text mark") << QStringLiteral("<qt>北區<br>二期");
    QTest::newRow("comment") << QStringLiteral("<!-- 看不見 -->北區");
}

} // namespace tavimor::testing
