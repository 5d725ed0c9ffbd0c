// What a module is, named from its values: the one explanation the pages, the command line and
// the report give.

#include "membership.h"
#include "plans.h"
#include "readout.h"
#include "record_text.h"

#include <QtTest>

using namespace tavimor;
using recipe_tests::edit;

namespace {

const QString STD = QStringLiteral("std");

// What the pairing-code page leaves on a module that held `before`: the code's address and
// network ID, address filtering on, everything else as it was.
ModuleParams pair_code_given(ModuleParams before, int code)
{
    before.addr = pair_addr(code);
    before.ntid = pair_ntid(code);
    before.usad = 1;
    return before;
}

} // namespace

class TestModuleText : public QObject {
    Q_OBJECT

private slots:
    void module_text_data()
    {
        QTest::addColumn<ModuleParams>("values");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("pages"); // the pages whose plans give these values

        const QString fresh = QStringLiteral("出廠設定（還沒寫進任何一組）");
        QTest::newRow("factory values") << DEFAULTS() << fresh << QStringList{};
        QTest::newRow("factory values at another rate, encrypted")
            << edit(DEFAULTS(), QStringLiteral("buad=7 uspw=1 rssi=-60")) << fresh << QStringList{};
        QTest::newRow("restored: the defaults read back with the signal strength")
            << edit(DEFAULTS(), QStringLiteral("rssi=-41")) << fresh << QStringList{};

        QTest::newRow("pairing code 7 given to a fresh module")
            << pair_code_given(DEFAULTS(), 7) << QStringLiteral("配對碼 7") << QStringList{};
        QTest::newRow("pairing code 80 on in-band frequencies of no channel")
            << pair_code_given(edit(DEFAULTS(), QStringLiteral("tfrq=921 rfrq=921")), 80) << QStringLiteral("配對碼 80")
            << QStringList{};
        QTest::newRow("pairing code given to a one-to-one B: B of that code")
            << pair_code_given(plan_p2p(2, 3, STD)[1].params, 7)
            << QStringLiteral("一對一「B 台」／一對多「接收台」（頻道 2，配對碼 7；兩頁寫的設定一樣）")
            << QStringList{"p2p", "p2mp"};

        QTest::newRow("one-to-one A, shared with the one-to-many master")
            << plan_p2p(1, 5, STD)[0].params
            << QStringLiteral("一對一「A 台」／一對多「主機（發送台）」（頻道 1，配對碼 5；兩頁寫的設定一樣）")
            << QStringList{"p2p", "p2mp"};
        QTest::newRow("one-to-many receiver, far, encrypted, at 115200")
            << edit(plan_p2mp(3, 12, QStringLiteral("far"), true)[1].params, QStringLiteral("buad=7"))
            << QStringLiteral("一對一「B 台」／一對多「接收台」（頻道 3，配對碼 12；兩頁寫的設定一樣）")
            << QStringList{"p2p", "p2mp"};
        QTest::newRow("relay of a one-relay chain")
            << plan_relay(1, 2, STD, 1)[1].params
            << QStringLiteral("中繼延伸「中繼台／中繼台 1」（頻道 1，中繼組配對碼 2）")
            << QStringList{"relay"};
        QTest::newRow("relay chain end")
            << plan_relay(2, 5, STD, 2)[0].params << QStringLiteral("中繼延伸「A 台（甲地）」（頻道 2，中繼組配對碼 5）")
            << QStringList{"relay"};

        QTest::newRow("a relay flag on a one-to-one B")
            << edit(plan_p2p(1, 5, STD)[1].params, QStringLiteral("rely=1"))
            << QStringLiteral("自訂的設定（發 923／收 920 MHz，位址 0005，網路 ID 05）") << QStringList{};
        QTest::newRow("hand-made frequencies and address")
            << edit(DEFAULTS(), QStringLiteral("tfrq=924 rfrq=921 addr=abcd ntid=ef"))
            << QStringLiteral("自訂的設定（發 924／收 921 MHz，位址 abcd，網路 ID ef）") << QStringList{};
        QTest::newRow("a read-out without its address")
            << edit(DEFAULTS(), QStringLiteral("-addr")) << QStringLiteral("讀到的設定不完整，看不出是哪一組")
            << QStringList{};
    }
    void module_text()
    {
        QFETCH(ModuleParams, values);
        QFETCH(QString, text);
        QFETCH(QStringList, pages);
        QCOMPARE(tavimor::module_text(values), text);
        QCOMPARE(identify(values).pages(), pages);
        const QStringList lines = explain_module(values);
        QCOMPARE(lines.value(0), QStringLiteral("這台是：") + text);
        QCOMPARE(lines.mid(1), interpret(values));
    }

    // The factory values are named as such everywhere, never as a possible relay member.
    void factory_lines()
    {
        for (const ModuleParams &p : {DEFAULTS(), edit(DEFAULTS(), QStringLiteral("rssi=-41"))}) {
            const QString all = explain_module(p).join(QLatin1Char('\n'));
            QVERIFY2(!all.contains(QStringLiteral("中繼")), qPrintable(all));
            QVERIFY2(all.contains(QStringLiteral("位址／網路 ID：0102 / 00（出廠值，還沒設過配對碼）")), qPrintable(all));
        }
    }

    // A module found holding one page's node, whose values another page's node shares: the note
    // names that page, so the installer knows where it may have been written.
    void shared_roles_note_data()
    {
        QTest::addColumn<ModuleParams>("values");
        QTest::addColumn<QString>("named");
        QTest::addColumn<QString>("note");
        const Plan p2p = plan_p2p(1, 3, STD);
        QTest::newRow("one-to-one B met on the one-to-many page")
            << p2p[1].params << QStringLiteral("接收台")
            << QStringLiteral("（一對一「B 台」也是這組設定，可能是在一對一頁寫的）");
        QTest::newRow("receiver met on the one-to-one page")
            << plan_p2mp(1, 3, STD)[1].params << QStringLiteral("B 台")
            << QStringLiteral("（一對多「接收台」也是這組設定，可能是在一對多頁寫的）");
        QTest::newRow("master met on the one-to-one page")
            << p2p[0].params << QStringLiteral("A 台")
            << QStringLiteral("（一對多「主機（發送台）」也是這組設定，可能是在一對多頁寫的）");
        QTest::newRow("a relay page's node: no other page") << plan_relay(1, 3, STD, 1)[1].params
                                                            << QStringLiteral("中繼台") << QString();
        QTest::newRow("a name these values do not make") << p2p[1].params << QStringLiteral("甲") << QString();
        QTest::newRow("factory values") << DEFAULTS() << QStringLiteral("B 台") << QString();
    }
    void shared_roles_note()
    {
        QFETCH(ModuleParams, values);
        QFETCH(QString, named);
        QFETCH(QString, note);
        QCOMPARE(tavimor::shared_roles_note(values, named), note);
    }
};

QTEST_APPLESS_MAIN(TestModuleText)
#include "tst_recipes_module.moc"
