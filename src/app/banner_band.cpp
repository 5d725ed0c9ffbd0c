#include "banner_band.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <algorithm>

namespace tavimor {

BannerBand::BannerBand(QWidget *parent)
    : QWidget(parent), m_area(new QScrollArea(this)), m_stack(new QStackedWidget), m_blank(new QLabel(QString()))
{
    m_area->setFrameShape(QFrame::NoFrame);
    m_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_area->setWidgetResizable(false); // the stack is sized by fit(), to the current banner
    m_area->setWidget(m_stack);
    m_stack->layout()->setSizeConstraint(QLayout::SetNoConstraint);
    m_stack->installEventFilter(this);
    m_stack->addWidget(m_blank);
    connect(m_stack, &QStackedWidget::currentChanged, this, [this] { refit(); });
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void BannerBand::add(QLabel *banner)
{
    m_stack->addWidget(banner);
}

void BannerBand::show_banner(QLabel *banner)
{
    m_stack->setCurrentWidget(banner);
    setVisible(m_stack->currentWidget() != m_blank);
    updateGeometry();
}

int BannerBand::heightForWidth(int w) const
{
    const QLabel *label = current_label();
    if (!label)
        return 0;
    if (label->text().isEmpty())
        return lines_height(label, 1);
    const int content = content_height(w);
    const int two = lines_height(label, BANNER_LINES);
    const int room = m_room ? m_room() : 0;
    if (content <= std::max(two, room))
        return content;
    // Whole lines only: a line cut in half at the band's edge reads as the end of the text.
    const int line = two - lines_height(label, BANNER_LINES - 1);
    return room <= two ? two : two + (room - two) / line * line;
}

bool BannerBand::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_stack && event->type() == QEvent::LayoutRequest) {
        refit();
        m_area->verticalScrollBar()->setValue(0);
    }
    return false;
}

void BannerBand::resizeEvent(QResizeEvent *)
{
    m_area->setGeometry(rect());
    fit();
}

const QLabel *BannerBand::current_label() const
{
    return qobject_cast<const QLabel *>(m_stack->currentWidget());
}

int BannerBand::lines_height(const QLabel *label, int lines)
{
    // Chinese text, whose stand-in font is taller than the family's own line.
    QString probe = QStringLiteral("中");
    for (int i = 1; i < lines; ++i)
        probe += QStringLiteral("\n中");
    const QMargins m = label->contentsMargins();
    const int text = label->fontMetrics().boundingRect(QRect(0, 0, WIDE, WIDE), Qt::TextWordWrap, probe).height();
    return text + m.top() + m.bottom() + 2 * label->margin();
}

int BannerBand::content_height(int w) const
{
    const QLabel *label = current_label();
    if (!label)
        return 0;
    if (label->text().isEmpty())
        return lines_height(label, 1);
    return label->heightForWidth(w);
}

void BannerBand::refit()
{
    updateGeometry();
    fit();
}

void BannerBand::fit()
{
    int w = m_area->width();
    int h = content_height(w);
    if (h > height()) {
        w -= m_area->verticalScrollBar()->sizeHint().width();
        h = content_height(w);
    }
    m_stack->resize(std::max(w, 0), std::max(h, height()));
}

} // namespace tavimor
