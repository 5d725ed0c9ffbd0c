/*
 * Builds the pieces the wizard pages share: the header row with its way home, the banner label,
 * the read-out stamp and the wheel filter for input widgets. The header's widgets are children of
 * the page, while make_banner hands out a label without a parent. guard_wheel puts one shared
 * filter on the widgets it is given, and that filter judges each wheel event by focus.
 */
#include "page_kit.h"

#include "page_services.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTime>
#include <QVBoxLayout>
#include <QWidget>

namespace tavimor {

QString circled(int n)
{
    // circled(3) takes the character at index 2, "③"; 0, negatives and 10 or more come out as
    // plain digits.
    if (n >= 1 && n <= CIRCLED.size())
        return CIRCLED.mid(n - 1, 1);
    return QString::number(n);
}

QVBoxLayout *page_root(QWidget *page, PageServices *main, const QString &title, int spacing)
{
    auto *root = new QVBoxLayout(page);
    root->setContentsMargins(14, 10, 14, 10);
    if (spacing >= 0)
        root->setSpacing(spacing);
    auto *head = new QHBoxLayout;
    auto *back = new QPushButton(QStringLiteral("← 回首頁"), page);
    // With page as context object the connection ends when the page is destroyed.
    QObject::connect(back, &QPushButton::clicked, page, [main] {
        if (main)
            main->go_home();
    });
    auto *lbl = new QLabel(title, page);
    lbl->setObjectName(QStringLiteral("pagetitle"));
    head->addWidget(back);
    head->addWidget(lbl);
    head->addStretch(1);
    root->addLayout(head);
    return root;
}

QString read_stamp(const QString &port)
{
    const QString hms = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    if (port.isEmpty())
        return QStringLiteral("%1 讀出").arg(hms);
    return QStringLiteral("%1 從 %2 讀出").arg(hms, port);
}

QLabel *make_banner()
{
    auto *lbl = new QLabel;
    lbl->setObjectName(QStringLiteral("banner"));
    lbl->setWordWrap(true);
    return lbl;
}

void set_banner(QLabel *label, const QString &text, bool good)
{
    label->setText(text);
    label->setStyleSheet(QStringLiteral("color:%1;").arg(QLatin1String(good ? COLOR_OK : COLOR_FAIL)));
}

bool WheelGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Wheel) {
        auto *w = qobject_cast<QWidget *>(watched);
        if (w && !w->hasFocus()) {
            // Ignoring the event lets it travel on to the parent; returning true keeps it from the
            // widget itself.
            event->ignore();
            return true;
        }
    }
    return false;
}

static WheelGuard &wheel_guard()
{
    static WheelGuard guard; // one shared filter for every guarded widget
    return guard;
}

void guard_wheel(std::initializer_list<QWidget *> widgets)
{
    for (QWidget *w : widgets) {
        // StrongFocus leaves out focus by wheel, which would otherwise defeat the filter's
        // hasFocus test.
        w->setFocusPolicy(Qt::StrongFocus);
        w->installEventFilter(&wheel_guard());
    }
}

} // namespace tavimor
