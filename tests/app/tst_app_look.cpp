// The light theme, the port selector's field as drawn with it, and the two built-in pictures.

#include "app_start.h"
#include "logo_assets.h"
#include "port_bar.h"
#include "theme.h"

#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QLibraryInfo>
#include <QPalette>
#include <QTemporaryDir>
#include <QtTest>

using namespace tavimor;

namespace {

// What a text field's picture shows of its text: the pixels that stand out from its background
// (its most common colour) by more than an antialiased edge's faint fringe, the rows they span
// and the grey of the darkest.
struct Ink {
    int pixels = 0;
    int top = -1;
    int bottom = -1;
    int darkest = 255;
};

Ink ink_of(const QImage &img)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            ++counts[img.pixel(x, y)];
    QRgb background = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    Ink ink;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const int grey = qGray(img.pixel(x, y));
            if (qAbs(grey - qGray(background)) <= 48)
                continue;
            ++ink.pixels;
            ink.top = ink.top < 0 ? y : ink.top;
            ink.bottom = y;
            ink.darkest = qMin(ink.darkest, grey);
        }
    return ink;
}

} // namespace

class TestAppLook : public QObject {
    Q_OBJECT

private slots:
    void palette_data()
    {
        // The role travels as an int and is cast back in palette(). Colours are written in lower
        // case because QColor::name() returns "#rrggbb" that way and the comparison is on text.
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<QString>("disabled");
        QTest::newRow("Window") << int(QPalette::Window) << "#f4f5f7" << "#f4f5f7";
        QTest::newRow("WindowText") << int(QPalette::WindowText) << "#1c1c1c" << "#a0a0a0";
        QTest::newRow("Base") << int(QPalette::Base) << "#ffffff" << "#f4f5f7";
        QTest::newRow("AlternateBase") << int(QPalette::AlternateBase) << "#eef0f3" << "#eef0f3";
        QTest::newRow("Text") << int(QPalette::Text) << "#1c1c1c" << "#a0a0a0";
        QTest::newRow("Button") << int(QPalette::Button) << "#ffffff" << "#f0f0f0";
        QTest::newRow("ButtonText") << int(QPalette::ButtonText) << "#1c1c1c" << "#a0a0a0";
        QTest::newRow("ToolTipBase") << int(QPalette::ToolTipBase) << "#ffffdc" << "#ffffdc";
        QTest::newRow("ToolTipText") << int(QPalette::ToolTipText) << "#1c1c1c" << "#1c1c1c";
        QTest::newRow("Highlight") << int(QPalette::Highlight) << "#2f6fdf" << "#2f6fdf";
        QTest::newRow("HighlightedText") << int(QPalette::HighlightedText) << "#ffffff" << "#ffffff";
        QTest::newRow("PlaceholderText") << int(QPalette::PlaceholderText) << "#909090" << "#909090";
    }

    // Active and inactive alike; a disabled control gets grey text on a muted face.
    void palette()
    {
        QFETCH(int, role);
        QFETCH(QString, colour);
        QFETCH(QString, disabled);
        apply_light_theme(*qApp);
        const QPalette pal = QApplication::palette();
        for (auto group : {QPalette::Active, QPalette::Inactive})
            QCOMPARE(pal.color(group, QPalette::ColorRole(role)).name(), colour);
        // Roles such as Highlight or ToolTipText expect the same colour when disabled, so their
        // rows repeat it.
        QCOMPARE(pal.color(QPalette::Disabled, QPalette::ColorRole(role)).name(), disabled);
    }

    // Disabled buttons of every kind lose their colour: the red of a destructive button included,
    // although its name outranks the plain disabled rule.
    void disabled_buttons_turn_grey_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("enabled_text");
        QTest::newRow("plain") << "" << "#1c1c1c";
        QTest::newRow("danger") << "danger" << "#c01818";
    }

    // The enabled colour is read from the palette, the disabled one from the drawn pixels, which
    // show what the user really sees.
    void disabled_buttons_turn_grey()
    {
        QFETCH(QString, name);
        QFETCH(QString, enabled_text);
        apply_light_theme(*qApp);
        QPushButton btn(QStringLiteral("中斷"));
        // Set before polishing, because the style sheet picks out the destructive button by its
        // object name.
        btn.setObjectName(name);
        btn.ensurePolished();
        QCOMPARE(btn.palette().color(QPalette::Active, QPalette::ButtonText).name(), enabled_text);
        btn.setEnabled(false);
        btn.ensurePolished();
        // What the sheet gives a disabled button: grey text and a muted border, drawn as such.
        const QImage img = btn.grab().toImage();
        // Red is a range and grey an exact value. The danger colour #c01818 is 192, 24, 24 and
        // falls within the range, as do slightly blended edge pixels. For grey one pixel of pure
        // #a0a0a0 is enough, since smoothed text edges mix with the background.
        bool any_red = false, any_grey = false;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                any_red = any_red || (c.red() > 150 && c.green() < 80 && c.blue() < 80);
                any_grey = any_grey || c.name() == QStringLiteral("#a0a0a0");
            }
        QVERIFY(!any_red);
        QVERIFY(any_grey);
    }

    // Scroll-bar handles stand out on white.
    void scroll_bar_handle_is_visible()
    {
        apply_light_theme(*qApp);
        QScrollBar bar(Qt::Vertical);
        // The value stays at 0, so the handle sits at the top. Its share of the groove is 20 /
        // (100 + 20), about 33 of 200 px if the groove takes the full length. Row 20 therefore
        // hits the handle and row 190 the empty track, both at mid width.
        bar.setRange(0, 100);
        bar.setPageStep(20);
        bar.resize(12, 200);
        const QImage img = bar.grab().toImage();
        QCOMPARE(img.pixelColor(6, 20).name(), QStringLiteral("#a9aeb8"));
        QCOMPARE(img.pixelColor(6, 190).name(), QStringLiteral("#eef0f3"));
    }

    void style_and_sheet()
    {
        apply_light_theme(*qApp);
        const QString sheet = qApp->styleSheet();
        qApp->setStyleSheet(QString()); // uncovers the style under the sheet
        QCOMPARE(qApp->style()->name().toLower(), QStringLiteral("fusion"));
        // The sheet must be back before the widgets below are made, as their colours and fonts
        // come from it.
        qApp->setStyleSheet(sheet);
        // The rule for primary buttons reaches a button named "write": blue, borderless, 15 px.
        QPushButton write(QStringLiteral("寫入這台"));
        write.setObjectName(QStringLiteral("write"));
        // A fixed size gives the sampled pixels a known place: (6, 22) is at mid height, left of
        // the centred text, and (1, 1) is just inside the corner, where a border would show.
        write.resize(200, 44);
        const QImage img = write.grab().toImage();
        QCOMPARE(img.pixelColor(6, 22).name(), QStringLiteral("#2f6fdf"));
        QCOMPARE(img.pixelColor(1, 1).name(), QStringLiteral("#2f6fdf"));
        QCOMPARE(write.font().pixelSize(), 15);
        QLabel title(QStringLiteral("標題"));
        title.setObjectName(QStringLiteral("pagetitle"));
        // The label is never drawn here, so it has to be polished explicitly before font()
        // reflects the sheet.
        title.ensurePolished();
        QCOMPARE(title.font().pixelSize(), 20);
        QVERIFY(title.font().bold());
    }

    void port_field_shows_its_text_data()
    {
        QTest::addColumn<QStringList>("ports");
        QTest::addColumn<bool>("held");
        QTest::addColumn<QString>("text");   // what the field holds; empty: it shows its placeholder
        QTest::addColumn<QString>("colour"); // what it is drawn in
        QTest::newRow("a port listed") << QStringList{QStringLiteral("COM3")} << false << "COM3" << "#1c1c1c";
        QTest::newRow("no port: the placeholder") << QStringList() << false << "" << "#909090";
        QTest::newRow("held while a flow runs: grey") << QStringList{QStringLiteral("COM3")} << true << "COM3"
                                                      << "#a0a0a0";
    }

    // The port selector's field draws what it holds, whole and inside itself. A text field
    // centres its text on a line as tall as the text's bounding box in its font, so a font whose
    // box is far taller than its line (a maths font standing in for a missing one) puts the text
    // out of the field: the message names the font and both heights.
    void port_field_shows_its_text()
    {
        QFETCH(QStringList, ports);
        QFETCH(bool, held);
        QFETCH(QString, text);
        QFETCH(QString, colour);
        apply_light_theme(*qApp);
        PortBar bar([ports] {
            QList<PortInfo> infos;
            for (const QString &name : ports)
                infos << PortInfo{name};
            return infos;
        });
        bar.start(&bar);
        if (held)
            bar.hold(bar.selected_port());
        bar.resize(700, bar.sizeHint().height());
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));

        // As at start, where the focus is on the page below: no cursor, no focus ring.
        QLineEdit *field = bar.selector()->lineEdit();
        field->clearFocus();
        QCOMPARE(field->text(), text);
        const QString drawn = text.isEmpty() ? field->placeholderText() : text;
        const QImage img = field->grab().toImage();
        const Ink ink = ink_of(img);
        const QFontMetrics fm(field->font());
        const QString facts = QStringLiteral("%1 pixels of ink in rows %2 to %3 of a field %4 px high, the darkest grey %5; "
                                             "font '%6' for '%7', %8 px high, the text's bounding box %9 px high")
                                  .arg(ink.pixels)
                                  .arg(ink.top)
                                  .arg(ink.bottom)
                                  .arg(img.height())
                                  .arg(ink.darkest)
                                  .arg(QFontInfo(field->font()).family(), field->font().family())
                                  .arg(fm.height())
                                  .arg(fm.boundingRect(drawn).height());
        // Every character leaves at least a stem's worth of ink, a cap height or more tall.
        QVERIFY2(ink.pixels >= drawn.size() * fm.capHeight(), qPrintable(facts));
        QVERIFY2(ink.bottom - ink.top + 1 >= fm.capHeight() - 2, qPrintable(facts));
        QVERIFY2(ink.top > 0 && ink.bottom < img.height() - 1, qPrintable(facts)); // not cut by the field's edge
        QVERIFY2(qAbs(ink.darkest - qGray(QColor(colour).rgb())) <= 40, qPrintable(facts));
    }

    void pictures_data()
    {
        // Chooses between the two picture paths: true for the icon, false for the logo.
        QTest::addColumn<bool>("icon");
        QTest::addColumn<QSize>("size");
        QTest::newRow("icon") << true << QSize(109, 109);
        QTest::newRow("logo") << false << QSize(628, 109);
    }

    void pictures()
    {
        QFETCH(bool, icon);
        QFETCH(QSize, size);
        const QPixmap pm(QString::fromLatin1(icon ? ICON_PICTURE : LOGO_PICTURE));
        // A QPixmap that cannot load its file is null and raises no error, so this is checked
        // before the size.
        QVERIFY(!pm.isNull());
        QCOMPARE(pm.size(), size);
    }

    void logo_scaled_to_height_data()
    {
        // Widths follow from the 628 x 109 logo: 628 * 24 / 109 is about 138.3, and 628 * 26 / 109
        // about 149.8.
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("width");
        QTest::newRow("footer, 24 px") << 24 << 138;
        // Height 0 is a marker for calling company_logo() without an argument; it is never passed
        // on.
        QTest::newRow("default height") << 0 << 150; // 26 px high
    }

    void logo_scaled_to_height()
    {
        QFETCH(int, height);
        QFETCH(int, width);
        const QPixmap pm = height ? company_logo(height) : company_logo();
        QCOMPARE(pm.height(), height ? height : 26);
        // One pixel of tolerance, because 149.8 may end up as 149 or 150 depending on the
        // rounding.
        QVERIFY2(qAbs(pm.width() - width) <= 1, qPrintable(QString::number(pm.width())));
    }

    void icon_has_the_picture()
    {
        const QIcon icon = company_icon();
        QVERIFY(!icon.isNull());
        // The icon must offer the picture at its full size, the same 109 x 109 that pictures()
        // expects.
        QVERIFY(icon.availableSizes().contains(QSize(109, 109)));
    }

    // Qt's own texts in Traditional Chinese when its translation is there; English, and no
    // failure, when it is not. Last, since an installed translation stays for the process.
    void qt_translation()
    {
        const QString yes = QStringLiteral("&Yes");
        QTemporaryDir empty;
        // An empty directory stands in for a system without the translation. This half comes
        // before the skip below, so it is tested on every machine.
        QVERIFY(!install_qt_translation(*qApp, empty.path()));
        // translate() returns the source text when no installed translator knows it.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&Yes"), yes);

        const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
        if (!QFile::exists(dir + QStringLiteral("/qtbase_zh_TW.qm")))
            QSKIP("Qt's Traditional Chinese translation is not installed (qt6-translations-l10n)");
        // Without a directory argument the function has to find the translation by itself.
        QVERIFY(install_qt_translation(*qApp));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&Yes"), QStringLiteral("是(&Y)"));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&No"), QStringLiteral("否(&N)"));
    }
};

// Supplies main() and the QApplication behind qApp. The .moc include after it is needed because
// the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestAppLook)
#include "tst_app_look.moc"
