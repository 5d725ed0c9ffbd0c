#pragma once

#include <QObject>
#include <QString>
#include <QWidget>
#include <initializer_list>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace tavimor {

class PageServices;

// Base of every wizard page: keeps the window's services and, when the page has one, its banner
// label, which the main window takes out of the page and shows in the banner band.
class WizardPage : public QWidget {
    Q_OBJECT
public:
    explicit WizardPage(PageServices *main, QWidget *parent = nullptr) : QWidget(parent), main(main) {}
    PageServices *main;
    QLabel *banner = nullptr;
};

inline const QString CIRCLED = QStringLiteral("①②③④⑤⑥⑦⑧⑨");
// Circled digit of node n (1..9); the plain number beyond.
[[nodiscard]] QString circled(int n);
// When and where a read-out was taken: "14:05:09 從 COM3 讀出", now in local time.
[[nodiscard]] QString read_stamp(const QString &port);

inline constexpr const char *COLOR_OK = "#0a8f08";
inline constexpr const char *COLOR_FAIL = "#c01818";
inline constexpr const char *COLOR_RUN = "#b06000";
inline constexpr const char *COLOR_IDLE = "#888";

// Header row with "← 回首頁" and the title; returns the page's vertical layout.
// spacing < 0 leaves the style's default spacing.
QVBoxLayout *page_root(QWidget *page, PageServices *main, const QString &title, int spacing = 8);
[[nodiscard]] QLabel *make_banner();
void set_banner(QLabel *label, const QString &text, bool good = true);

// Input widgets ignore the mouse wheel until they have focus, so the page scrolls instead.
class WheelGuard : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override;
};
void guard_wheel(std::initializer_list<QWidget *> widgets);

} // namespace tavimor
