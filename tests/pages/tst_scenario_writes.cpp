// Writing modules from the scenario pages: rows, hints, banners, the role-conflict question with
// its one-shot force, option changes, and the arguments a write passes. Flows run either against
// simulated modules on a virtual clock, or are held so that the test decides how they end.

#include "scenario_fixture.h"
#include "scenario_parts.h"

#include "clock.h"
#include "lora_link.h"
#include "module_fixture.h"
#include "password.h"
#include "sim_module.h"

#include <QApplication>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTableWidget>
#include <QTime>

using namespace tavimor;
using namespace tavimor::testing;

Q_DECLARE_METATYPE(std::optional<int>)

namespace {

const QString NEXT_HINT = QStringLiteral("請拔下這台，接上下一台再按對應的「寫入這台」。");
const QString RECEIVER_HINT =
    QStringLiteral("還有接收台就換接下一台再按一次「寫入這台」；都寫完了把模組接回現場即可。");
const QString ALL_DONE_HINT = QStringLiteral("全部寫完，把模組接回現場就能用了。");
const QString CHANGED = QStringLiteral("設定有變動，每一台都要重新寫入。");

QString conflict_message(const QString &other, const QString &note = QString())
{
    return QStringLiteral("⚠ 這台已經寫成「%1」了%2——是不是忘了換接下一台？\n"
                          "若確定要把這一台改寫成別的角色，再按一次「寫入這台」。")
        .arg(other, note);
}
// What the banner says of such a question: the question on its first line, what to press on the
// second, then what the module is, so that a banner two lines high shows what to do.
QString conflict_banner(const QString &other, const QString &note)
{
    return QStringLiteral("⚠ 這台已經寫成「%1」了——是不是忘了換接下一台？\n"
                          "要改寫這台，再按一次「寫入這台」；不改寫就換上下一台。\n%2")
        .arg(other, note);
}
// A one-to-one B is also a one-to-many receiver: the question says so.
const QString B_NOTE = QStringLiteral("（一對多「接收台」也是這組設定，可能是在一對多頁寫的）");

// A role conflict as the flow gives it, with the values the module showed.
FlowError conflict(const QString &other) { return FlowError::conflict(conflict_message(other), DEFAULTS()); }

// "HH:MM:SS" within a few seconds of now.
bool recent_time(const QString &hms)
{
    const QTime t = QTime::fromString(hms, QStringLiteral("HH:mm:ss"));
    return t.isValid() && qAbs(t.secsTo(QTime::currentTime())) <= 5;
}

const QString MAYBE = QStringLiteral("參數可能已寫入，請拔插模組電源後用「檢查這台」確認。");
const QString PASSWORD_MAYBE =
    QStringLiteral("模組的無線密碼可能已改成新組別的密碼，請拔插模組電源後用「檢查這台」確認。");

QString replaced_note(const QString &name)
{
    return QStringLiteral("這台原本是「%1」，現在已改寫；「%1」要另外找一台再寫入。").arg(name);
}

// Runs presses on a held page, one per step: "K" succeeds, "K=" succeeds on a module that already
// held K's parameters, "K!" fails, "K?" fails after the write was accepted, "K^" is a role
// conflict. Returns the key of the last success.
QString run_steps(ScenarioPage &page, FakeServices &fake, const QStringList &steps)
{
    QString last_ok;
    for (const QString &step : steps) {
        const QChar how = step.back();
        const bool marked = QStringLiteral("=!?^").contains(how);
        const QString key = marked ? step.chopped(1) : step;
        press(page, key);
        if (how == QLatin1Char('!')) {
            fake.fail_pending(FlowError(QStringLiteral("找不到模組")));
        } else if (how == QLatin1Char('?')) {
            fake.fail_pending(FlowError(QStringLiteral("寫入後重新連線失敗。"), Changed::params));
        } else if (how == QLatin1Char('^')) {
            fake.fail_pending(conflict("X"));
        } else {
            FlowResult r;
            r.verified = true;
            r.already_held = how == QLatin1Char('=');
            finish_ok(fake, r);
            last_ok = key;
        }
    }
    return last_ok;
}

QString name_of(const ScenarioPage &page, const QString &key)
{
    for (const PlanNode &n : page.current_plan())
        if (n.key == key)
            return n.name;
    return {};
}

// Checks a done row's status text: single rows "✅ 完成（time）", receiver rows count their writes.
void check_done_text(NodeRow *row, int count)
{
    static const QRegularExpression single(QStringLiteral("^✅ 完成（(\\d\\d:\\d\\d:\\d\\d)）$"));
    static const QRegularExpression multi(QStringLiteral("^✅ 共寫入 (\\d+) 台（(\\d\\d:\\d\\d:\\d\\d)）$"));
    const auto m = (row->multi() ? multi : single).match(status_label(row)->text());
    QVERIFY2(m.hasMatch(), qPrintable(status_label(row)->text()));
    if (row->multi())
        QCOMPARE(m.captured(1).toInt(), count);
    QVERIFY(recent_time(m.captured(row->multi() ? 2 : 1)));
    QCOMPARE(status_label(row)->styleSheet(), QStringLiteral("color:#0a8f08;font-weight:bold;"));
}

} // namespace

class TstScenarioWrites : public QObject {
    Q_OBJECT
private slots:
    void init();

    void one_to_one_writes_both_modules();
    void running_row_and_diagram();
    void write_carries_the_choice();
    void baud_note_data();
    void baud_note();
    void next_hint_data();
    void next_hint();
    void failure_keeps_count_and_shows_message_data();
    void failure_keeps_count_and_shows_message();
    void receivers_count_every_write();
    void role_conflict_asks_first();
    void conflict_keeps_a_done_row();
    void conflict_restores_the_row_data();
    void conflict_restores_the_row();
    void replaced_node_is_written_no_more_data();
    void replaced_node_is_written_no_more();
    void forced_write_failure_data();
    void forced_write_failure();
    void receiver_already_held_data();
    void receiver_already_held();
    void same_receiver_twice_counts_once();
    void armed_force_data();
    void armed_force();
    void option_change_resets_everything_data();
    void option_change_resets_everything();
    void option_change_warns_only_after_a_write_data();
    void option_change_warns_only_after_a_write();
    void question_holds_for_its_port_data();
    void question_holds_for_its_port();
    void no_port_changes_nothing();
    void write_arguments_data();
    void write_arguments();
    void password_only_with_encryption_data();
    void password_only_with_encryption();
    void encrypted_write_keeps_password_out_of_sight();

    void written_row_stays_in_view();

private:
    std::unique_ptr<ScenarioPage> held_page(const QString &kind);

    std::unique_ptr<VirtualClock> clock;
    FakeServices fake;
};

void TstScenarioWrites::init()
{
    clock = std::make_unique<VirtualClock>();
    fake.reach({}); // a test that gives no simulated ports reaches none
    fake.port = QStringLiteral("SIM1");
    fake.hold = false;
    fake.pending.reset();
    fake.calls.clear();
    fake.progress.clear();
    fake.no_port_refusals = 0;
}

// A page of `kind` whose writes are held until the test finishes them.
std::unique_ptr<ScenarioPage> TstScenarioWrites::held_page(const QString &kind)
{
    fake.hold = true;
    return make_page(kind, &fake);
}

// Module A on one port, then B on another that runs at 19200 bps: each module ends up with its
// node's parameters, the hints guide to the next module, and B's banner carries the baud note.
void TstScenarioWrites::one_to_one_writes_both_modules()
{
    sim::SimModule mod_a;                        // defaults, 9600 bps
    sim::SimModule mod_b(with_rate_code(DEFAULTS(), 4), 19200);
    sim::SimPorts sims({{"SIM1", &mod_a}, {"SIM2", &mod_b}}, *clock);
    fake.reach(sims.access());

    PageP2P page(&fake);
    code_input(&page)->setValue(5);
    const Plan plan = plan_p2p(1, 5, QStringLiteral("std"));

    press(page, "A");
    QCOMPARE(page.banner->text(), "✅ 「A 台」設定完成！" + NEXT_HINT);
    QCOMPARE(page.banner->styleSheet(), QStringLiteral("color:#0a8f08;"));
    check_done_text(row_of(page, "A"), 1);
    QCOMPARE(status_label(row_of(page, "B"))->text(), QStringLiteral("尚未寫入"));
    QCOMPARE(mod_a.params().tfrq, std::optional<int>(920));
    QCOMPARE(mod_a.params().rfrq, std::optional<int>(923));
    QCOMPARE(mod_a.params().addr, std::optional<QString>("0005"));
    QCOMPARE(mod_a.params().ntid, std::optional<QString>("05"));

    fake.port = QStringLiteral("SIM2");
    press(page, "B");
    QCOMPARE(page.banner->text(), "✅ 「B 台」設定完成！" + ALL_DONE_HINT +
                                      "（這台鮑率維持 19200，不是預設 9600；接的設備要設一樣）");
    check_done_text(row_of(page, "B"), 1);
    QCOMPARE(mod_b.params().tfrq, std::optional<int>(923));
    QCOMPARE(mod_b.params().rfrq, std::optional<int>(920));
    QCOMPARE(mod_b.params().buad, std::optional<int>(4)); // the module's own rate is kept
    QCOMPARE(mod_b.serial_baud(), 19200);

    QCOMPARE(fake.calls.size(), 2);
    QCOMPARE(fake.calls[0].port, QStringLiteral("SIM1"));
    QCOMPARE(fake.calls[1].port, QStringLiteral("SIM2"));
    QCOMPARE(page.topo->states().at("A"), NodeState::ok);
    QCOMPARE(page.topo->states().at("B"), NodeState::ok);
    QCOMPARE(page.topo->counts().at("B"), 1);
}

// The record of a write names what the user chose on the page, not only the parameters.
void TstScenarioWrites::write_carries_the_choice()
{
    fake.hold = true;
    PageRelay page(&fake);
    channel_input(&page)->setCurrentIndex(1);
    code_input(&page)->setValue(7);
    distance_input(&page)->setCurrentIndex(2);
    press(page, "R1");
    QCOMPARE(fake.calls.size(), 1);
    const std::optional<WriteNote> note = fake.calls[0].note;
    QVERIFY(note);
    QCOMPARE(note->scenario, QStringLiteral("relay"));
    QCOMPARE(note->node, QStringLiteral("中繼台"));
    QCOMPARE(note->channel, 2);
    QCOMPARE(note->code, 7);
    QCOMPARE(note->distance, QStringLiteral("xfar"));
}

void TstScenarioWrites::running_row_and_diagram()
{
    fake.hold = true;
    PageP2MP page(&fake);
    press(page, "S");
    NodeRow *row = row_of(page, "S");
    QCOMPARE(row->state(), NodeState::run);
    // Nothing has gone out to the module yet: it is being read.
    QCOMPARE(status_label(row)->text(), QStringLiteral("⏳ 讀取中…"));
    QCOMPARE(status_label(row)->styleSheet(), QStringLiteral("color:#b06000;font-weight:bold;"));
    QCOMPARE(page.topo->states().at("S"), NodeState::run);
    QCOMPARE(page.topo->states().at("M"), NodeState::idle);
    QCOMPARE(page.banner->text(), QStringLiteral("⏳ 「接收台」讀取中…正在找這台模組，還沒寫入"));
    QCOMPARE(page.banner->styleSheet(), QStringLiteral("color:#b06000;"));

    // The flow says where it stands: the row, the diagram and the banner follow.
    fake.phase_pending(FlowPhase::reading);
    QCOMPARE(status_label(row)->text(), QStringLiteral("⏳ 讀取中…"));
    QCOMPARE(page.banner->text(), QStringLiteral("⏳ 「接收台」讀取中…先讀出這台目前的設定，還沒寫入"));
    fake.phase_pending(FlowPhase::writing);
    QCOMPARE(status_label(row)->text(), QStringLiteral("⏳ 寫入中，請不要拔線"));
    QCOMPARE(page.topo->phases().at("S"), FlowPhase::writing);
    QCOMPARE(page.banner->text(), QStringLiteral("⏳ 「接收台」寫入中，請不要拔線…"));
    QCOMPARE(page.banner->styleSheet(), QStringLiteral("color:#b06000;"));
}

void TstScenarioWrites::baud_note_data()
{
    QTest::addColumn<std::optional<int>>("baud");
    QTest::addColumn<QString>("note");

    QTest::newRow("19200") << std::optional<int>(19200) << "（這台鮑率維持 19200，不是預設 9600；接的設備要設一樣）";
    QTest::newRow("115200") << std::optional<int>(115200) << "（這台鮑率維持 115200，不是預設 9600；接的設備要設一樣）";
    QTest::newRow("1200") << std::optional<int>(1200) << "（這台鮑率維持 1200，不是預設 9600；接的設備要設一樣）";
    QTest::newRow("9600") << std::optional<int>(9600) << "";
    QTest::newRow("zero") << std::optional<int>(0) << "";
    QTest::newRow("absent") << std::optional<int>() << "";
}

void TstScenarioWrites::baud_note()
{
    QFETCH(std::optional<int>, baud);
    QFETCH(QString, note);

    fake.hold = true;
    PageP2P page(&fake);
    press(page, "B");
    FlowResult result;
    result.verified = true;
    result.baud = baud;
    finish_ok(fake, result);
    QCOMPARE(page.banner->text(), "✅ 「B 台」設定完成！" + NEXT_HINT + note);
}

void TstScenarioWrites::next_hint_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("steps"); // "key" succeeds, "key!" fails
    QTest::addColumn<QString>("hint");

    QTest::newRow("one-to-one, first written") << "p2p" << QStringList{"A"} << NEXT_HINT;
    QTest::newRow("one-to-one, the same one twice") << "p2p" << QStringList{"A", "A"} << NEXT_HINT;
    QTest::newRow("one-to-one, both") << "p2p" << QStringList{"B", "A"} << ALL_DONE_HINT;
    QTest::newRow("one-to-one, a failure after success still counts") << "p2p" << QStringList{"A", "A!", "B"}
                                                                       << ALL_DONE_HINT;
    QTest::newRow("one-to-one, a failure is no write") << "p2p" << QStringList{"A!", "B"} << NEXT_HINT;
    QTest::newRow("one-to-many, master only") << "p2mp" << QStringList{"M"} << NEXT_HINT;
    QTest::newRow("one-to-many, receivers only") << "p2mp" << QStringList{"S", "S"} << NEXT_HINT;
    QTest::newRow("one-to-many, master and receiver") << "p2mp" << QStringList{"M", "S"} << RECEIVER_HINT;
    QTest::newRow("one-to-many, further receivers") << "p2mp" << QStringList{"S", "M", "S", "S"} << RECEIVER_HINT;
    QTest::newRow("relay, two of three") << "relay" << QStringList{"A", "B"} << NEXT_HINT;
    QTest::newRow("relay, all three") << "relay" << QStringList{"A", "R1", "B"} << ALL_DONE_HINT;
    QTest::newRow("one-to-one, a conflict in between") << "p2p" << QStringList{"A", "A^", "B="} << ALL_DONE_HINT;
    QTest::newRow("one-to-one, unconfirmed is no write") << "p2p" << QStringList{"A?", "B"} << NEXT_HINT;
    QTest::newRow("one-to-many, receiver already held") << "p2mp" << QStringList{"M", "S="} << RECEIVER_HINT;
}

// The hint in the last success banner after a sequence of writes.
void TstScenarioWrites::next_hint()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, steps);
    QFETCH(QString, hint);

    auto page = held_page(kind);
    const QString last_ok = run_steps(*page, fake, steps);
    QCOMPARE(page->banner->text(), "✅ 「" + name_of(*page, last_ok) + "」設定完成！" + hint);
}

void TstScenarioWrites::failure_keeps_count_and_shows_message_data()
{
    QTest::addColumn<QString>("text");     // the flow's own text; empty for an abort
    QTest::addColumn<int>("changed");      // Changed
    QTest::addColumn<QString>("message");  // as the page shows it
    QTest::addColumn<bool>("maybe_written");
    const int nothing = int(Changed::nothing);
    QTest::newRow("flow error") << "找不到模組：請確認電源與接線。\n1. 檢查 COM 埠" << nothing
                                << "找不到模組：請確認電源與接線。\n1. 檢查 COM 埠" << false;
    QTest::newRow("abort") << "" << nothing << "已中斷" << false;
    // The conflict wording makes no conflict: only the failure's kind does.
    QTest::newRow("conflict wording in a failure") << "⚠ 這台已經寫成「X」了" << nothing << "⚠ 這台已經寫成「X」了"
                                                   << false;
    QTest::newRow("read-back failed after the write")
        << "寫入後讀回的參數不完整（缺：發送頻率），無法確認是否寫入成功。" << int(Changed::params)
        << "寫入後讀回的參數不完整（缺：發送頻率），無法確認是否寫入成功。" + MAYBE << true;
    QTest::newRow("abort after the write") << "" << int(Changed::params) << "已中斷。" + MAYBE << true;
    QTest::newRow("refused after the new password") << "模組不接受這組設定。" << int(Changed::password)
                                                    << "模組不接受這組設定。" + PASSWORD_MAYBE << true;
}

void TstScenarioWrites::failure_keeps_count_and_shows_message()
{
    QFETCH(QString, text);
    QFETCH(int, changed);
    QFETCH(QString, message);
    QFETCH(bool, maybe_written);

    fake.hold = true;
    PageP2MP page(&fake);
    for (int i = 0; i < 2; ++i) {
        press(page, "S");
        finish_ok(fake);
    }
    press(page, "S");
    if (text.isEmpty())
        fake.fail_pending(FlowAborted(Changed(changed)));
    else
        fake.fail_pending(FlowError(text, Changed(changed)));

    // A failure after the module took the write is not known to have failed.
    NodeRow *row = row_of(page, "S");
    const NodeState state = maybe_written ? NodeState::unsure : NodeState::fail;
    QCOMPARE(row->state(), state);
    QCOMPARE(row->count(), 2);
    QCOMPARE(status_label(row)->text(), maybe_written ? QStringLiteral("⚠ 未確認") : QStringLiteral("❌ 失敗"));
    QCOMPARE(status_label(row)->styleSheet(), maybe_written ? QStringLiteral("color:#b06000;font-weight:bold;")
                                                   : QStringLiteral("color:#c01818;font-weight:bold;"));
    QCOMPARE(page.banner->text(), (maybe_written ? "⚠ 寫入結果未確認：" : "❌ 寫入失敗：") + message);
    QCOMPARE(page.banner->styleSheet(),
             maybe_written ? QStringLiteral("color:#b06000;") : QStringLiteral("color:#c01818;"));
    QCOMPARE(page.topo->states().at("S"), state);
    QCOMPARE(page.topo->counts().at("S"), 2);
    QVERIFY(!page.question().key());
}

// Master and three receivers on four simulated modules, then a receiver that cannot be reached.
void TstScenarioWrites::receivers_count_every_write()
{
    sim::SimModule master, r1, r2, r3;
    sim::SimPorts sims({{"SIM1", &master}, {"SIM2", &r1}, {"SIM3", &r2}, {"SIM4", &r3}}, *clock);
    fake.reach(sims.access());
    PageP2MP page(&fake);
    const Plan plan = plan_p2mp(1, 1, QStringLiteral("std"));

    press(page, "M");
    QCOMPARE(page.banner->text(), "✅ 「主機（發送台）」設定完成！" + NEXT_HINT);
    for (const char *port : {"SIM2", "SIM3", "SIM4"}) {
        fake.port = QString::fromLatin1(port);
        press(page, "S");
        QCOMPARE(page.banner->text(), "✅ 「接收台」設定完成！" + RECEIVER_HINT);
    }
    for (sim::SimModule *m : {&r1, &r2, &r3}) {
        QCOMPARE(m->params().tfrq, std::optional<int>(923));
        QCOMPARE(m->params().rfrq, std::optional<int>(920));
    }
    NodeRow *row = row_of(page, "S");
    QCOMPARE(row->count(), 3);
    check_done_text(row, 3);
    QCOMPARE(page.topo->counts().at("S"), 3);
    QCOMPARE(status_text(page.topo->states().at("S"), "S", page.topo->counts().at("S")), QStringLiteral("✔ 已寫 3 台"));

    fake.port = QStringLiteral("SIM9"); // no module there
    press(page, "S");
    QCOMPARE(status_label(row)->text(), QStringLiteral("❌ 失敗"));
    QCOMPARE(row->count(), 3);
    QVERIFY(page.banner->text().startsWith(QStringLiteral("❌ 寫入失敗：")));
    QVERIFY(page.banner->text().size() > QStringLiteral("❌ 寫入失敗：").size());

    // The failed receiver still counts as written: the master's next write asks for receivers.
    fake.port = QStringLiteral("SIM1");
    press(page, "M");
    QCOMPARE(page.banner->text(), "✅ 「主機（發送台）」設定完成！" + RECEIVER_HINT);
}

// A module written as B refuses to become A until A is pressed again; once it is A, B's row is
// no longer done and the banner asks for another B.
void TstScenarioWrites::role_conflict_asks_first()
{
    sim::SimModule mod;
    sim::SimPorts sims({{"SIM1", &mod}}, *clock);
    fake.reach(sims.access());
    PageP2P page(&fake);

    press(page, "B");
    NodeRow *row_b = row_of(page, "B");
    check_done_text(row_b, 1);

    press(page, "A");
    NodeRow *row = row_of(page, "A");
    QCOMPARE(page.banner->text(), conflict_banner("B 台", B_NOTE));
    QCOMPARE(page.banner->styleSheet(), QStringLiteral("color:#b06000;"));
    QCOMPARE(row->state(), NodeState::idle);
    QCOMPARE(status_label(row)->text(), QStringLiteral("尚未寫入"));
    QCOMPARE(page.topo->states().at("A"), NodeState::idle);
    QCOMPARE(mod.params().tfrq, std::optional<int>(923)); // untouched
    QCOMPARE(page.question().key(), std::optional<QString>("A"));
    QVERIFY(!fake.calls.last().force);
    check_done_text(row_b, 1);

    press(page, "A");
    QVERIFY(fake.calls.last().force);
    QVERIFY(!page.question().key());
    QCOMPARE(page.banner->text(), "✅ 「A 台」設定完成！" + replaced_note("B 台") + NEXT_HINT);
    QCOMPARE(mod.params().tfrq, std::optional<int>(920));
    QCOMPARE(mod.params().rfrq, std::optional<int>(923));
    check_done_text(row, 1);
    QCOMPARE(row_b->state(), NodeState::idle);
    QCOMPARE(row_b->count(), 0);
    QCOMPARE(status_label(row_b)->text(), QStringLiteral("尚未寫入"));
    QCOMPARE(page.topo->states().at("B"), NodeState::idle);
}

// A done module, then by mistake the next module pressed as the same role: the question leaves
// the done row as it was, and writing the next module as its own role completes the group.
void TstScenarioWrites::conflict_keeps_a_done_row()
{
    const Plan plan = plan_p2p(1, 1, QStringLiteral("std"));
    sim::SimModule first;
    sim::SimModule second(plan[1].params);
    sim::SimPorts sims({{"SIM1", &first}, {"SIM2", &second}}, *clock);
    fake.reach(sims.access());
    PageP2P page(&fake);

    press(page, "A");
    NodeRow *row_a = row_of(page, "A");
    const QString done_text = status_label(row_a)->text();
    fake.port = QStringLiteral("SIM2");
    press(page, "A");
    QCOMPARE(page.banner->text(), conflict_banner("B 台", B_NOTE));
    QCOMPARE(row_a->state(), NodeState::ok);
    QCOMPARE(row_a->count(), 1);
    QCOMPARE(status_label(row_a)->text(), done_text);
    QCOMPARE(page.topo->states().at("A"), NodeState::ok);

    press(page, "B");
    QVERIFY(!fake.calls.last().force);
    QCOMPARE(page.banner->text(), "✅ 「B 台」設定完成！" + ALL_DONE_HINT);
    QCOMPARE(row_a->count(), 1);
    check_done_text(row_of(page, "B"), 1);
}

void TstScenarioWrites::conflict_restores_the_row_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("key");

    QTest::newRow("never written") << "p2p" << QStringList{} << "A";
    QTest::newRow("done") << "p2p" << QStringList{"B"} << "B";
    QTest::newRow("failed") << "relay" << QStringList{"R1", "R1!"} << "R1";
    QTest::newRow("unconfirmed") << "p2p" << QStringList{"A?"} << "A";
    QTest::newRow("receivers written twice") << "p2mp" << QStringList{"S", "S"} << "S";
    QTest::newRow("receiver already held") << "p2mp" << QStringList{"S", "S="} << "S";
    QTest::newRow("a second question") << "p2mp" << QStringList{"M", "M^"} << "M";
}

// A role conflict wrote nothing: the pressed row shows exactly what it showed before the press.
void TstScenarioWrites::conflict_restores_the_row()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, before);
    QFETCH(QString, key);

    auto page = held_page(kind);
    run_steps(*page, fake, before);
    NodeRow *row = row_of(*page, key);
    const NodeState state = row->state();
    const int count = row->count();
    const QString text = status_label(row)->text();
    const QString style = status_label(row)->styleSheet();

    run_steps(*page, fake, {key + "^"});
    QCOMPARE(row->state(), state);
    QCOMPARE(row->count(), count);
    QCOMPARE(status_label(row)->text(), text);
    QCOMPARE(status_label(row)->styleSheet(), style);
    QCOMPARE(page->topo->states().at(key), state);
    QCOMPARE(page->topo->counts().at(key), count);
    QCOMPARE(page->question().key(), std::optional<QString>(key));
}

void TstScenarioWrites::replaced_node_is_written_no_more_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("key");      // forced onto a module that held `replaced`
    QTest::addColumn<QString>("replaced"); // node key
    QTest::addColumn<int>("count");        // the replaced row's count afterwards
    QTest::addColumn<QString>("hint");

    QTest::newRow("one-to-one B") << "p2p" << QStringList{"A", "B"} << "A" << "B" << 0 << NEXT_HINT;
    QTest::newRow("one-to-one B, written twice") << "p2p" << QStringList{"B", "B", "A"} << "A" << "B" << 0
                                                  << NEXT_HINT;
    QTest::newRow("receivers: one of three") << "p2mp" << QStringList{"M", "S", "S", "S"} << "M" << "S" << 2
                                             << RECEIVER_HINT;
    QTest::newRow("receivers: the only one") << "p2mp" << QStringList{"M", "S"} << "M" << "S" << 0 << NEXT_HINT;
    QTest::newRow("receivers: none counted") << "p2mp" << QStringList{} << "M" << "S" << 0 << NEXT_HINT;
    QTest::newRow("receiver failed after one write") << "p2mp" << QStringList{"S", "S!"} << "M" << "S" << 0
                                                     << NEXT_HINT;
    QTest::newRow("relay end became the relay") << "relay" << QStringList{"A", "R1", "B"} << "R1" << "A" << 0
                                                << NEXT_HINT;
}

// A forced write took another node's role away from the module: that node's row is no longer
// done (a receiver row counts one module less) and the banner asks for it.
void TstScenarioWrites::replaced_node_is_written_no_more()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, before);
    QFETCH(QString, key);
    QFETCH(QString, replaced);
    QFETCH(int, count);
    QFETCH(QString, hint);

    auto page = held_page(kind);
    run_steps(*page, fake, before);
    press(*page, key);
    FlowResult r;
    r.verified = true;
    r.replaced = name_of(*page, replaced);
    finish_ok(fake, r);

    NodeRow *row = row_of(*page, replaced);
    QCOMPARE(row->count(), count);
    if (count == 0) {
        QCOMPARE(row->state(), NodeState::idle);
        QCOMPARE(status_label(row)->text(), QStringLiteral("尚未寫入"));
    } else {
        check_done_text(row, count);
    }
    QCOMPARE(page->topo->states().at(replaced), row->state());
    QCOMPARE(page->topo->counts().at(replaced), count);
    check_done_text(row_of(*page, key), 1);
    QCOMPARE(page->banner->text(),
             "✅ 「" + name_of(*page, key) + "」設定完成！" + replaced_note(name_of(*page, replaced)) + hint);
}

void TstScenarioWrites::forced_write_failure_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("key");      // forced onto a module that held `replaced`, and failed
    QTest::addColumn<QString>("replaced"); // node key
    QTest::addColumn<int>("changed");      // Changed the failure carries
    QTest::addColumn<int>("state");        // NodeState of the replaced row afterwards
    QTest::addColumn<int>("count");        // its count afterwards

    const int nothing = int(Changed::nothing), params = int(Changed::params);
    const int ok = int(NodeState::ok), unsure = int(NodeState::unsure);
    QTest::newRow("one-to-one, may hold the new role") << "p2p" << QStringList{"B"} << "A" << "B" << params << unsure
                                                       << 1;
    QTest::newRow("one-to-one, nothing written") << "p2p" << QStringList{"B"} << "A" << "B" << nothing << ok << 1;
    QTest::newRow("one-to-one, new password only")
        << "p2p" << QStringList{"B"} << "A" << "B" << int(Changed::password) << unsure << 1;
    QTest::newRow("receivers, may hold the new role") << "p2mp" << QStringList{"S", "S"} << "M" << "S" << params
                                                      << ok << 1;
    QTest::newRow("receivers, nothing written") << "p2mp" << QStringList{"S", "S"} << "M" << "S" << nothing << ok
                                                << 2;
}

// A forced write that failed: the row of the role the module held is no longer shown as done
// once the module may hold the new role; when nothing changed it stays as it was.
void TstScenarioWrites::forced_write_failure()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, before);
    QFETCH(QString, key);
    QFETCH(QString, replaced);
    QFETCH(int, changed);
    QFETCH(int, state);
    QFETCH(int, count);

    auto page = held_page(kind);
    run_steps(*page, fake, before);
    press(*page, key);
    fake.fail_pending(FlowError(QStringLiteral("寫入後重新連線失敗。"), Changed(changed), name_of(*page, replaced)));

    NodeRow *row = row_of(*page, replaced);
    QCOMPARE(int(row->state()), state);
    QCOMPARE(row->count(), count);
    QCOMPARE(page->topo->states().at(replaced), row->state());
    if (state == int(NodeState::unsure))
        QCOMPARE(status_label(row)->text(), QStringLiteral("⚠ 未確認"));
}

void TstScenarioWrites::receiver_already_held_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("note");

    QTest::newRow("written, then the same module again") << QStringList{"S", "S="} << 1 << true;
    QTest::newRow("three times the same module") << QStringList{"S", "S=", "S="} << 1 << true;
    QTest::newRow("a held module, nothing counted yet") << QStringList{"S="} << 1 << false;
    QTest::newRow("a new module after a held one") << QStringList{"S", "S=", "S"} << 2 << false;
    QTest::newRow("held after a failure") << QStringList{"S", "S!", "S="} << 1 << true;
}

// A module that already was a receiver is not counted twice, and the row says why.
void TstScenarioWrites::receiver_already_held()
{
    QFETCH(QStringList, steps);
    QFETCH(int, count);
    QFETCH(bool, note);

    auto page = held_page(QStringLiteral("p2mp"));
    run_steps(*page, fake, steps);
    NodeRow *row = row_of(*page, "S");
    QCOMPARE(row->state(), NodeState::ok);
    QCOMPARE(row->count(), count);
    QCOMPARE(page->topo->counts().at("S"), count);
    static const QRegularExpression held(
        QStringLiteral("^✅ 共寫入 (\\d+) 台（這台算過了）$"));
    if (note) {
        const auto m = held.match(status_label(row)->text());
        QVERIFY2(m.hasMatch(), qPrintable(status_label(row)->text()));
        QCOMPARE(m.captured(1).toInt(), count);
    } else {
        check_done_text(row, count);
    }
}

// End to end: the same receiver module written twice counts once.
void TstScenarioWrites::same_receiver_twice_counts_once()
{
    sim::SimModule master, receiver;
    sim::SimPorts sims({{"SIM1", &master}, {"SIM2", &receiver}}, *clock);
    fake.reach(sims.access());
    PageP2MP page(&fake);

    press(page, "M");
    fake.port = QStringLiteral("SIM2");
    press(page, "S");
    press(page, "S");
    NodeRow *row = row_of(page, "S");
    QCOMPARE(row->count(), 1);
    QVERIFY2(status_label(row)->text().endsWith(QStringLiteral("（這台算過了）")), qPrintable(status_label(row)->text()));
    QCOMPARE(page.banner->text(), "✅ 「接收台」設定完成！" + RECEIVER_HINT);
}

void TstScenarioWrites::armed_force_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("conflicting");
    QTest::addColumn<QString>("between"); // what happens after the question: "", "press:K", "option:NAME", "noport"
    QTest::addColumn<QString>("next");    // the row pressed next
    QTest::addColumn<bool>("force");

    QTest::newRow("same row again") << "p2p" << "A" << "" << "A" << true;
    QTest::newRow("other row first passes no force") << "p2p" << "A" << "" << "B" << false;
    QTest::newRow("other row disarms the flag") << "p2p" << "A" << "press:B" << "A" << false;
    QTest::newRow("press without a port leaves it armed") << "p2p" << "A" << "noport" << "A" << true;
    QTest::newRow("channel change disarms") << "p2p" << "B" << "option:channel" << "B" << false;
    QTest::newRow("code change disarms") << "p2mp" << "S" << "option:code" << "S" << false;
    QTest::newRow("distance change disarms") << "p2mp" << "M" << "option:distance" << "M" << false;
    QTest::newRow("encryption change disarms") << "relay" << "R1" << "option:encryption" << "R1" << false;
    QTest::newRow("relay count change disarms") << "relay" << "B" << "option:two relays" << "B" << false;
    QTest::newRow("relay: same row again") << "relay" << "R1" << "" << "R1" << true;
    // The question was about the module on that port, a moment ago.
    QTest::newRow("another port disarms") << "p2p" << "A" << "port:SIM2" << "A" << false;
    QTest::newRow("a late press disarms") << "p2mp" << "M" << "late" << "M" << false;
}

// The one-shot force: set by a role conflict, used or lost by the next press, lost on any change.
void TstScenarioWrites::armed_force()
{
    QFETCH(QString, kind);
    QFETCH(QString, conflicting);
    QFETCH(QString, between);
    QFETCH(QString, next);

    auto page = held_page(kind);
    press(*page, conflicting);
    fake.fail_pending(conflict("X"));
    QCOMPARE(page->question().key(), std::optional<QString>(conflicting));

    if (between.startsWith(QLatin1String("press:"))) {
        press(*page, between.mid(6));
        QVERIFY(!fake.calls.last().force);
        finish_ok(fake);
    } else if (between.startsWith(QLatin1String("option:"))) {
        change_option(*page, between.mid(7));
    } else if (between == QLatin1String("noport")) {
        fake.port.clear();
        const int calls = fake.calls.size();
        press(*page, next);
        QCOMPARE(fake.calls.size(), calls);
        fake.port = QStringLiteral("SIM1");
    } else if (between.startsWith(QLatin1String("port:"))) {
        fake.port = between.mid(5);
    } else if (between == QLatin1String("late")) {
        page->question().set_hold_ms(20);
        QTest::qWait(60);
    }

    press(*page, next);
    QTEST(fake.calls.last().force, "force");
    // A forced press names the module it was confirmed for; the flow writes only that one.
    QCOMPARE(fake.calls.last().warned, fake.calls.last().force ? std::optional<ModuleParams>(DEFAULTS()) : std::nullopt);
    QVERIFY(!page->question().key());

    // Whatever it was, the flag is spent: the press after that never forces.
    finish_ok(fake);
    press(*page, next);
    QVERIFY(!fake.calls.last().force);
}

void TstScenarioWrites::option_change_resets_everything_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("option");

    for (const char *o : {"channel", "code", "distance", "encryption"}) {
        QTest::addRow("one-to-one, %s", o) << "p2p" << QString::fromLatin1(o);
        QTest::addRow("one-to-many, %s", o) << "p2mp" << QString::fromLatin1(o);
    }
    QTest::newRow("relay, two relays") << "relay" << "two relays";
    QTest::newRow("relay, code") << "relay" << "code";
}

// After writes, a failure and an armed question, any option change sends every row back to the
// start, counts included, and says so in orange.
void TstScenarioWrites::option_change_resets_everything()
{
    QFETCH(QString, kind);
    QFETCH(QString, option);

    auto page = held_page(kind);
    const QStringList keys = row_keys(*page);
    for (const QString &k : keys) {
        press(*page, k);
        finish_ok(fake);
        press(*page, k);
        finish_ok(fake);
    }
    press(*page, keys.last());
    fake.fail_pending(FlowError(QStringLiteral("沒有回應")));
    press(*page, keys.first());
    fake.fail_pending(conflict("X"));
    QVERIFY(page->question().key());

    change_option(*page, option);

    QCOMPARE(page->banner->text(), CHANGED);
    QCOMPARE(page->banner->styleSheet(), QStringLiteral("color:#b06000;"));
    QVERIFY(!page->question().key());
    QVERIFY(!row_keys(*page).isEmpty());
    for (const auto &[key, row] : *page->rows) {
        QCOMPARE(row->state(), NodeState::idle);
        QCOMPARE(row->count(), 0);
        QCOMPARE(status_label(row)->text(), QStringLiteral("尚未寫入"));
        QCOMPARE(page->topo->states().at(key), NodeState::idle);
        QCOMPARE(page->topo->counts().at(key), 0);
    }
    // The diagram shows the plan of the new options.
    QCOMPARE(page->topo->nodes().front().params, page->current_plan().front().params);
    QCOMPARE(page->topo->nodes().size(), page->current_plan().size());
}

void TstScenarioWrites::option_change_warns_only_after_a_write_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("steps"); // as run_steps takes them
    QTest::addColumn<bool>("warned");
    QTest::newRow("nothing pressed") << "p2p" << "" << false;
    QTest::newRow("a question only") << "p2p" << "A^" << false;
    QTest::newRow("a failure before anything was sent") << "p2mp" << "M!" << false;
    QTest::newRow("a module written") << "p2p" << "A" << true;
    QTest::newRow("a receiver written, then a question") << "p2mp" << "S M^" << true;
    QTest::newRow("a write that may have happened") << "relay" << "R1?" << true;
}

// "設定有變動" says that modules written with the old options need writing again: only when
// some module was written (or may have been).
void TstScenarioWrites::option_change_warns_only_after_a_write()
{
    QFETCH(QString, kind);
    QFETCH(QString, steps);
    QFETCH(bool, warned);
    auto page = held_page(kind);
    run_steps(*page, fake, steps.split(QLatin1Char(' '), Qt::SkipEmptyParts));

    change_option(*page, QStringLiteral("code"));

    QCOMPARE(page->banner->text(), warned ? CHANGED : QStringLiteral("選好設定後，接上第一台模組開始寫入。"));
    QCOMPARE(page->banner->styleSheet(), warned ? QStringLiteral("color:#b06000;") : QStringLiteral("color:#555;"));
    QVERIFY(!page->question().key());
}

void TstScenarioWrites::question_holds_for_its_port_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<bool>("force");    // the next press of the asking row confirms
    QTest::addColumn<QString>("banner"); // right after the event; empty: unchanged
    QTest::newRow("another port") << "port SIM2" << false
                                  << "已換到 SIM2：剛才問的是 SIM1 上的那一台，不算數了。按「寫入這台」會先讀這一台再寫。";
    QTest::newRow("no port any more") << "port " << false
                                      << "已換到 （沒有選 COM 埠）：剛才問的是 SIM1 上的那一台，不算數了。按「寫入這台」會先讀這一台再寫。";
    QTest::newRow("the same port") << "port SIM1" << true << "";
    QTest::newRow("the answer's write fails") << "fail" << false << "";
    QTest::newRow("the answer's write succeeds") << "succeed" << false << "";
}

// A question asked about the module on one port: switching ports drops it, also when the
// installer comes back to that port (the next press reads the module in front of it afresh); on
// the same port it stands until it is answered.
void TstScenarioWrites::question_holds_for_its_port()
{
    QFETCH(QString, event);
    QFETCH(bool, force);
    QFETCH(QString, banner);
    auto page = held_page(QStringLiteral("p2mp"));
    run_steps(*page, fake, {"S", "M^"});
    const QString question = page->banner->text();
    QVERIFY(page->question().key());

    if (event.startsWith(QStringLiteral("port "))) {
        fake.port = event.mid(5);
        page->port_changed(fake.port);
        QCOMPARE(page->banner->text(), banner.isEmpty() ? question : banner);
        QCOMPARE(page->banner->styleSheet(), banner.isEmpty() ? QStringLiteral("color:#b06000;") : QStringLiteral("color:#555;"));
        // Back to the port asked about: the module there may have been swapped meanwhile.
        fake.port = QStringLiteral("SIM1");
        page->port_changed(fake.port);
    } else {
        press(*page, "M");
        QVERIFY(fake.calls.last().force);
        if (event == QLatin1String("fail"))
            fake.fail_pending(FlowError(QStringLiteral("沒有回應")));
        else
            finish_ok(fake);
    }

    press(*page, "M");
    QCOMPARE(fake.calls.last().force, force);
}

void TstScenarioWrites::no_port_changes_nothing()
{
    fake.hold = true;
    PageP2MP page(&fake);
    press(page, "S");
    finish_ok(fake);
    press(page, "M");
    fake.fail_pending(conflict("接收台"));
    const QString row_text = status_label(row_of(page, "S"))->text();

    fake.port.clear();
    press(page, "S");
    press(page, "M");
    QCOMPARE(fake.calls.size(), 2);
    QCOMPARE(fake.no_port_refusals, 2);
    QCOMPARE(page.banner->text(),
             QStringLiteral("❌ 沒找到 COM 埠：請把 USB 轉 RS-485／RS-232 線接上電腦，接上後 2～3 秒會自動出現在上方清單，再按一次即可。"));
    QCOMPARE(status_label(row_of(page, "S"))->text(), row_text);
    QCOMPARE(row_of(page, "S")->count(), 1);
    QCOMPARE(row_of(page, "M")->state(), NodeState::idle);
    QCOMPARE(page.topo->states().at("S"), NodeState::ok);
    QCOMPARE(page.question().key(), std::optional<QString>("M"));
}

void TstScenarioWrites::write_arguments_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("code");   // set after construction, just before the press
    QTest::addColumn<bool>("two_relays");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("params");  // "tfrq/rfrq addr ntid rely"
    QTest::addColumn<QStringList>("others"); // "name tfrq/rfrq addr ntid rely", plan order

    QTest::newRow("one-to-one A, code 12") << "p2p" << 12 << false << "A" << "920/923 000c 0c 0"
                                           << QStringList{"B 台 923/920 000c 0c 0"};
    QTest::newRow("one-to-one B, code 80") << "p2p" << 80 << false << "B" << "923/920 0050 50 0"
                                           << QStringList{"A 台 920/923 0050 50 0"};
    QTest::newRow("one-to-many receiver") << "p2mp" << 3 << false << "S" << "923/920 0003 03 0"
                                          << QStringList{"主機（發送台） 920/923 0003 03 0"};
    QTest::newRow("relay middle, one relay") << "relay" << 2 << false << "R1" << "923/920 5455 00 1"
                                             << QStringList{"A 台（甲地） 920/923 0002 54 0", "B 台（乙地） 920/923 0002 55 0"};
    QTest::newRow("relay far end, two relays") << "relay" << 1 << true << "B" << "923/920 0001 53 0"
                                               << QStringList{"A 台（甲地） 920/923 0001 51 0", "中繼台 1 923/920 5152 00 1",
                                                              "中繼台 2 920/923 5253 00 1"};
}

// A write takes the plan of the options at the moment of the press.
void TstScenarioWrites::write_arguments()
{
    QFETCH(QString, kind);
    QFETCH(int, code);
    QFETCH(bool, two_relays);
    QFETCH(QString, key);

    auto page = held_page(kind);
    if (two_relays)
        change_option(*page, QStringLiteral("two relays"));
    code_input(page)->setValue(code);
    press(*page, key);

    auto brief = [](const ModuleParams &p) {
        return QStringLiteral("%1/%2 %3 %4 %5")
            .arg(p.tfrq.value_or(-1))
            .arg(p.rfrq.value_or(-1))
            .arg(p.addr.value_or("?"), p.ntid.value_or("?"))
            .arg(p.rely.value_or(-1));
    };
    const FlowArgs &args = fake.calls.last();
    QVERIFY(args.params);
    QTEST(brief(*args.params), "params");
    QStringList others;
    for (const auto &[name, p] : args.others)
        others << name + QLatin1Char(' ') + brief(p);
    QTEST(others, "others");
    QVERIFY(!args.force);
    QVERIFY(args.keep_serial);
    QVERIFY(!args.password);
    QCOMPARE(args.params->missing(), QStringList());
}

void TstScenarioWrites::password_only_with_encryption_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("encrypt");
    QTest::addColumn<int>("code");

    QTest::newRow("one-to-one clear") << "p2p" << false << 1;
    QTest::newRow("one-to-one encrypted, code 7") << "p2p" << true << 7;
    QTest::newRow("one-to-many encrypted, code 80") << "p2mp" << true << 80;
    QTest::newRow("relay encrypted, code 58") << "relay" << true << 58;
    QTest::newRow("relay clear, code 30") << "relay" << false << 30;
}

// The group password travels only in the flow's arguments, for the code in the spin box at the
// press, and never reaches the page's texts.
void TstScenarioWrites::password_only_with_encryption()
{
    QFETCH(QString, kind);
    QFETCH(bool, encrypt);
    QFETCH(int, code);

    auto page = held_page(kind);
    encrypt_input(page)->setChecked(encrypt);
    code_input(page)->setValue(code);
    const QString key = row_keys(*page).last();
    press(*page, key);

    const FlowArgs args = fake.calls.last();
    QCOMPARE(args.params->uspw, std::optional<int>(encrypt ? 1 : 0));
    if (!encrypt) {
        QVERIFY(!args.password);
    } else {
        QCOMPARE(args.password, std::optional<QString>(pair_password(code)));
        QCOMPARE(args.password->size(), 8);
        for (int c = 0; c < detail_table(page)->rowCount(); ++c)
            QCOMPARE(detail_table(page)->item(c, 6)->text(), QStringLiteral("開"));
    }
    finish_ok(fake);

    const QString pw = pair_password(code);
    QStringList shown = {page->banner->text(), air_line(page)->text()};
    for (const auto &entry : *page->rows)
        shown << status_label(entry.second)->text();
    for (int r = 0; r < detail_table(page)->rowCount(); ++r)
        for (int c = 0; c < detail_table(page)->columnCount(); ++c)
            shown << detail_table(page)->item(r, c)->text();
    for (const QString &s : shown)
        QVERIFY2(!s.contains(pw), qPrintable(s));
}

// End to end with encryption: the module takes the group password; no progress line or banner
// shows it.
void TstScenarioWrites::encrypted_write_keeps_password_out_of_sight()
{
    sim::SimModule mod;
    sim::SimPorts sims({{"SIM1", &mod}}, *clock);
    fake.reach(sims.access());
    PageP2P page(&fake);
    encrypt_input(&page)->setChecked(true);
    code_input(&page)->setValue(9);

    press(page, "B");
    QCOMPARE(page.banner->text(), "✅ 「B 台」設定完成！" + NEXT_HINT);
    QCOMPARE(mod.params().uspw, std::optional<int>(1));
    QCOMPARE(mod.password(), pair_password(9));
    QVERIFY(!fake.progress.isEmpty());
    for (const QString &line : fake.progress + QStringList{page.banner->text()})
        QVERIFY2(!line.contains(pair_password(9)), qPrintable(line));
}

// The row whose write starts is scrolled into view, and stays in view when the area around the
// page shrinks while it runs (a banner under the page grew).
void TstScenarioWrites::written_row_stays_in_view()
{
    auto page = held_page(QStringLiteral("relay"));
    two_relays_input(page)->setChecked(true);
    QScrollArea area;
    area.setWidgetResizable(true);
    ScenarioPage *p = page.release();
    area.setWidget(p);
    area.resize(880, 420);
    area.show();
    QApplication::processEvents();

    auto in_view = [&area](QWidget *w) {
        const QRect r(w->mapTo(area.viewport(), QPoint(0, 0)), w->size());
        return area.viewport()->rect().contains(r);
    };
    NodeRow *last = row_of(*p, QStringLiteral("B"));
    QVERIFY(!in_view(last));
    write_button(last)->click();
    QApplication::processEvents();
    QVERIFY(in_view(last));

    area.resize(880, 300);
    QApplication::processEvents();
    QVERIFY(in_view(last));
    fake.complete();
}

QTEST_MAIN(TstScenarioWrites)
#include "tst_scenario_writes.moc"

