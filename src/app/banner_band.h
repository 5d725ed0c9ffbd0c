#pragma once

#include <QWidget>
#include <functional>

class QLabel;
class QScrollArea;
class QStackedWidget;

namespace tavimor {

// The band under the page area that shows the current page's banner, so that a banner never
// scrolls away with its page. It is as tall as the current page's banner and no taller: a stack of
// all banners would be as tall as the tallest banner of any page and leave a blank strip on pages
// with a short one. A page with a banner keeps at least one line of it, so that the first message
// does not make the page jump. A long banner takes the room that the page leaves free under its
// content, and at least BANNER_LINES lines; the rest scrolls inside the band, so that a long
// message never pushes the page's buttons out of the window. A new message starts at its top.
class BannerBand : public QWidget {
public:
    explicit BannerBand(QWidget *parent);
    static constexpr int BANNER_LINES = 2;

    // The height the current page leaves free in the window when the band takes none.
    void set_room(std::function<int()> room) { m_room = std::move(room); }
    // Adds a page's banner; the band shows it while it is the current one.
    void add(QLabel *banner);
    // Shows `banner` (one added, or the blank one), and hides the band for the blank one.
    void show_banner(QLabel *banner);
    // The label that stands for a page without a banner.
    [[nodiscard]] QLabel *blank() const { return m_blank; }

    [[nodiscard]] QStackedWidget *stack() const { return m_stack; }
    [[nodiscard]] QScrollArea *area() const { return m_area; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override;
    // Before the band has its width a narrow guess would ask for many wrapped lines; the layout
    // asks heightForWidth with the real width anyway.
    QSize sizeHint() const override { return {0, heightForWidth(WIDE)}; }
    QSize minimumSizeHint() const override { return {0, heightForWidth(WIDE)}; }

protected:
    // A banner's new text reaches the stack as a layout request; the band's height follows, and
    // the new text is shown from its first line.
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *) override;

private:
    [[nodiscard]] const QLabel *current_label() const;
    // The height of `lines` lines of the label's text, its padding included.
    static int lines_height(const QLabel *label, int lines);
    // The current banner's whole height at width `w`.
    [[nodiscard]] int content_height(int w) const;
    void refit();
    // The stack as wide as the band, less a scroll bar when the banner is taller than the band.
    void fit();

    static constexpr int WIDE = 4096;
    QScrollArea *m_area;
    QStackedWidget *m_stack;
    QLabel *m_blank;
    std::function<int()> m_room;
};

} // namespace tavimor
