// What the command line prints and puts in its JSON for a flow's result or failure.

#include "cli.h"

#include <QJsonObject>
#include <QTest>

using namespace tavimor;

class TestCliResult : public QObject {
    Q_OBJECT
private slots:
    void write_result_facts_data();
    void write_result_facts();
    void failure_json_data();
    void failure_json();
};

// What a scenario write reports besides the rate: the role the module lost, or that it already
// held the one written; printed and in JSON alike.
void TestCliResult::write_result_facts_data()
{
    QTest::addColumn<QString>("replaced");
    QTest::addColumn<QString>("already_held"); // "", "true" or "false"
    QTest::addColumn<QStringList>("printed");
    const QString done = QStringLiteral("✅ 寫入完成，已回讀確認（鮑率 19200 bps）");
    QTest::newRow("plain write") << "" << "" << QStringList{done};
    QTest::newRow("another role replaced")
        << "B 台" << "false" << QStringList{done, "⚠ 這台原本是「B 台」，已改寫；「B 台」要另外再寫一台。"};
    QTest::newRow("role already held") << "" << "true" << QStringList{done, "ℹ 這台寫入前就已經是這個角色。"};
}

void TestCliResult::write_result_facts()
{
    QFETCH(QString, replaced);
    QFETCH(QString, already_held);
    QFETCH(QStringList, printed);
    FlowResult r;
    r.verified = true;
    r.baud = 19200;
    r.uamf = 2;
    if (!replaced.isEmpty())
        r.replaced = replaced;
    if (!already_held.isEmpty())
        r.already_held = already_held == "true";

    QCOMPARE(cli::write_text(r), printed);
    const QJsonObject o = cli::result_json(r);
    QCOMPARE(o.value("verified"), QJsonValue(true));
    QCOMPARE(o.value("baud"), QJsonValue(19200));
    QCOMPARE(o.value("replaced"), replaced.isEmpty() ? QJsonValue(QJsonValue::Undefined) : QJsonValue(replaced));
    QCOMPARE(o.value("already_held"),
             already_held.isEmpty() ? QJsonValue(QJsonValue::Undefined) : QJsonValue(already_held == "true"));
}

void TestCliResult::failure_json_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("maybe_written");
    QTest::newRow("refused before writing") << QStringLiteral("讀不到模組的完整參數（缺 功率），不改寫以免寫壞。請重試。") << false;
    QTest::newRow("after the write command")
        << QStringLiteral("已中斷。參數可能已寫入，請拔插模組電源後用「檢查這台」確認。") << true;
}

void TestCliResult::failure_json()
{
    QFETCH(QString, message);
    QFETCH(bool, maybe_written);
    const QJsonObject o = cli::failure_json(message, maybe_written);
    QCOMPARE(o.value("error"), QJsonValue(message));
    QCOMPARE(o.value("maybe_written"), QJsonValue(maybe_written));
    QCOMPARE(o.size(), 2);
}

QTEST_GUILESS_MAIN(TestCliResult)
#include "tst_cli_result.moc"
