// The light theme and the two built-in pictures.

#include "app_start.h"
#include "logo_assets.h"
#include "theme.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QLibraryInfo>
#include <QPalette>
#include <QTemporaryDir>
#include <QtTest>

using namespace tavimor;

// The theme, style sheet and translation belong to the whole application and outlast a test
// function, so each test that depends on the theme applies it again first.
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
