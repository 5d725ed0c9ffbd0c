// A press that the window refuses (a flow still runs, continuous writing runs on several adapters,
// the window is closing) changes nothing a page shows: no row, diagram or banner says it writes,
// no question waiting for a second press is spent, no continuous run counts as running (which
// would ask for an abort when the page is left), and the window's log says why. Every press of
// every page, for every reason; each page has done something before, so that "nothing changed"
// has something to keep.

#include "box_answerer.h"
#include "clock.h"
#include "fake_services.h"
#include "lanes_box.h"
#include "page_baud.h"
#include "page_check.h"
#include "page_id.h"
#include "page_look.h"
#include "scenario_fixture.h"
#include "sim_module.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QtTest>
#include <memory>

using namespace tavimor;
using namespace tavimor::testing;

Q_DECLARE_METATYPE(tavimor::FlowRefusal)

namespace {

const QString SIM1 = QStringLiteral("SIM1");

std::unique_ptr<WizardPage> make_any_page(const QString &kind, FakeServices *fake)
{
    if (kind == QLatin1String("id"))
        return std::make_unique<PageID>(fake);
    if (kind == QLatin1String("baud"))
        return std::make_unique<PageBaud>(fake);
    if (kind == QLatin1String("check"))
        return std::make_unique<PageCheck>(fake);
    return make_page(kind, fake);
}

} // namespace

class TestRefusedPresses : public QObject {
    Q_OBJECT

    VirtualClock m_clock;
    std::unique_ptr<sim::SimModule> m_module;
    std::unique_ptr<sim::SimPorts> m_sims;

    // What a press needs in place before it is made (a ticked box, a filled field): part of
    // what the page shows before.
    static void arrange(WizardPage &page, const QString &press)
    {
        auto *scenario = qobject_cast<ScenarioPage *>(&page);
        if (press == QLatin1String("series S")) {
            series_box(row_of(*scenario, QStringLiteral("S")))->setChecked(true);
        } else if (press == QLatin1String("lanes")) {
            auto *p2mp = qobject_cast<PageP2MP *>(&page);
            p2mp->lanes_box->refresh_ports();
            p2mp->lanes_box->port_box(SIM1)->setChecked(true);
        } else if (press == QLatin1String("adv")) {
            auto *id = qobject_cast<PageID *>(&page);
            id->box_adv->setChecked(true);
            id->ed_addr->setText(QStringLiteral("0102"));
        }
    }

    static void make(WizardPage &page, const QString &press)
    {
        if (press.startsWith(QLatin1String("row "))) {
            press_row(page, press.mid(4));
        } else if (press == QLatin1String("series S")) {
            press_row(page, QStringLiteral("S"));
        } else if (press == QLatin1String("lanes")) {
            qobject_cast<PageP2MP *>(&page)->lanes_box->start_button()->click();
        } else if (auto *id = qobject_cast<PageID *>(&page)) {
            (press == QLatin1String("read") ? id->btn_read : press == QLatin1String("pair") ? id->btn_pair : id->btn_adv)
                ->click();
        } else if (auto *baud = qobject_cast<PageBaud *>(&page)) {
            (press == QLatin1String("read") ? baud->btn_read : baud->btn_set)->click();
        } else if (auto *check = qobject_cast<PageCheck *>(&page)) {
            if (press == QLatin1String("read")) {
                check->btn_read->click();
            } else {
                BoxAnswerer yes(Answer::Yes);
                check->btn_factory->click();
                QVERIFY(yes.seen);
            }
        }
    }

    static void press_row(WizardPage &page, const QString &key)
    {
        NodeRow *row = row_of(*qobject_cast<ScenarioPage *>(&page), key);
        QVERIFY2(row, qPrintable(key));
        write_button(row)->click();
    }

private slots:
    void init()
    {
        m_module = std::make_unique<sim::SimModule>(DEFAULTS(), 9600);
        m_sims = std::make_unique<sim::SimPorts>(std::map<QString, sim::SimModule *>{{SIM1, m_module.get()}}, m_clock);
    }

    void cleanup()
    {
        m_sims.reset();
        m_module.reset();
    }

    void nothing_changes_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("prior"); // a press that went through before, or none
        QTest::addColumn<QString>("press");
        QTest::addColumn<FlowRefusal>("reason");
        struct Case {
            const char *kind, *prior, *press;
        };
        const Case cases[] = {
            {"p2p", "row A", "row A"},    {"p2p", "row A", "row B"},      {"p2mp", "row M", "row M"},
            {"p2mp", "row M", "row S"},   {"p2mp", "row M", "series S"},  {"relay", "row A", "row A"},
            {"relay", "row A", "row R1"}, {"relay", "row A", "row B"},    {"id", "read", "read"},
            {"id", "read", "pair"},       {"id", "read", "adv"},          {"baud", "read", "read"},
            {"baud", "read", "set"},      {"check", "read", "read"},      {"check", "read", "factory"},
        };
        const std::pair<const char *, FlowRefusal> reasons[] = {{"a flow runs", FlowRefusal::busy},
                                                                {"lanes run", FlowRefusal::lanes},
                                                                {"closing", FlowRefusal::closing}};
        for (const Case &c : cases)
            for (const auto &[why, reason] : reasons)
                QTest::addRow("%s %s, %s", c.kind, c.press, why) << c.kind << c.prior << c.press << reason;
        // The lanes box's own press: refused for a port that runs, too.
        for (const auto &[why, reason] : {std::pair{"a flow runs", FlowRefusal::busy},
                                          std::pair{"the port runs", FlowRefusal::port_taken},
                                          std::pair{"closing", FlowRefusal::closing}})
            QTest::addRow("p2mp lanes, %s", why) << "p2mp" << "row M" << "lanes" << reason;
    }

    void nothing_changes()
    {
        QFETCH(QString, kind);
        QFETCH(QString, prior);
        QFETCH(QString, press);
        QFETCH(FlowRefusal, reason);
        FakeServices fake;
        fake.reach(m_sims->access());
        fake.listed = {PortInfo{SIM1, {}, {}, {}, {}, {}, {}}};
        std::unique_ptr<WizardPage> page = make_any_page(kind, &fake);
        make(*page, prior);
        QCOMPARE(fake.calls.size(), 1);
        QVERIFY(fake.refusals == 0);
        arrange(*page, press);

        fake.refuse = reason;
        const QStringList before = page_look(*page);
        make(*page, press);

        QCOMPARE(page_look(*page), before);
        QCOMPARE(fake.calls.size(), 1);
        QCOMPARE(fake.refusals, 1);
        QCOMPARE(fake.logged.last(), QStringLiteral("warn ") + FakeServices::refusal_text(reason));
        if (auto *scenario = qobject_cast<ScenarioPage *>(page.get()))
            QVERIFY(!scenario->series().running());
    }

    // A question waits for the second press of its row: a refused press of that row leaves it
    // standing, and the next press that starts answers it.
    void a_refused_press_spends_no_question()
    {
        FakeServices fake;
        fake.hold = true;
        std::unique_ptr<ScenarioPage> page = make_page(QStringLiteral("p2p"), &fake);
        press(*page, QStringLiteral("B"));
        fake.fail_pending(FlowError::conflict(QStringLiteral("⚠ 這台已經寫成「① A 台」了——是不是忘了換接下一台？\n"
                                                             "若確定要把這一台改寫成別的角色，再按一次「寫入這台」。"),
                                              DEFAULTS()));
        QVERIFY(page->question().asked());
        const QStringList before = page_look(*page);

        fake.refuse = FlowRefusal::busy;
        press(*page, QStringLiteral("B"));
        QCOMPARE(page_look(*page), before);
        QVERIFY(page->question().asked());

        fake.refuse.reset();
        press(*page, QStringLiteral("B"));
        QCOMPARE(fake.calls.size(), 2);
        QVERIFY(fake.calls.last().force);
        QVERIFY(!page->question().asked());
    }
};

QTEST_MAIN(TestRefusedPresses)
#include "tst_refused_presses.moc"
