// The link test's model: which modules form one group and which of them must talk, from their
// values alone, and the plain words of what a pair's test showed.

#include "link_group.h"
#include "plans.h"

#include <QtTest>

using namespace tavimor;

namespace {

ModuleParams node(const Plan &plan, const QString &key)
{
    const PlanNode *n = plan_node(plan, key);
    if (!n)
        qFatal("no node %s", qPrintable(key));
    return n->params;
}

// Members from "PORT=PLAN:KEY" items: PLAN is p2p, p2mp, relay1 or relay2 of channel 1, code 5,
// "std", unless a modifier follows (";ch2", ";code6", ";far", ";enc", ";factory").
std::vector<LinkMember> members(const QStringList &items)
{
    std::vector<LinkMember> out;
    for (const QString &item : items) {
        const QString port = item.section(QLatin1Char('='), 0, 0);
        const QStringList parts = item.section(QLatin1Char('='), 1).split(QLatin1Char(';'));
        const QString plan_kind = parts[0].section(QLatin1Char(':'), 0, 0);
        const QString key = parts[0].section(QLatin1Char(':'), 1);
        int channel = 1, code = 5;
        QString dist = QStringLiteral("std");
        bool enc = false, factory = false;
        for (const QString &m : parts.mid(1)) {
            if (m.startsWith("ch")) channel = m.mid(2).toInt();
            else if (m.startsWith("code")) code = m.mid(4).toInt();
            else if (m == "enc") enc = true;
            else if (m == "factory") factory = true;
            else dist = m;
        }
        Plan plan;
        if (plan_kind == "p2p") plan = plan_p2p(channel, code, dist, enc);
        else if (plan_kind == "p2mp") plan = plan_p2mp(channel, code, dist, enc);
        else plan = plan_relay(channel, code, dist, plan_kind == "relay2" ? 2 : 1, enc);
        out.push_back({port, factory ? DEFAULTS() : node(plan, key)});
    }
    return out;
}

QString pairs_text(const LinkGroup &g)
{
    QStringList out;
    for (const auto &[a, b] : g.pairs)
        out << QStringLiteral("%1-%2").arg(a).arg(b);
    return out.join(QLatin1Char(' '));
}

} // namespace

class TstRecipesLink : public QObject {
    Q_OBJECT

private slots:
    // Modules that form one group: its kind, every member's role, the pairs tested.
    void one_group_data()
    {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("roles");
        QTest::addColumn<QString>("pairs");
        QTest::addColumn<int>("hops");

        QTest::newRow("one-to-one") << QStringList{"C1=p2p:A", "C2=p2p:B"} << "" << "p2p"
                                    << QStringList{"A 台", "B 台"} << "0-1" << 1;
        QTest::newRow("one-to-one, B plugged first") << QStringList{"C1=p2p:B", "C2=p2p:A"} << "" << "p2p"
                                                     << QStringList{"B 台", "A 台"} << "1-0" << 1;
        QTest::newRow("one-to-many: the master and each receiver")
            << QStringList{"C1=p2mp:S", "C2=p2mp:M", "C3=p2mp:S"} << "" << "p2mp"
            << QStringList{"接收台", "主機（發送台）", "接收台"} << "1-0 1-2" << 1;
        QTest::newRow("two modules on the one-to-many page") << QStringList{"C1=p2mp:M", "C2=p2mp:S"} << "p2mp"
                                                              << "p2mp" << QStringList{"主機（發送台）", "接收台"} << "0-1" << 1;
        QTest::newRow("relay chain end to end, its relay elsewhere")
            << QStringList{"C1=relay1:B", "C2=relay1:A"} << "" << "relay"
            << QStringList{"B 台（乙地）", "A 台（甲地）"} << "1-0" << 2;
        QTest::newRow("relay chain with its relay ticked too")
            << QStringList{"C1=relay1:A", "C2=relay1:R1", "C3=relay1:B"} << "relay" << "relay"
            << QStringList{"A 台（甲地）", "中繼台", "B 台（乙地）"} << "0-2" << 2;
        QTest::newRow("two relays") << QStringList{"C1=relay2:A", "C2=relay2:B", "C3=relay2:R2"} << "" << "relay"
                                    << QStringList{"A 台（甲地）", "B 台（乙地）", "中繼台 2"} << "0-1" << 3;
    }
    void one_group()
    {
        QFETCH(QStringList, items);
        QFETCH(QString, page);
        QFETCH(QString, kind);
        QFETCH(QStringList, roles);
        QFETCH(QString, pairs);
        QFETCH(int, hops);
        const LinkCheck c = link_group(members(items), page);
        QVERIFY2(c.problems.isEmpty(), qPrintable(c.problems.join('\n')));
        QVERIFY(c.group);
        QCOMPARE(c.group->kind, kind);
        QCOMPARE(c.group->roles, roles);
        QCOMPARE(pairs_text(*c.group), pairs);
        QCOMPARE(c.group->hops(), hops);
        QVERIFY(c.notes.isEmpty());
    }

    // Modules that do not form one group are named before anything is sent, with what differs.
    void not_one_group_data()
    {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QStringList>("problems");

        QTest::newRow("another channel")
            << QStringList{"C1=p2p:A", "C2=p2p:B;ch2"}
            << QStringList{"這兩台不是同一組：C1 與 C2 的頻道不同（頻道 1／頻道 2）。"};
        QTest::newRow("another pairing code")
            << QStringList{"C1=p2p:A", "C2=p2p:B;code6"}
            << QStringList{"這兩台不是同一組：C1 與 C2 的配對碼不同（5／6）。"};
        QTest::newRow("another distance")
            << QStringList{"C1=p2p:A", "C2=p2p:B;far"}
            << QStringList{"這兩台不是同一組：C1 與 C2 的距離不同（標準／加強）。"};
        QTest::newRow("encryption on one side only")
            << QStringList{"C1=p2p:A", "C2=p2p:B;enc"}
            << QStringList{"這兩台不是同一組：C1 與 C2 的加密不同（C2 開、C1 關）。"};
        QTest::newRow("several things differ, each receiver named")
            << QStringList{"C1=p2mp:M", "C2=p2mp:S;ch3;code9", "C3=p2mp:S"}
            << QStringList{"這兩台不是同一組：C1 與 C2 的頻道不同（頻道 1／頻道 3）、配對碼不同（5／9）。"};
        QTest::newRow("a relay chain's end and a plain group's")
            << QStringList{"C1=relay1:A", "C2=p2p:B"}
            << QStringList{"這兩台不是同一組：C1 與 C2 的一台是中繼延伸的一組、一台不是。"};
        QTest::newRow("a factory-fresh module")
            << QStringList{"C1=p2p:A", "C2=p2p:B;factory"}
            << QStringList{"C2 這台是出廠設定（還沒寫進任何一組），不是本工具寫好的一組，看不出該跟誰通；請先在情境頁把它寫進這一組再測。"};
        QTest::newRow("receivers without their master")
            << QStringList{"C1=p2mp:S", "C2=p2mp:S"}
            << QStringList{"C1、C2 都是「B 台／接收台」，彼此不會互通；請把同一組的 A 台或主機也接上一起測。"};
        QTest::newRow("two masters")
            << QStringList{"C1=p2mp:M", "C2=p2mp:M", "C3=p2mp:S"}
            << QStringList{"C1、C2 都是「A 台／主機」，同一組只能有一台；請只留一台再測。"};
        QTest::newRow("a relay chain without its B end")
            << QStringList{"C1=relay1:A", "C2=relay1:R1"}
            << QStringList{"中繼延伸要把兩端（A 台和 B 台）都接上才能測；中繼台放在別處接上電源就好。"};
        QTest::newRow("the second relay of a longer chain")
            << QStringList{"C1=relay1:A", "C2=relay1:B", "C3=relay2:R2"}
            << QStringList{"C3 是 2 台中繼的「中繼台 2」，C2 卻是 1 台中繼的「B 台（乙地）」：不是同一條中繼鏈。"};
        QTest::newRow("one module") << QStringList{"C1=p2p:A"} << QStringList{"至少要接上兩台模組才能測。"};
    }
    void not_one_group()
    {
        QFETCH(QStringList, items);
        QFETCH(QStringList, problems);
        const LinkCheck c = link_group(members(items));
        QCOMPARE(c.problems, problems);
        QVERIFY(!c.group);
    }

    // A group with encryption on is tested as it is: its password cannot be read.
    void encrypted_group_noted()
    {
        const LinkCheck c = link_group(members({"C1=p2p:A;enc", "C2=p2p:B;enc"}));
        QVERIFY(c.group);
        QVERIFY(c.group->encrypted);
        QCOMPARE(c.notes, QStringList{"C1、C2 開了加密：無線密碼從讀出的設定看不出來，照模組現在的密碼測（兩台密碼不一樣就會收不到）。"});
    }

    // The verdict of a pair and what to check, from the facts alone.
    void verdict_data()
    {
        QTest::addColumn<QList<int>>("counts"); // sent and received A to B, then B to A
        QTest::addColumn<int>("stop");
        QTest::addColumn<bool>("relay");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QString>("first_check");

        QTest::newRow("passed") << QList<int>{20, 20, 20, 20} << 0 << false
                                << "✅ SIM1「A 台」 ↔ SIM3「B 台」 通訊正常（20/20、20/20，訊號 -45 / -47 dBm）" << "";
        QTest::newRow("B hears nothing")
            << QList<int>{20, 0, 20, 20} << 0 << false
            << "❌ SIM3「B 台」 收不到 SIM1「A 台」（0/20）；SIM3「B 台」→SIM1「A 台」 正常（20/20）；訊號 -45 / -47 dBm"
            << "一個方向正常、另一個方向一個都沒收到。請檢查：";
        QTest::newRow("nothing either way, relay chain")
            << QList<int>{20, 0, 20, 0} << 0 << true
            << "❌ SIM3「B 台」 收不到 SIM1「A 台」（0/20），SIM1「A 台」 收不到 SIM3「B 台」（0/20）；訊號 -45 / -47 dBm"
            << "兩個方向都沒有收到任何測試封包。請檢查：";
        QTest::newRow("lossy, counts as they happened")
            << QList<int>{20, 17, 20, 19} << 0 << false
            << "❌ SIM3「B 台」 只收到 SIM1「A 台」 的 17/20，SIM1「A 台」 只收到 SIM3「B 台」 的 19/20；訊號 -45 / -47 dBm"
            << "有 4 個測試封包沒收到。請檢查：";
        QTest::newRow("B's adapter pulled")
            << QList<int>{7, 6, 0, 0} << 2 << false
            << "❌ SIM1「A 台」 ↔ SIM3「B 台」 沒測完：SIM3「B 台」 的轉接器在測試途中斷線"
               "（SIM1「A 台」→SIM3「B 台」 6/7、SIM3「B 台」→SIM1「A 台」 0/0）"
            << "把 SIM3「B 台」 的轉接器插好，再測一次。";
        QTest::newRow("interrupted on the way back")
            << QList<int>{20, 20, 3, 3} << 3 << false
            << "⏹ SIM1「A 台」 ↔ SIM3「B 台」 已中斷，沒測完（SIM1「A 台」→SIM3「B 台」 20/20、SIM3「B 台」→SIM1「A 台」 3/3）"
            << "測試在中途停下，結果不完整；要知道這一對通不通，請再測一次。";
    }
    void verdict()
    {
        QFETCH(QList<int>, counts);
        QFETCH(int, stop);
        QFETCH(bool, relay);
        QFETCH(QString, verdict);
        QFETCH(QString, first_check);
        LinkFacts f;
        f.a = link_label("SIM1", "A 台");
        f.b = link_label("SIM3", "B 台");
        f.frames = 20;
        f.sent_ab = counts[0];
        f.got_ab = counts[1];
        f.sent_ba = counts[2];
        f.got_ba = counts[3];
        f.stop = static_cast<LinkFacts::Stop>(stop);
        if (!stop) {
            f.rssi_a = -45;
            f.rssi_b = -47;
        }
        f.relay_group = relay;
        QCOMPARE(f.ok(), verdict.startsWith("✅"));
        QCOMPARE(link_verdict(f), verdict);
        const QStringList checks = link_checks(f);
        QCOMPARE(checks.value(0), first_check);
        QCOMPARE(checks.join('\n').contains("中繼台"), relay);
    }

    void module_line()
    {
        QCOMPARE(link_module_text(true, 20, 20, -45), QStringLiteral("通訊測試 ✓ 20/20，-45 dBm"));
        QCOMPARE(link_module_text(false, 0, 20, std::nullopt), QStringLiteral("通訊測試 ✗ 0/20"));
    }
};

QTEST_GUILESS_MAIN(TstRecipesLink)
#include "tst_recipes_link.moc"
