#pragma once

// Whether every text a window shows fits where it is shown: each visible label, button, check box,
// drop-down (its box and every item of its list), group title and table cell, its text measured
// with its own font against the room its widget gives it. A text that does not fit is cut off,
// elided ("9600 …s（預設）", "主機（發送…") or pushed onto a line its widget has no room for.

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QScrollArea>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTableView>
#include <QTextDocument>
#include <QWidget>
#include <algorithm>

namespace tavimor::testing {

namespace fits_detail {

inline QString where(const QWidget *w)
{
    const QString name = w->objectName().isEmpty() ? QString() : QLatin1Char('#') + w->objectName();
    return QLatin1String(w->metaObject()->className()) + name;
}

// The width a label's text needs on one line (each of its lines, rich text laid out as Qt lays it).
inline int label_text_width(const QLabel *l)
{
    if (Qt::mightBeRichText(l->text()) && l->textFormat() != Qt::PlainText) {
        QTextDocument doc;
        doc.setDefaultFont(l->font());
        doc.setDocumentMargin(0);
        doc.setHtml(l->text());
        return static_cast<int>(std::ceil(doc.idealWidth()));
    }
    int widest = 0;
    for (const QString &line : l->text().split(QLatin1Char('\n')))
        widest = std::max(widest, l->fontMetrics().horizontalAdvance(line));
    return widest;
}

inline void check_label(const QLabel *l, QStringList &out)
{
    if (l->text().isEmpty() || !l->pixmap().isNull())
        return;
    const QRect room = l->contentsRect();
    if (l->wordWrap()) {
        // It wraps: the lines it breaks into must be as high as the room it has.
        const int needed = l->heightForWidth(l->width());
        if (needed > l->height())
            out << QStringLiteral("%1 \"%2\" needs %3 px high, has %4").arg(where(l), l->text()).arg(needed).arg(l->height());
        return;
    }
    const int needed = label_text_width(l) + 2 * l->margin() + std::max(0, l->indent());
    if (needed > room.width())
        out << QStringLiteral("%1 \"%2\" needs %3 px, has %4").arg(where(l), l->text()).arg(needed).arg(room.width());
}

inline void check_button(const QAbstractButton *b, QStringList &out)
{
    if (b->text().isEmpty())
        return;
    const QSize hint = b->sizeHint();
    if (hint.width() > b->width() || hint.height() > b->height())
        out << QStringLiteral("%1 \"%2\" needs %3×%4 px, has %5×%6")
                   .arg(where(b), b->text())
                   .arg(hint.width())
                   .arg(hint.height())
                   .arg(b->width())
                   .arg(b->height());
}

inline void check_combo(const QComboBox *c, QStringList &out)
{
    QStyleOptionComboBox opt;
    opt.initFrom(c);
    opt.editable = c->isEditable();
    const int field = c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c).width();
    // Every item as the box shows it once chosen, and as its list shows it (as wide as the box).
    const QAbstractItemView *view = c->view();
    const int list = std::max(c->width(), view ? view->minimumWidth() : 0) - 2 * c->style()->pixelMetric(QStyle::PM_DefaultFrameWidth)
                     - 2 * c->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, c) - 4;
    for (int i = 0; i < c->count(); ++i) {
        const QString text = c->itemText(i);
        const int needed = c->fontMetrics().horizontalAdvance(text);
        if (needed > field)
            out << QStringLiteral("%1 item \"%2\" needs %3 px in the box, has %4").arg(where(c), text).arg(needed).arg(field);
        if (view && view->fontMetrics().horizontalAdvance(text) > list)
            out << QStringLiteral("%1 item \"%2\" needs %3 px in its list, has %4")
                       .arg(where(c), text)
                       .arg(view->fontMetrics().horizontalAdvance(text))
                       .arg(list);
    }
}

inline void check_group(const QGroupBox *g, QStringList &out)
{
    if (g->title().isEmpty())
        return;
    const int needed = g->fontMetrics().horizontalAdvance(g->title())
                       + (g->isCheckable() ? g->style()->pixelMetric(QStyle::PM_IndicatorWidth) + 6 : 0) + 16;
    if (needed > g->width())
        out << QStringLiteral("%1 title \"%2\" needs %3 px, has %4").arg(where(g), g->title()).arg(needed).arg(g->width());
}

inline void check_table(QTableView *t, QStringList &out)
{
    QAbstractItemModel *m = t->model();
    if (!m)
        return;
    QHeaderView *head = t->horizontalHeader();
    for (int c = 0; c < m->columnCount(); ++c) {
        if (t->isColumnHidden(c))
            continue;
        const int width = t->columnWidth(c);
        if (head->isVisible() && head->sectionSizeHint(c) > head->sectionSize(c))
            out << QStringLiteral("%1 heading \"%2\" needs %3 px, has %4")
                       .arg(where(t), m->headerData(c, Qt::Horizontal).toString())
                       .arg(head->sectionSizeHint(c))
                       .arg(head->sectionSize(c));
        for (int r = 0; r < m->rowCount(); ++r) {
            const QModelIndex at = m->index(r, c);
            const QRect cell = t->visualRect(at);
            if (t->isRowHidden(r) || !cell.intersects(t->viewport()->rect()))
                continue;
            const QString text = at.data().toString();
            if (text.isEmpty())
                continue;
            // The item's own margins on both sides, as the delegate draws it.
            const int margin = t->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, t) + 1;
            const int needed = QFontMetrics(at.data(Qt::FontRole).isValid() ? at.data(Qt::FontRole).value<QFont>() : t->font())
                                   .horizontalAdvance(text)
                               + 2 * margin;
            if (needed > width)
                out << QStringLiteral("%1 cell %2,%3 \"%4\" needs %5 px, has %6")
                           .arg(where(t))
                           .arg(r)
                           .arg(c)
                           .arg(text)
                           .arg(needed)
                           .arg(width);
        }
    }
}

} // namespace fits_detail

// Every text under `root` that does not fit, one line each; none when all fit. Only what is shown
// counts: widgets hidden, or outside the viewport of the scroll area they scroll in, are left out
// of the cells; a label or a button is checked wherever its page has scrolled it.
inline QStringList texts_that_do_not_fit(QWidget *root)
{
    using namespace fits_detail;
    QStringList out;
    for (QWidget *w : root->findChildren<QWidget *>()) {
        if (!w->isVisibleTo(root->window()) || !w->isVisible())
            continue;
        // A page wider than its area would cut whatever lies beyond the area's right edge.
        if (auto *area = qobject_cast<QScrollArea *>(w); area && area->widget() && area->widget()->isVisible()
            && area->widget()->width() > area->viewport()->width())
            out << QStringLiteral("%1 %2 is %3 px wide, its view %4").arg(where(area), where(area->widget()))
                       .arg(area->widget()->width())
                       .arg(area->viewport()->width());
        if (auto *l = qobject_cast<QLabel *>(w))
            check_label(l, out);
        else if (auto *b = qobject_cast<QAbstractButton *>(w))
            check_button(b, out);
        else if (auto *c = qobject_cast<QComboBox *>(w))
            check_combo(c, out);
        else if (auto *t = qobject_cast<QTableView *>(w))
            check_table(t, out);
        if (auto *g = qobject_cast<QGroupBox *>(w))
            check_group(g, out);
    }
    return out;
}

// The lines of a banner that must be in view without scrolling inside it (the question and what
// to press, of a banner two lines high): each fits on one line of the banner.
inline QStringList banner_lines_that_wrap(const QLabel *banner, int lines = 2)
{
    QStringList out;
    const int room = banner->contentsRect().width() - 2 * banner->margin();
    const QStringList text = banner->text().split(QLatin1Char('\n'));
    for (int i = 0; i < std::min<int>(lines, int(text.size())); ++i)
        if (banner->fontMetrics().horizontalAdvance(text[i]) > room)
            out << QStringLiteral("banner line %1 \"%2\" needs %3 px, has %4")
                       .arg(i + 1)
                       .arg(text[i])
                       .arg(banner->fontMetrics().horizontalAdvance(text[i]))
                       .arg(room);
    return out;
}

} // namespace tavimor::testing
