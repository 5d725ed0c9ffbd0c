// Draws the program's pictures into PNG files; the build runs it and puts them into the program's
// resources and the desktop's icon theme, so no drawn picture is kept in the source tree.
//
//   draw_logo --icon SIZE FILE     the icon at SIZE × SIZE pixels (the window icon is 109 px; the
//                                  icon theme has every size drawn sharp rather than scaled)
//   draw_logo --logo FILE          the 628 × 109 footer logo

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

constexpr int ICON_SIZE = 109;
constexpr int LOGO_W = 628;
constexpr int LOGO_H = 109;

// A blue tile with a radio module and its waves, drawn into the square `r`.
void draw_icon(QPainter &p, const QRectF &r)
{
    const double s = r.width() / ICON_SIZE;
    p.save();
    p.translate(r.topLeft());
    p.scale(s, s);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient bg(0, 0, 0, ICON_SIZE);
    bg.setColorAt(0, QColor(0x3b, 0x7d, 0xec));
    bg.setColorAt(1, QColor(0x1d, 0x4f, 0xb0));
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawRoundedRect(QRectF(2, 2, 105, 105), 22, 22);

    const QColor white(0xff, 0xff, 0xff);
    // module body with its status lamp
    p.setBrush(white);
    p.drawRoundedRect(QRectF(30, 66, 49, 26), 5, 5);
    p.setBrush(QColor(0x0a, 0x8f, 0x08));
    p.drawEllipse(QPointF(41, 79), 4, 4);
    p.setBrush(QColor(0x1d, 0x4f, 0xb0));
    p.drawRect(QRectF(51, 76, 20, 6));
    // antenna
    p.setBrush(white);
    p.drawRect(QRectF(66, 36, 5, 31));
    p.drawEllipse(QPointF(68.5, 34), 5, 5);
    // waves on both sides of the antenna tip
    QPen wave(white, 5, Qt::SolidLine, Qt::RoundCap);
    p.setPen(wave);
    p.setBrush(Qt::NoBrush);
    for (int i = 1; i <= 3; ++i) {
        const double rad = 9.0 + i * 8.0;
        const QRectF arc(68.5 - rad, 34 - rad, 2 * rad, 2 * rad);
        p.setOpacity(1.0 - 0.22 * (i - 1));
        p.drawArc(arc, -40 * 16, 80 * 16);
        p.drawArc(arc, 140 * 16, 80 * 16);
    }
    p.restore();
}

QImage icon_image(int size = ICON_SIZE)
{
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    draw_icon(p, QRectF(0, 0, size, size));
    return img;
}

QImage logo_image()
{
    QImage img(LOGO_W, LOGO_H, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    draw_icon(p, QRectF(0, 0, LOGO_H, LOGO_H));

    QFont name(QStringLiteral("DejaVu Sans"));
    name.setPixelSize(62);
    name.setBold(true);
    name.setLetterSpacing(QFont::AbsoluteSpacing, 4);
    p.setFont(name);
    p.setPen(QColor(0x1c, 0x1c, 0x1c));
    p.drawText(QRectF(128, 4, LOGO_W - 128, 70), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("HOLVERN"));

    QFont tag(QStringLiteral("DejaVu Sans"));
    tag.setPixelSize(22);
    tag.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    p.setFont(tag);
    p.setPen(QColor(0x2f, 0x6f, 0xdf));
    p.drawText(QRectF(132, 72, LOGO_W - 132, 30), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("LoRa SERIAL RADIO"));
    return img;
}

bool save(const QImage &img, const char *path)
{
    if (img.save(QString::fromLocal8Bit(path), "PNG", 0)) // 0: smallest file
        return true;
    std::fprintf(stderr, "draw_logo: cannot write %s\n", path);
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "--icon" && argc == 4) {
        const int size = QByteArray(argv[2]).toInt();
        if (size >= 8 && size <= 1024)
            return save(icon_image(size), argv[3]) ? 0 : 1;
    } else if (mode == "--logo" && argc == 3) {
        return save(logo_image(), argv[2]) ? 0 : 1;
    }
    std::fprintf(stderr, "usage: draw_logo --icon SIZE FILE (SIZE 8 to 1024)\n"
                         "       draw_logo --logo FILE\n");
    return 2;
}
