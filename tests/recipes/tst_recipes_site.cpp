// Site files and group codes: what the office prepares once and every installer opens.

#include "channels.h"
#include "group_code.h"
#include "site_file.h"
#include "value_error.h"

#include <QtTest>
#include <set>

using namespace tavimor;

Q_DECLARE_METATYPE(tavimor::GroupOptions)

namespace {

// Every group the plans can make.
std::vector<GroupOptions> every_group()
{
    std::vector<GroupOptions> all;
    for (const char *scenario : {"p2p", "p2mp", "relay"}) {
        const bool relay = QLatin1String(scenario) == QLatin1String("relay");
        for (int relays = 1; relays <= (relay ? 2 : 1); ++relays)
            for (int ch = 1; ch <= 3; ++ch)
                for (int code = 1; code <= (relay ? 58 : 80); ++code)
                    for (const DistMode &m : DIST_MODES())
                        for (bool enc : {false, true}) {
                            GroupOptions o = group_options(QString::fromLatin1(scenario), ch, code, "std", enc, relays);
                            o.distance = m.key;
                            all.push_back(o);
                        }
    }
    return all;
}

QString message_of(const QByteArray &text)
{
    try {
        (void)parse_site_file(text);
    } catch (const ValueError &e) {
        return e.message();
    }
    return QStringLiteral("(accepted)");
}

} // namespace

class TestSite : public QObject {
    Q_OBJECT
private slots:
    void group_code_pinned_data();
    void group_code_pinned();
    void group_codes_apart();
    void group_code_ignores_relays_outside_chains();
    void round_trip_data();
    void round_trip();
    void saving_a_changed_group_keeps_the_rest();
    void hand_made_file_gets_its_code();
    void bad_files_data();
    void bad_files();
    void refuses_to_write_what_it_would_not_read();
    void damaged_files_are_refused_or_read_whole();
};

// Codes once given stay: modules in the field were written under them, and installers compare
// them by voice with the office's list.
void TestSite::group_code_pinned_data()
{
    QTest::addColumn<GroupOptions>("o");
    QTest::addColumn<QString>("code");
    QTest::newRow("p2p 1/1 std") << group_options("p2p", 1, 1, "std") << "52-FR";
    QTest::newRow("p2p 1/1 std enc") << group_options("p2p", 1, 1, "std", true) << "FH-T3";
    QTest::newRow("p2p 1/2 std") << group_options("p2p", 1, 2, "std") << "FH-42";
    QTest::newRow("p2p 1/5 std") << group_options("p2p", 1, 5, "std") << "R6-WM";
    QTest::newRow("p2p 3/80 xfar enc") << group_options("p2p", 3, 80, "xfar", true) << "63-6Y";
    QTest::newRow("p2mp 1/5 far") << group_options("p2mp", 1, 5, "far") << "23-83";
    QTest::newRow("p2mp 2/7 std") << group_options("p2mp", 2, 7, "std") << "TF-7K";
    QTest::newRow("relay 2/1 far two enc") << group_options("relay", 2, 1, "far", true, 2) << "F6-FF";
    QTest::newRow("relay 2/1 far one enc") << group_options("relay", 2, 1, "far", true, 1) << "88-T8";
    QTest::newRow("relay 3/58 xfar two") << group_options("relay", 3, 58, "xfar", false, 2) << "KW-9A";
}

void TestSite::group_code_pinned()
{
    QFETCH(GroupOptions, o);
    QFETCH(QString, code);
    QCOMPARE(group_code(o), code);
}

// Every group its own code, each well-formed, and no code one character away from another's:
// a misheard character never turns into another group.
void TestSite::group_codes_apart()
{
    const std::vector<GroupOptions> all = every_group();
    QCOMPARE(int(all.size()), 2 * 3 * 80 * 3 * 2 + 2 * 3 * 58 * 3 * 2);
    std::set<QString> codes;
    for (const GroupOptions &o : all) {
        const QString c = group_code(o);
        QVERIFY2(group_code_well_formed(c), qPrintable(c));
        for (QChar ch : c)
            QVERIFY2(!QStringLiteral("0O1IL").contains(ch), qPrintable(c));
        codes.insert(c);
    }
    QCOMPARE(codes.size(), all.size());
    const QString alphabet = QStringLiteral("23456789ACFHKMRTWXY");
    for (const QString &c : codes) {
        for (int pos : {0, 1, 3, 4}) {
            for (QChar other : alphabet) {
                if (other == c[pos])
                    continue;
                QString near = c;
                near[pos] = other;
                QVERIFY2(!codes.count(near), qPrintable(c + " " + near));
                QVERIFY2(!group_code_well_formed(near), qPrintable(near));
            }
        }
    }
    QVERIFY_THROWS_EXCEPTION(ValueError, (void)group_code(group_options("p2p", 4, 1, "std")));
    QVERIFY_THROWS_EXCEPTION(ValueError, (void)group_code(group_options("relay", 1, 59, "std")));
    QVERIFY_THROWS_EXCEPTION(ValueError, (void)group_code(group_options("star", 1, 1, "std")));
}

void TestSite::group_code_ignores_relays_outside_chains()
{
    QCOMPARE(group_code(group_options("p2mp", 1, 5, "far", false, 2)), group_code(group_options("p2mp", 1, 5, "far", false, 1)));
    QVERIFY(group_options("p2mp", 1, 5, "far", false, 2) == group_options("p2mp", 1, 5, "far", false, 1));
    QVERIFY(group_code(group_options("relay", 1, 5, "far", false, 2)) != group_code(group_options("relay", 1, 5, "far", false, 1)));
}

void TestSite::round_trip_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("one group") << QByteArray(R"({
    "schema_version": 1,
    "name": "北區水廠",
    "note": "二期電表，東側機房",
    "groups": [
        {
            "group_code": "@P2MP15FAR",
            "scenario": "p2mp",
            "channel": 1,
            "code": 5,
            "distance": "far",
            "encrypt": false,
            "receivers": 10
        }
    ]
}
)");
    // Keys in another order than this program would put them, keys it does not know at every
    // level (an object, an array, a number with a fraction), a note with a line break.
    QTest::newRow("unknown keys, other order") << QByteArray(R"({
    "name": "南港 \"A\" 區",
    "made_by": {
        "office": "台北",
        "tool": [
            1,
            2.5,
            null
        ]
    },
    "schema_version": 1,
    "groups": [
        {
            "scenario": "relay",
            "group_code": "@RELAY21FAR2E",
            "label": "河對岸",
            "channel": 2,
            "distance": "far",
            "code": 1,
            "relays": 2,
            "encrypt": true
        },
        {
            "group_code": "@P2P35STD",
            "scenario": "p2p",
            "channel": 3,
            "code": 5,
            "distance": "std",
            "encrypt": false,
            "poles": []
        }
    ],
    "note": "第一行\n第二行",
    "zz_last": {}
}
)");
}

void TestSite::round_trip()
{
    QFETCH(QByteArray, text);
    // The codes are written out here by their options, so the table reads as a file does.
    text.replace("@P2MP15FAR", group_code(group_options("p2mp", 1, 5, "far")).toLatin1());
    text.replace("@RELAY21FAR2E", group_code(group_options("relay", 2, 1, "far", true, 2)).toLatin1());
    text.replace("@P2P35STD", group_code(group_options("p2p", 3, 5, "std")).toLatin1());
    const SiteFile file = parse_site_file(text);
    QCOMPARE(site_file_bytes(file), text);
    // And once more from what was written.
    QCOMPARE(site_file_bytes(parse_site_file(site_file_bytes(file))), text);
}

void TestSite::saving_a_changed_group_keeps_the_rest()
{
    const QByteArray text = R"({
    "schema_version": 1,
    "name": "北區水廠",
    "custom": "keep me",
    "groups": [
        {
            "scenario": "p2mp",
            "label": "東側",
            "channel": 1,
            "code": 5,
            "distance": "far",
            "receivers": 10
        },
        {
            "scenario": "p2p",
            "channel": 2,
            "code": 9,
            "distance": "std"
        }
    ]
}
)";
    const SiteFile file = parse_site_file(text);
    QCOMPARE(int(file.groups.size()), 2);
    QCOMPARE(file.groups[0].receivers, std::optional<int>(10));
    QVERIFY(!file.groups[0].options.encrypt);

    // The first group becomes a relay chain: its receivers go, its label and place stay.
    const SiteFile changed = with_group(file, 0, group_options("relay", 1, 5, "far", false, 2));
    const SiteFile again = parse_site_file(site_file_bytes(changed));
    QCOMPARE(again.groups[0].options.scenario, QString("relay"));
    QCOMPARE(again.groups[0].options.relays, 2);
    QVERIFY(!again.groups[0].receivers);
    QCOMPARE(again.groups[1].options.code, 9);
    const QString out = QString::fromUtf8(site_file_bytes(changed));
    QVERIFY2(out.contains(QStringLiteral("\"custom\": \"keep me\"")), qPrintable(out));
    QVERIFY(out.indexOf(QStringLiteral("\"label\": \"東側\"")) > out.indexOf(QStringLiteral("\"scenario\": \"relay\"")));
    QVERIFY(out.indexOf(QStringLiteral("\"label\"")) < out.indexOf(QStringLiteral("\"channel\"")));
    QVERIFY(!out.contains(QStringLiteral("receivers")));
    QVERIFY(out.contains(group_code(group_options("relay", 1, 5, "far", false, 2))));
    QVERIFY(!out.contains(group_code(group_options("p2mp", 1, 5, "far"))));

    // An index past the end adds a group.
    QCOMPARE(int(with_group(file, 2, group_options("p2p", 1, 1, "std")).groups.size()), 3);
}

void TestSite::hand_made_file_gets_its_code()
{
    const SiteFile file = parse_site_file(
        R"({"schema_version":1,"name":"  工地 ","groups":[{"scenario":"p2p","channel":1,"code":5,"distance":"std"}]})");
    QCOMPARE(file.name, QString("工地"));
    const QByteArray out = site_file_bytes(file);
    QVERIFY(out.contains("\"group_code\": \"" + group_code(group_options("p2p", 1, 5, "std")).toLatin1() + "\""));
    QVERIFY(out.contains("\"encrypt\": false"));
    QCOMPARE(site_file_bytes(parse_site_file(out)), out);
    QVERIFY(site_file_compact(file).startsWith("{\"schema_version\":1,\"name\":\"工地\",\"groups\":[{"));
    QCOMPARE(site_group_line(file, 0),
             QStringLiteral("第 1 組　%1　一對一　頻道 1　配對碼 5　標準　不加密").arg(group_code(group_options("p2p", 1, 5, "std"))));
    // A byte-order mark in front, as some editors write one, is no fault.
    QCOMPARE(parse_site_file("\xEF\xBB\xBF" + out).name, QString("工地"));
}

void TestSite::bad_files_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");
    const QByteArray head = "{\n    \"schema_version\": 1,\n    \"name\": \"工地\",\n    \"groups\": [\n        {\n";
    const QByteArray tail = "\n        }\n    ]\n}\n";
    auto group = [&](const char *body) { return head + body + tail; };

    QTest::newRow("empty") << QByteArray("\n  \n") << "案場檔是空的";
    QTest::newRow("not json") << QByteArray("案場") << "案場檔第 1 行第 1 字有誤：這裡不是合法的值（文字要加雙引號，最後一項後面不能有逗號）";
    QTest::newRow("missing comma")
        << QByteArray("{\n    \"schema_version\": 1\n    \"name\": \"x\"\n}") << "案場檔第 3 行第 5 字有誤：少了逗號 , 或結尾的 }";
    QTest::newRow("trailing comma")
        << group("\"scenario\": \"p2p\",") << "案場檔第 7 行第 9 字有誤：這裡要的是 \"名稱\": 值（最後一項後面不能有逗號）";
    QTest::newRow("unclosed") << QByteArray("{\"schema_version\": 1,\n\"name\": \"x\"") << "案場檔第 2 行第 11 字有誤：檔案在這裡就結束了，後面少了結尾的 } 或 ]（檔案可能不完整）";
    QTest::newRow("array at top") << QByteArray("[1]") << "案場檔第 1 行有誤：最外層要是 { … }";
    QTest::newRow("key twice")
        << group("            \"scenario\": \"p2p\",\n            \"scenario\": \"p2mp\"")
        << "案場檔第 7 行有誤：「scenario」出現了兩次";
    QTest::newRow("no version") << QByteArray("{\"name\": \"x\", \"groups\": []}") << "案場檔少了「schema_version」";
    QTest::newRow("newer version")
        << QByteArray("{\n\"schema_version\": 2,\n\"name\": \"x\"}")
        << "案場檔第 2 行的「schema_version」有誤：這個案場檔是較新版本的 Tavimor 做的（第 2 版），請先更新 Tavimor 再開";
    QTest::newRow("version text")
        << QByteArray("{\"schema_version\": \"1\"}") << "案場檔第 1 行的「schema_version」有誤：需為整數";
    QTest::newRow("version fraction")
        << QByteArray("{\"schema_version\": 1.5}") << "案場檔第 1 行的「schema_version」有誤：需為整數";
    QTest::newRow("no name") << QByteArray("{\"schema_version\": 1}") << "案場檔少了「name」";
    QTest::newRow("blank name")
        << QByteArray("{\"schema_version\": 1,\n\"name\": \"  \"}") << "案場檔第 2 行的「name」有誤：案場名稱不可空白";
    QTest::newRow("no groups") << QByteArray("{\"schema_version\": 1, \"name\": \"x\"}") << "案場檔少了「groups」";
    QTest::newRow("empty groups")
        << QByteArray("{\"schema_version\": 1, \"name\": \"x\",\n\"groups\": []}") << "案場檔第 2 行的「groups」有誤：至少要有一組";
    QTest::newRow("group not object")
        << QByteArray("{\"schema_version\": 1, \"name\": \"x\", \"groups\": [\n5]}") << "案場檔第 2 行，第 1 組有誤：每一組要是 { … }";
    QTest::newRow("no scenario") << group("\"channel\": 1") << "案場檔第 5 行，第 1 組少了「scenario」";
    QTest::newRow("unknown scenario")
        << group("            \"scenario\": \"star\"")
        << "案場檔第 6 行，第 1 組的「scenario」有誤：未知情境：star（可用 p2p、p2mp、relay）";
    QTest::newRow("channel 4")
        << group("            \"scenario\": \"p2p\",\n            \"channel\": 4,\n            \"code\": 5")
        << "案場檔第 7 行，第 1 組的「channel」有誤：頻道需在 1~3";
    QTest::newRow("channel text")
        << group("            \"scenario\": \"p2p\",\n            \"channel\": \"1\"")
        << "案場檔第 7 行，第 1 組的「channel」有誤：需為整數";
    QTest::newRow("code 81")
        << group("            \"scenario\": \"p2mp\",\n            \"channel\": 1,\n            \"code\": 81")
        << "案場檔第 8 行，第 1 組的「code」有誤：配對碼需在 1~80";
    QTest::newRow("relay code 59")
        << group("            \"scenario\": \"relay\",\n            \"channel\": 1,\n            \"code\": 59")
        << "案場檔第 8 行，第 1 組的「code」有誤：中繼情境配對碼需在 1~58";
    QTest::newRow("distance")
        << group("\"scenario\": \"p2p\", \"channel\": 1, \"code\": 5,\n            \"distance\": \"Std\"")
        << "案場檔第 7 行，第 1 組的「distance」有誤：未知距離模式：Std";
    QTest::newRow("encrypt text")
        << group("\"scenario\": \"p2p\", \"channel\": 1, \"code\": 5, \"distance\": \"std\",\n            \"encrypt\": \"yes\"")
        << "案場檔第 7 行，第 1 組的「encrypt」有誤：需為 true 或 false";
    QTest::newRow("relays 3")
        << group("\"scenario\": \"relay\", \"channel\": 1, \"code\": 5, \"distance\": \"std\",\n            \"relays\": 3")
        << "案場檔第 7 行，第 1 組的「relays」有誤：中繼台數僅支援 1 或 2";
    QTest::newRow("relays on p2p")
        << group("\"scenario\": \"p2p\", \"channel\": 1, \"code\": 5, \"distance\": \"std\",\n            \"relays\": 1")
        << "案場檔第 7 行，第 1 組的「relays」有誤：只有中繼情境（relay）才有中繼台數";
    QTest::newRow("receivers on p2p")
        << group("\"scenario\": \"p2p\", \"channel\": 1, \"code\": 5, \"distance\": \"std\",\n            \"receivers\": 3")
        << "案場檔第 7 行，第 1 組的「receivers」有誤：只有一對多（p2mp）才有接收台數";
    QTest::newRow("receivers 0")
        << group("\"scenario\": \"p2mp\", \"channel\": 1, \"code\": 5, \"distance\": \"std\",\n            \"receivers\": 0")
        << "案場檔第 7 行，第 1 組的「receivers」有誤：接收台數需在 1~9999";
    QTest::newRow("code edited by hand")
        << group("\"scenario\": \"p2p\", \"channel\": 1, \"code\": 6, \"distance\": \"std\",\n            \"group_code\": \"@P2P15\"")
        << "案場檔第 7 行，第 1 組的「group_code」有誤：檔案寫的是「@P2P15」，這組的選項算出來是「@P2P16」：選項可能被改過。"
           "請確認選項無誤後刪掉 group_code 這一行，存檔時會重新算";
    QTest::newRow("second group")
        << QByteArray("{\"schema_version\": 1, \"name\": \"x\", \"groups\": [\n"
                      "{\"scenario\": \"p2p\", \"channel\": 1, \"code\": 5, \"distance\": \"std\"},\n"
                      "{\"scenario\": \"p2p\", \"channel\": 1, \"code\": 5}]}")
        << "案場檔第 3 行，第 2 組少了「distance」";
}

void TestSite::bad_files()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    const QString p2p15 = group_code(group_options("p2p", 1, 5, "std"));
    const QString p2p16 = group_code(group_options("p2p", 1, 6, "std"));
    text.replace("@P2P15", p2p15.toLatin1());
    message.replace(QStringLiteral("@P2P15"), p2p15).replace(QStringLiteral("@P2P16"), p2p16);
    QCOMPARE(message_of(text), message);
}

void TestSite::refuses_to_write_what_it_would_not_read()
{
    SiteFile file;
    file.groups.push_back(SiteGroup{group_options("p2p", 1, 1, "std"), std::nullopt});
    QVERIFY_THROWS_EXCEPTION(ValueError, (void)site_file_bytes(file)); // no name
    file.name = QStringLiteral("工地");
    QVERIFY(!site_file_bytes(file).isEmpty());
    file.groups.push_back(SiteGroup{group_options("p2p", 9, 1, "std"), std::nullopt});
    QVERIFY_THROWS_EXCEPTION(ValueError, (void)site_file_bytes(file)); // a group of no plan
    file.groups.clear();
    QVERIFY_THROWS_EXCEPTION(ValueError, (void)site_file_bytes(file));
}

// Every one-character damage of a good file (a byte replaced by a character that means something
// in JSON, or dropped): refused with a message, or read into a file that writes and reads back
// the same. The key-order walker never reads past a value or takes a value for another.
void TestSite::damaged_files_are_refused_or_read_whole()
{
    const QByteArray good = R"({"schema_version": 1, "name": "工\"地", "x": [1, {"y": null}],
 "groups": [{"scenario": "relay", "channel": 2, "code": 7, "distance": "far", "relays": 2, "encrypt": true}]})";
    QCOMPARE(parse_site_file(good).name, QStringLiteral("工\"地"));
    const QByteArray marks = "\"{}[],:\\ x0-";
    int refused = 0, read = 0;
    for (int i = 0; i < good.size(); ++i) {
        for (int m = -1; m < marks.size(); ++m) {
            QByteArray text = good;
            if (m < 0)
                text.remove(i, 1);
            else
                text[i] = marks[m];
            try {
                const SiteFile file = parse_site_file(text);
                const SiteFile again = parse_site_file(site_file_bytes(file));
                QCOMPARE(again.name, file.name);
                QCOMPARE(again.groups.size(), file.groups.size());
                for (size_t g = 0; g < file.groups.size(); ++g)
                    QVERIFY(again.groups[g].options == file.groups[g].options);
                QCOMPARE(site_file_bytes(again), site_file_bytes(file));
                ++read;
            } catch (const ValueError &e) {
                QVERIFY(e.message().startsWith(QStringLiteral("案場檔")));
                ++refused;
            }
        }
    }
    QVERIFY(refused > 0 && read > 0);
}

QTEST_APPLESS_MAIN(TestSite)
#include "tst_recipes_site.moc"
