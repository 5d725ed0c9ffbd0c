#pragma once

// What a label or a tooltip puts on the screen, as a person reads it: the text itself, or what its
// markup draws where Qt reads it as markup (rich text, or automatic text that looks like markup).

#include <QLabel>
#include <QString>
#include <QTextDocument>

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

} // namespace tavimor::testing
