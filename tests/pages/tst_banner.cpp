// A page's banner keeps what it says as a message and draws it from that: the text, the colour
// of its tone, large letters where asked. A plain label given the same calls looks the same.

#include "page_kit.h"

#include <QtTest>
#include <functional>

using namespace tavimor;

Q_DECLARE_METATYPE(tavimor::BannerTone)
using Show = std::function<void(QLabel *)>;
Q_DECLARE_METATYPE(Show)

class TstBanner : public QObject {
    Q_OBJECT

private slots:
    void drawn_from_its_message_data()
    {
        QTest::addColumn<Show>("show");
        QTest::addColumn<QString>("text");
        QTest::addColumn<BannerTone>("tone");
        QTest::addColumn<bool>("big");
        QTest::addColumn<QString>("style");
        QTest::newRow("done") << Show([](QLabel *l) { set_banner(l, QStringLiteral("✅ 讀取完成")); })
                              << "✅ 讀取完成" << BannerTone::ok << false << "color:#0a8f08;";
        QTest::newRow("failed") << Show([](QLabel *l) { set_banner(l, QStringLiteral("❌ 不行"), false); })
                                << "❌ 不行" << BannerTone::fail << false << "color:#c01818;";
        QTest::newRow("under way") << Show([](QLabel *l) { set_running_banner(l, QStringLiteral("讀取中…")); })
                                   << "讀取中…" << BannerTone::run << false << "color:#b06000;";
        QTest::newRow("question")
            << Show([](QLabel *l) { static_cast<Banner *>(l)->show_message({QStringLiteral("⚠ 再按一次"), BannerTone::question}); })
            << "⚠ 再按一次" << BannerTone::question << false << "color:#b06000;";
        QTest::newRow("hint")
            << Show([](QLabel *l) { static_cast<Banner *>(l)->show_message({QStringLiteral("選好設定"), BannerTone::hint}); })
            << "選好設定" << BannerTone::hint << false << "color:#555;";
        QTest::newRow("large letters")
            << Show([](QLabel *l) {
                   static_cast<Banner *>(l)->show_message({QStringLiteral("✅ 第 2 台完成"), BannerTone::ok, true});
               })
            << "✅ 第 2 台完成" << BannerTone::ok << true << "color:#0a8f08;font-size:20px;font-weight:bold;";
    }
    void drawn_from_its_message()
    {
        QFETCH(Show, show);
        QFETCH(QString, text);
        QFETCH(BannerTone, tone);
        QFETCH(bool, big);
        QFETCH(QString, style);
        std::unique_ptr<Banner> banner(make_banner());
        QCOMPARE(banner->objectName(), QStringLiteral("banner"));
        QVERIFY(banner->wordWrap());
        set_banner(banner.get(), QStringLiteral("先前的訊息"), false); // replaced whole, tone and all
        show(banner.get());
        QCOMPARE(banner->message().text, text);
        QCOMPARE(banner->message().tone, tone);
        QCOMPARE(banner->message().big, big);
        QCOMPARE(banner->text(), text);
        QCOMPARE(banner->styleSheet(), style);
    }

    // What a banner shows is never read back from its label: a label changed behind its back
    // leaves the message as it was.
    void message_is_not_the_label_text()
    {
        std::unique_ptr<Banner> banner(make_banner());
        set_banner(banner.get(), QStringLiteral("⚠ 這台已經寫成「B 台」了"), false);
        banner->setText(QStringLiteral("別的字"));
        QCOMPARE(banner->message().text, QStringLiteral("⚠ 這台已經寫成「B 台」了"));
    }

    void plain_label_looks_the_same()
    {
        QLabel label;
        set_running_banner(&label, QStringLiteral("寫入中…"));
        QCOMPARE(label.text(), QStringLiteral("寫入中…"));
        QCOMPARE(label.styleSheet(), QStringLiteral("color:#b06000;"));
    }
};

QTEST_MAIN(TstBanner)
#include "tst_banner.moc"
