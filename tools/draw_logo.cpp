// Draws the program's pictures into PNG files; the build runs it and puts them into the program's
// resources and the desktop's icon theme, so no drawn picture is kept in the source tree.
//
//   draw_logo --icon SIZE FILE     the icon at SIZE × SIZE pixels (the window icon is 109 px; the
//                                  icon theme has every size drawn sharp rather than scaled)
//   draw_logo --logo FILE          the 628 × 109 footer logo
//   draw_logo --ico FILE SIZE...   a Windows icon file holding the icon at each SIZE (the program
//                                  file's icon, the Start-menu entry and the installer's)

#include <QBuffer>
#include <QFile>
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

void put16(QByteArray &out, int v)
{
    out.append(char(v & 0xff)).append(char((v >> 8) & 0xff));
}

void put32(QByteArray &out, quint32 v)
{
    put16(out, int(v & 0xffff));
    put16(out, int(v >> 16));
}

// One image of an icon file: 256 px as PNG, smaller sizes as a 32-bit bitmap with its mask, the
// form every Windows version and resource tool reads.
QByteArray ico_entry(const QImage &icon)
{
    QByteArray data;
    if (icon.width() >= 256) {
        QBuffer buf(&data);
        buf.open(QIODevice::WriteOnly);
        icon.save(&buf, "PNG", 0);
        return data;
    }
    const QImage img = icon.convertToFormat(QImage::Format_ARGB32);
    const int w = img.width(), h = img.height();
    const int mask_row = ((w + 31) / 32) * 4;
    put32(data, 40); // BITMAPINFOHEADER
    put32(data, quint32(w));
    put32(data, quint32(2 * h)); // the colours and the mask
    put16(data, 1);
    put16(data, 32);
    put32(data, 0);
    put32(data, quint32(w * h * 4 + mask_row * h));
    for (int i = 0; i < 4; ++i)
        put32(data, 0);
    for (int y = h - 1; y >= 0; --y) { // bottom row first
        const auto *line = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        for (int x = 0; x < w; ++x)
            put32(data, line[x]); // B, G, R, A in memory order
    }
    for (int y = h - 1; y >= 0; --y) {
        QByteArray row(mask_row, '\0');
        const auto *line = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        for (int x = 0; x < w; ++x)
            if (qAlpha(line[x]) == 0)
                row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
        data.append(row);
    }
    return data;
}

bool save_ico(const QList<int> &sizes, const char *path)
{
    QList<QByteArray> images;
    for (int size : sizes)
        images << ico_entry(icon_image(size));
    QByteArray out;
    put16(out, 0);
    put16(out, 1); // an icon
    put16(out, int(sizes.size()));
    quint32 offset = 6 + 16 * quint32(sizes.size());
    for (int i = 0; i < sizes.size(); ++i) {
        const int size = sizes.at(i);
        out.append(char(size >= 256 ? 0 : size)).append(char(size >= 256 ? 0 : size)); // 0: 256
        out.append('\0').append('\0');
        put16(out, 1);
        put16(out, 32);
        put32(out, quint32(images.at(i).size()));
        put32(out, offset);
        offset += quint32(images.at(i).size());
    }
    for (const QByteArray &image : images)
        out.append(image);
    QFile f(QString::fromLocal8Bit(path));
    if (f.open(QIODevice::WriteOnly) && f.write(out) == out.size())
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
    } else if (mode == "--ico" && argc >= 4) {
        QList<int> sizes;
        bool sizes_ok = true;
        for (int i = 3; i < argc; ++i) {
            const int size = QByteArray(argv[i]).toInt();
            sizes_ok = sizes_ok && size >= 8 && size <= 256;
            sizes << size;
        }
        if (sizes_ok)
            return save_ico(sizes, argv[2]) ? 0 : 1;
    }
    std::fprintf(stderr, "usage: draw_logo --icon SIZE FILE (SIZE 8 to 1024)\n"
                         "       draw_logo --logo FILE\n"
                         "       draw_logo --ico FILE SIZE... (SIZE 8 to 256)\n");
    return 2;
}
