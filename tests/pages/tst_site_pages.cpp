// Site files in the window: the home page opens one (a bad one changes nothing and says why), a
// scenario page takes its group's options, shows the group code and the file, names the code in
// the records of its writes while its options are the file's, and saves its options as a site
// file that keeps what it did not write.

#include "page_home.h"
#include "scenario_parts.h"
#include "scenario_fixture.h"
#include "shown_text.h"
#include "site_bar.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QFile>
#include <QTemporaryDir>

using namespace tavimor;
using namespace tavimor::testing;

namespace {

// The window's side of opening a site file: what it was asked to open.
class SiteServices : public FakeServices {
public:
    QList<OpenedSite> opened;
    void open_site(const OpenedSite &site) override { opened << site; }
};

QString write_file(const QTemporaryDir &dir, const QString &name, const QByteArray &text)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        return {};
    return path;
}

QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

const QByteArray TWO_GROUPS = R"({
    "schema_version": 1,
    "name": "北區水廠",
    "office": {"by": "王"},
    "groups": [
        {"scenario": "p2mp", "label": "東側", "channel": 2, "code": 7, "distance": "far", "receivers": 10},
        {"scenario": "relay", "channel": 3, "code": 58, "distance": "xfar", "encrypt": true, "relays": 2}
    ]
})";

OpenedSite opened(const QByteArray &text, int group, const QString &path = QStringLiteral("/tmp/北區水廠.tavimor-site"))
{
    return OpenedSite{parse_site_file(text), path, group};
}

QString label_text(const QWidget &w, const char *name)
{
    const auto *l = w.findChild<QLabel *>(QString::fromLatin1(name));
    return l && l->isVisibleTo(&w) ? l->text() : QStringLiteral("(hidden)");
}

} // namespace

class TestSitePages : public QObject {
    Q_OBJECT
private slots:
    void home_opens_a_one_group_file();
    void home_lists_the_groups_of_a_larger_file();
    void bad_file_changes_nothing_data();
    void bad_file_changes_nothing();
    void page_takes_the_group_data();
    void page_takes_the_group();
    void same_options_keep_the_rows();
    void records_name_the_code_while_the_options_are_the_files();
    void saving_keeps_what_it_did_not_write();
    void saving_without_a_file_makes_one();
    void outside_text_shows_as_written_data();
    void outside_text_shows_as_written();
};

void TestSitePages::home_opens_a_one_group_file()
{
    QTemporaryDir dir;
    const QString path = write_file(
        dir, QStringLiteral("南港.tavimor-site"),
        R"({"schema_version":1,"name":"南港","note":"B 棟","groups":[{"scenario":"p2p","channel":1,"code":5,"distance":"std"}]})");
    SiteServices fake;
    PageHome home(&fake);
    QVERIFY(home.open_site_file(path));
    QCOMPARE(fake.opened.size(), 1);
    QCOMPARE(fake.opened[0].group, 0);
    QCOMPARE(fake.opened[0].path, path);
    QCOMPARE(fake.opened[0].file.name, QStringLiteral("南港"));
    QCOMPARE(label_text(home, "site_file"), QStringLiteral("案場檔：南港.tavimor-site（案場「南港」，1 組）　B 棟"));
    QVERIFY(home.findChildren<QPushButton *>(QStringLiteral("site_group")).isEmpty());
}

void TestSitePages::home_lists_the_groups_of_a_larger_file()
{
    QTemporaryDir dir;
    const QString path = write_file(dir, QStringLiteral("北區.tavimor-site"), TWO_GROUPS);
    SiteServices fake;
    PageHome home(&fake);
    QVERIFY(home.open_site_file(path));
    QVERIFY(fake.opened.isEmpty()); // the installer picks the group
    QCOMPARE(fake.logged, QStringList{"info 已開啟案場檔 北區.tavimor-site（案場「北區水廠」，2 組）：請在首頁選一組。"});
    const auto buttons = home.findChildren<QPushButton *>(QStringLiteral("site_group"));
    QCOMPARE(buttons.size(), 2);
    QCOMPARE(buttons[0]->text(), QStringLiteral("第 1 組　%1　一對多　頻道 2　配對碼 7　加強　不加密　接收台 10 台")
                                     .arg(group_code(group_options("p2mp", 2, 7, "far"))));
    QCOMPARE(buttons[1]->text(), QStringLiteral("第 2 組　%1　中繼延伸　頻道 3　配對碼 58　超遠　加密　2 台中繼")
                                     .arg(group_code(group_options("relay", 3, 58, "xfar", true, 2))));
    buttons[1]->click();
    QCOMPARE(fake.opened.size(), 1);
    QCOMPARE(fake.opened[0].group, 1);
}

void TestSitePages::bad_file_changes_nothing_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("not json") << QByteArray("name=北區") << "案場檔第 1 行第 1 字有誤：這裡不是合法的值（文字要加雙引號，最後一項後面不能有逗號）";
    QTest::newRow("bad channel")
        << QByteArray("{\"schema_version\":1,\"name\":\"x\",\"groups\":[\n{\"scenario\":\"p2p\",\"channel\":7,\"code\":5,\"distance\":\"std\"}]}")
        << "案場檔第 2 行，第 1 組的「channel」有誤：頻道需在 1~3";
    QTest::newRow("missing") << QByteArray() << "";
}

// A file that is not a good site file: no page is asked to change, and the home page says why,
// naming the file; the file opened before stays the one the window holds.
void TestSitePages::bad_file_changes_nothing()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    QTemporaryDir dir;
    SiteServices fake;
    PageHome home(&fake);
    QVERIFY(home.open_site_file(write_file(
        dir, QStringLiteral("好.tavimor-site"),
        R"({"schema_version":1,"name":"好","groups":[{"scenario":"p2p","channel":1,"code":5,"distance":"std"}]})")));
    const QString path = QTest::currentDataTag() == QByteArray("missing")
                             ? dir.filePath(QStringLiteral("壞.tavimor-site"))
                             : write_file(dir, QStringLiteral("壞.tavimor-site"), text);
    fake.logged.clear();
    QVERIFY(!home.open_site_file(path));
    QCOMPARE(fake.opened.size(), 1);
    const QString shown = label_text(home, "site_file");
    QVERIFY2(shown.startsWith(QStringLiteral("❌ 無法開啟「壞.tavimor-site」：") + message), qPrintable(shown));
    // The log's newest line tells it too: not still the file opened before.
    QCOMPARE(fake.logged, QStringList{QStringLiteral("err ") + shown});
}

void TestSitePages::page_takes_the_group_data()
{
    QTest::addColumn<int>("group");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("one-to-many") << 0 << QStringList{"M", "S"};
    QTest::newRow("relay chain of two") << 1 << QStringList{"A", "R1", "R2", "B"};
}

void TestSitePages::page_takes_the_group()
{
    QFETCH(int, group);
    QFETCH(QStringList, rows);
    SiteServices fake;
    const OpenedSite site = opened(TWO_GROUPS, group);
    const GroupOptions &o = site.file.groups[size_t(group)].options;
    auto page = make_page(o.scenario, &fake);
    page->site_opened(site);
    QCOMPARE(channel_input(page)->currentData().toInt(), o.channel);
    QCOMPARE(code_input(page)->value(), o.code);
    QCOMPARE(distance_input(page)->currentData().toString(), o.distance);
    QCOMPARE(encrypt_input(page)->isChecked(), o.encrypt);
    QCOMPARE(row_keys(*page), rows);
    QCOMPARE(page->site_bar->options(), o);
    const QString code = group_code(o);
    QCOMPARE(label_text(*page, "group_code"), QStringLiteral("組別碼 <b style='font-size:15px;color:#1457c8'>%1</b>").arg(code));
    QCOMPARE(label_text(*page, "site_name"), QStringLiteral("📄 北區水廠.tavimor-site 第 %1 組").arg(group + 1));
    QCOMPARE(page->banner->text(), QStringLiteral("已照案場檔「北區水廠.tavimor-site」設好第 %1 組（組別碼 %2）。接上第一台模組開始寫入。")
                                       .arg(group + 1)
                                       .arg(code));
    // The plan the page writes is the group's.
    const Plan plan = group_plan(o);
    QCOMPARE(page->current_plan().size(), plan.size());
    for (size_t i = 0; i < plan.size(); ++i)
        QCOMPARE(page->current_plan()[i].params, plan[i].params);
}

// Opening the file whose options the page already holds leaves the rows' counts as they are.
void TestSitePages::same_options_keep_the_rows()
{
    SiteServices fake;
    const OpenedSite site = opened(TWO_GROUPS, 0);
    auto page = make_page(QStringLiteral("p2mp"), &fake);
    page->site_opened(site);
    row_of(*page, QStringLiteral("S"))->set_state(NodeState::ok);
    row_of(*page, QStringLiteral("S"))->set_state(NodeState::ok);
    page->site_opened(site);
    QCOMPARE(row_of(*page, QStringLiteral("S"))->count(), 2);
    QVERIFY(page->banner->text().endsWith(QStringLiteral("選項本來就一樣，已寫的台數照舊。")));
}

void TestSitePages::records_name_the_code_while_the_options_are_the_files()
{
    SiteServices fake;
    fake.hold = true;
    auto page = make_page(QStringLiteral("p2mp"), &fake);
    // Before any file: the code is shown, but no record names one.
    QCOMPARE(label_text(*page, "group_code"), QStringLiteral("組別碼 <b style='font-size:15px;color:#1457c8'>%1</b>")
                                                  .arg(group_code(group_options("p2mp", 1, 1, "std"))));
    QCOMPARE(label_text(*page, "site_name"), QStringLiteral("(hidden)"));
    press(*page, QStringLiteral("M"));
    QCOMPARE(fake.calls.last().note->group_code, QString());
    fake.pending.reset();

    page->site_opened(opened(TWO_GROUPS, 0));
    press(*page, QStringLiteral("S"));
    QCOMPARE(fake.calls.last().note->group_code, group_code(group_options("p2mp", 2, 7, "far")));
    fake.pending.reset();

    // Another pairing code: no longer the file's group, and the page says so.
    change_option(*page, QStringLiteral("code"));
    QCOMPARE(label_text(*page, "site_name"), QStringLiteral("📄 北區水廠.tavimor-site（選項已改）"));
    QVERIFY(label_text(*page, "group_code").contains(group_code(group_options("p2mp", 2, 8, "far"))));
    press(*page, QStringLiteral("S"));
    QCOMPARE(fake.calls.last().note->group_code, QString());
    fake.pending.reset();
    // Back to the file's options: its group again.
    code_input(page)->setValue(7);
    press(*page, QStringLiteral("S"));
    QCOMPARE(fake.calls.last().note->group_code, group_code(group_options("p2mp", 2, 7, "far")));
    fake.pending.reset();
}

void TestSitePages::saving_keeps_what_it_did_not_write()
{
    QTemporaryDir dir;
    SiteServices fake;
    auto page = make_page(QStringLiteral("p2mp"), &fake);
    page->site_opened(opened(TWO_GROUPS, 0, write_file(dir, QStringLiteral("北區.tavimor-site"), TWO_GROUPS)));
    encrypt_input(page)->setChecked(true);
    const QString path = dir.filePath(QStringLiteral("北區 新.tavimor-site"));
    QVERIFY(page->site_bar->save_to(path));
    const QString saved = QString::fromUtf8(read_file(path));
    const SiteFile again = parse_site_file(saved.toUtf8());
    QCOMPARE(again.name, QStringLiteral("北區水廠"));
    QCOMPARE(again.groups.size(), size_t(2));
    QCOMPARE(again.groups[0].options, group_options("p2mp", 2, 7, "far", true));
    QCOMPARE(again.groups[0].receivers, std::optional<int>(10));
    QCOMPARE(again.groups[1].options, group_options("relay", 3, 58, "xfar", true, 2));
    QVERIFY2(saved.contains(QStringLiteral("\"office\": {\n        \"by\": \"王\"\n    }")), qPrintable(saved));
    QVERIFY(saved.contains(QStringLiteral("\"label\": \"東側\"")));
    QVERIFY(saved.contains(group_code(group_options("p2mp", 2, 7, "far", true))));
    QVERIFY(!saved.contains(pair_password(7)));
    QCOMPARE(label_text(*page, "site_name"), QStringLiteral("📄 北區 新.tavimor-site 第 1 組"));
    QVERIFY(page->banner->text().startsWith(QStringLiteral("✅ 已存成案場檔")));
    // Saved again unchanged: the same bytes.
    QVERIFY(page->site_bar->save_to(path));
    QCOMPARE(QString::fromUtf8(read_file(path)), saved);
}

void TestSitePages::saving_without_a_file_makes_one()
{
    QTemporaryDir dir;
    SiteServices fake;
    auto page = make_page(QStringLiteral("relay"), &fake);
    change_option(*page, QStringLiteral("two relays"));
    const QString path = dir.filePath(QStringLiteral("新案場.tavimor-site"));
    QVERIFY(page->site_bar->save_to(path, QStringLiteral("新案場")));
    const SiteFile file = parse_site_file(read_file(path));
    QCOMPARE(file.name, QStringLiteral("新案場"));
    QCOMPARE(file.groups.size(), size_t(1));
    QCOMPARE(file.groups[0].options, group_options("relay", 1, 1, "std", false, 2));
    // A folder that is not there: nothing written, and the banner says so.
    QVERIFY(!page->site_bar->save_to(dir.filePath(QStringLiteral("沒有/x.tavimor-site")), QStringLiteral("新案場")));
    QVERIFY2(page->banner->text().startsWith(QStringLiteral("❌ 無法儲存")), qPrintable(page->banner->text()));
    QCOMPARE(label_text(*page, "site_name"), QStringLiteral("📄 新案場.tavimor-site 第 1 組"));
}

// A site file travels between offices: its site name, note and file name are shown as written,
// never drawn as markup, on the home page, in the page's header with its tooltip and in the
// page's banner.
void TestSitePages::outside_text_shows_as_written_data()
{
    add_markup_rows("text");
}

void TestSitePages::outside_text_shows_as_written()
{
    QFETCH(QString, text);
    const QJsonObject group{{"scenario", "p2p"}, {"channel", 1}, {"code", 5}, {"distance", "std"}};
    const QJsonObject root{{"schema_version", 1}, {"name", text}, {"note", text}, {"groups", QJsonArray{group}}};
    const QString file_name = QStringLiteral("<b>工地.tavimor-site");
    QTemporaryDir dir;
    const QString path = write_file(dir, file_name, QJsonDocument(root).toJson());
    QVERIFY(!path.isEmpty());

    SiteServices fake;
    PageHome home(&fake);
    QVERIFY(home.open_site_file(path));
    QCOMPARE(shown_text(home.findChild<QLabel *>(QStringLiteral("site_file"))),
             QStringLiteral("案場檔：%1（案場「%2」，1 組）　%2").arg(file_name, text));

    QCOMPARE(fake.opened.size(), 1);
    auto page = make_page(QStringLiteral("p2p"), &fake);
    page->site_opened(fake.opened[0]);
    const QString code = group_code(group_options("p2p", 1, 5, "std"));
    QCOMPARE(shown_text(page->banner), QStringLiteral("已照案場檔「%1」設好第 1 組（組別碼 %2）。").arg(file_name, code)
                                           + QStringLiteral("接上第一台模組開始寫入。"));
    const auto *header = page->findChild<QLabel *>(QStringLiteral("site_name"));
    QCOMPARE(shown_text(header), QStringLiteral("📄 %1 第 1 組").arg(file_name));
    const QString tip = shown_tooltip(header->toolTip());
    QVERIFY2(tip.contains(QStringLiteral("案場「%1」").arg(text)), qPrintable(tip));
    QVERIFY2(tip.contains(file_name), qPrintable(tip));
}

QTEST_MAIN(TestSitePages)
#include "tst_site_pages.moc"
