// The role-conflict question a scenario page waits on, without widgets: the next press of the
// asking node on the same port, within the time, answers it once and names the module by the
// values it showed; anything else spends it.

#include "pending_question.h"

#include <QtTest>

using namespace tavimor;

namespace {

ModuleParams shown(int tfrq)
{
    ModuleParams p;
    p.tfrq = tfrq;
    p.rfrq = 920;
    p.addr = QStringLiteral("0102");
    return p;
}

} // namespace

class TstPendingQuestion : public QObject {
    Q_OBJECT

private slots:
    void next_press_data()
    {
        // Asked by the press of "A" on SIM1 at 1000 ms about a module showing shown(923).
        QTest::addColumn<QString>("between"); // "port X": the installer moved to port X; "clear"
        QTest::addColumn<QString>("key");     // the next press
        QTest::addColumn<QString>("port");
        QTest::addColumn<qint64>("at");
        QTest::addColumn<bool>("answered");

        QTest::newRow("same node, same port, soon") << "" << "A" << "SIM1" << qint64(1500) << true;
        QTest::newRow("same node at the last moment") << "" << "A" << "SIM1" << qint64(61000) << true;
        QTest::newRow("too late") << "" << "A" << "SIM1" << qint64(61001) << false;
        QTest::newRow("another node") << "" << "B" << "SIM1" << qint64(1500) << false;
        QTest::newRow("pressed on another port") << "" << "A" << "SIM2" << qint64(1500) << false;
        QTest::newRow("moved to another port and back") << "port SIM2" << "A" << "SIM1" << qint64(1500) << false;
        QTest::newRow("moved to no port and back") << "port " << "A" << "SIM1" << qint64(1500) << false;
        QTest::newRow("told of its own port again") << "port SIM1" << "A" << "SIM1" << qint64(1500) << true;
        QTest::newRow("options changed") << "clear" << "A" << "SIM1" << qint64(1500) << false;
    }

    void next_press()
    {
        QFETCH(QString, between);
        QFETCH(QString, key);
        QFETCH(QString, port);
        QFETCH(qint64, at);
        QFETCH(bool, answered);

        PendingQuestion q;
        QVERIFY(!q.asked());
        q.ask(QStringLiteral("A"), QStringLiteral("SIM1"), shown(923), 1000);
        QCOMPARE(q.key(), std::optional<QString>("A"));
        QCOMPARE(q.port(), QStringLiteral("SIM1"));

        if (between.startsWith(QLatin1String("port "))) {
            const QString moved_to = between.mid(5);
            const std::optional<QString> dropped = q.drop_unless_on(moved_to);
            // Dropped it names the port the question was about, for the banner.
            QCOMPARE(dropped, moved_to == QLatin1String("SIM1") ? std::nullopt : std::optional<QString>("SIM1"));
            QVERIFY(!q.drop_unless_on(QStringLiteral("SIM1")));
        } else if (between == QLatin1String("clear")) {
            q.clear();
        }

        QCOMPARE(q.holds_for(key, port, at), answered);
        const std::optional<PendingQuestion::Answer> answer = q.take(key, port, at);
        QCOMPARE(answer.has_value(), answered);
        // A forced write is for the module asked about: the values it showed then, which the flow
        // compares with what it reads, not any module on that port.
        if (answer)
            QCOMPARE(answer->values, std::optional<ModuleParams>(shown(923)));

        // Used or lost, the question is spent: the press after that is an ordinary one.
        QVERIFY(!q.asked());
        QVERIFY(!q.holds_for(QStringLiteral("A"), QStringLiteral("SIM1"), 1500));
        QVERIFY(!q.take(QStringLiteral("A"), QStringLiteral("SIM1"), 1500));
        QVERIFY(!q.drop_unless_on(QStringLiteral("SIM2")));
    }

    // A second question replaces the first: its node, its module, its time.
    void a_new_question_replaces_the_old()
    {
        PendingQuestion q;
        q.ask(QStringLiteral("A"), QStringLiteral("SIM1"), shown(923), 1000);
        q.ask(QStringLiteral("B"), QStringLiteral("SIM2"), shown(920), 50000);
        QVERIFY(!q.holds_for(QStringLiteral("A"), QStringLiteral("SIM1"), 1500));
        QVERIFY(q.holds_for(QStringLiteral("B"), QStringLiteral("SIM2"), 110000));
        const auto answer = q.take(QStringLiteral("B"), QStringLiteral("SIM2"), 110000);
        QVERIFY(answer);
        QCOMPARE(answer->values, std::optional<ModuleParams>(shown(920)));
    }

    // A question the flow gave no values for still forces once, without a module to compare.
    void without_values()
    {
        PendingQuestion q;
        q.set_hold_ms(20);
        q.ask(QStringLiteral("M"), QStringLiteral("SIM1"), std::nullopt, 0);
        QVERIFY(!q.holds_for(QStringLiteral("M"), QStringLiteral("SIM1"), 21));
        const auto answer = q.take(QStringLiteral("M"), QStringLiteral("SIM1"), 20);
        QVERIFY(answer);
        QVERIFY(!answer->values);
    }
};

QTEST_APPLESS_MAIN(TstPendingQuestion)
#include "tst_pending_question.moc"
