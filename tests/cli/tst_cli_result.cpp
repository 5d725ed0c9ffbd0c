// What the command line prints and puts in its JSON for a flow's result or failure.

#include "cli.h"

#include <QJsonObject>
#include <QTest>

using namespace tavimor;

// Data-driven checks of two translations the command line makes: a FlowResult into printed lines
// and JSON, and an exception into JSON. For each row of a _data() slot, Qt Test runs the slot of
// the same name once, so a new case is a new row and needs no new code. The test slots build the
// result or the exception by hand and pass it straight to the cli functions; no flow runs and no
// port is opened. Optional values travel through the tables as strings, with an empty string
// meaning that the optional stays unset.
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
    // Both facts are set here, yet one extra line is expected: already_held "false" prints nothing
    // of its own, though the JSON must still carry it as false.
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
    // The string column gives three states, which a bool column could not: "" leaves the optional
    // unset, "true" and "false" set it.
    if (!already_held.isEmpty())
        r.already_held = already_held == "true";

    // The whole list is compared, so an extra line, a missing one or a changed order fails the
    // row.
    QCOMPARE(cli::write_text(r), printed);
    const QJsonObject o = cli::result_json(r);
    QCOMPARE(o.value("verified"), QJsonValue(true));
    QCOMPARE(o.value("baud"), QJsonValue(19200));
    // value() gives Undefined for a key that is not in the object, so an unset optional must leave
    // its key out; a null or an empty string would fail.
    QCOMPARE(o.value("replaced"), replaced.isEmpty() ? QJsonValue(QJsonValue::Undefined) : QJsonValue(replaced));
    QCOMPARE(o.value("already_held"),
             already_held.isEmpty() ? QJsonValue(QJsonValue::Undefined) : QJsonValue(already_held == "true"));
}

// What a flow threw, as the command line prints it under --json.
void TestCliResult::failure_json_data()
{
    QTest::addColumn<int>("thrown");   // 0 FlowError, 1 FlowAborted, 2 role conflict, 3 with its answer apart
    QTest::addColumn<int>("changed");  // Changed
    QTest::addColumn<QString>("replaced");
    QTest::addColumn<QString>("thrown_text"); // the message a failing flow gives (none for an abort)
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("changed_key");
    QTest::addColumn<bool>("maybe_written");
    const QString incomplete = QStringLiteral("讀不到模組的完整參數（缺 功率），不改寫以免寫壞。請重試。");
    QTest::newRow("refused before writing") << 0 << int(Changed::nothing) << QString() << incomplete << incomplete
                                            << "failed" << "nothing" << false;
    QTest::newRow("abort after the write command")
        << 1 << int(Changed::params) << QString() << QString()
        << QStringLiteral("已中斷。參數可能已寫入，請拔插模組電源後用「檢查這台」確認。") << "aborted" << "params" << true;
    QTest::newRow("refused write after a new password")
        << 0 << int(Changed::password) << QStringLiteral("B") << QStringLiteral("模組不接受。")
        << QStringLiteral("模組不接受。模組的無線密碼可能已改成新組別的密碼，請拔插模組電源後用「檢查這台」確認。")
        << "failed" << "password" << true;
    const QString conflict = QStringLiteral("⚠ 這台已經寫成「B」了");
    QTest::newRow("role conflict") << 2 << int(Changed::nothing) << QString() << conflict << conflict << "conflict"
                                   << "nothing" << false;
    // The wizard's way of answering (its button pressed again) is not this tool's.
    QTest::newRow("role conflict, its answer apart")
        << 3 << int(Changed::nothing) << QString() << conflict << conflict << "conflict" << "nothing" << false;
}

void TestCliResult::failure_json()
{
    QFETCH(int, thrown);
    QFETCH(int, changed);
    QFETCH(QString, replaced);
    QFETCH(QString, thrown_text);
    QFETCH(QString, error);
    QFETCH(QString, kind);
    QFETCH(QString, changed_key);
    QFETCH(bool, maybe_written);
    const std::optional<QString> role = replaced.isEmpty() ? std::nullopt : std::optional<QString>(replaced);
    std::exception_ptr e;
    if (thrown == 0)
        e = std::make_exception_ptr(FlowError(thrown_text, Changed(changed), role));
    else if (thrown == 1)
        e = std::make_exception_ptr(FlowAborted(Changed(changed), role));
    else if (thrown == 2)
        e = std::make_exception_ptr(FlowError::conflict(thrown_text));
    else
        e = std::make_exception_ptr(FlowError::conflict(
            thrown_text + QStringLiteral("\n若確定要把這一台改寫成別的角色，再按一次「寫入這台」。"), DEFAULTS(),
            Question{thrown_text, QString()}));
    const QJsonObject o = cli::failure_json(failure_of(e));
    QCOMPARE(o.value("error"), QJsonValue(error));
    QCOMPARE(o.value("kind"), QJsonValue(kind));
    QCOMPARE(o.value("changed"), QJsonValue(changed_key));
    QCOMPARE(o.value("maybe_written"), QJsonValue(maybe_written));
    QCOMPARE(o.value("replaced"), role ? QJsonValue(*role) : QJsonValue(QJsonValue::Undefined));
}

QTEST_GUILESS_MAIN(TestCliResult)
#include "tst_cli_result.moc"
