// Site files and group codes: what the office prepares once and every installer opens.

#include "channels.h"
#include "group_code.h"
#include "site_file.h"
#include "value_error.h"

#include <QBuffer>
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
    void written_file_follows_what_changed();
    void numbers_of_keys_not_known_kept_as_written();
    void size_and_nesting_limits();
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
    // level (an object, an array, a number with a fraction, numbers beyond a double's digits in
    // every way JSON writes them, a text with escaped control characters).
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
    "note": "第一行",
    "comment": "第一行\n第二行\t\u0007",
    "numbers": [
        123456789012345678901234567890,
        1.50,
        -0,
        1E+2,
        0.1e-7,
        -12345678901234567890.0000000001
    ],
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

    QTest::newRow("empty") << QByteArray("\n  \n") << "案場檔第 1 行有誤：檔案是空的";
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
    QTest::newRow("no version") << QByteArray("{\"name\": \"x\", \"groups\": []}") << "案場檔第 1 行少了「schema_version」";
    QTest::newRow("no version, brace further down")
        << QByteArray("\n\n  {\n\"name\": \"x\", \"groups\": []}") << "案場檔第 3 行少了「schema_version」";
    QTest::newRow("version 0") << QByteArray("{\n\"schema_version\": 0,\n\"name\": \"x\"}")
                               << "案場檔第 2 行的「schema_version」有誤：需為 1 以上的整數";
    QTest::newRow("newer version")
        << QByteArray("{\n\"schema_version\": 2,\n\"name\": \"x\"}")
        << "案場檔第 2 行的「schema_version」有誤：這個案場檔是較新版本的 Tavimor 做的（第 2 版），請先更新 Tavimor 再開";
    QTest::newRow("version text")
        << QByteArray("{\"schema_version\": \"1\"}") << "案場檔第 1 行的「schema_version」有誤：需為整數";
    QTest::newRow("version fraction")
        << QByteArray("{\"schema_version\": 1.5}") << "案場檔第 1 行的「schema_version」有誤：需為整數";
    QTest::newRow("no name") << QByteArray("{\"schema_version\": 1}") << "案場檔第 1 行少了「name」";
    QTest::newRow("blank name")
        << QByteArray("{\"schema_version\": 1,\n\"name\": \"  \"}") << "案場檔第 2 行的「name」有誤：案場名稱不可空白";
    QTest::newRow("no groups") << QByteArray("\n{\"schema_version\": 1, \"name\": \"x\"}") << "案場檔第 2 行少了「groups」";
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
    // What JSON itself forbids and Qt's reader lets through, and texts people read on one line.
    QTest::newRow("raw line break in a text")
        << QByteArray("{\"schema_version\": 1,\n\"name\": \"北區\n水廠\"}")
        << "案場檔第 2 行第 12 字有誤：文字在行尾還沒結束：少了結尾的雙引號，或文字裡直接換了行（要換行請寫 \\n）";
    QTest::newRow("raw NUL in the name")
        << QByteArray("{\"schema_version\": 1,\n\"name\": \"工") + '\0' + QByteArray("地\"}")
        << "案場檔第 2 行第 11 字有誤：文字裡有控制字元（0x00），要寫成 \\u0000；檔案可能已損壞";
    QTest::newRow("raw tab in a key not known")
        << QByteArray("{\"schema_version\": 1,\n\"memo\": \"a\tb\"}")
        << "案場檔第 2 行第 11 字有誤：文字裡有控制字元（0x09），要寫成 \\u0009；檔案可能已損壞";
    QTest::newRow("escaped line break in the name")
        << QByteArray("{\"schema_version\": 1,\n\"name\": \"北區\\n水廠\"}")
        << "案場檔第 2 行的「name」有誤：不能有控制字元（換行、定位字元等；這裡有 U+000A）";
    QTest::newRow("escaped tab in the note")
        << QByteArray("{\"schema_version\": 1,\n\"name\": \"x\",\n\"note\": \"a\\tb\"}")
        << "案場檔第 3 行的「note」有誤：不能有控制字元（換行、定位字元等；這裡有 U+0009）";
    QTest::newRow("escaped bell in the group code")
        << group("\"scenario\": \"p2p\", \"channel\": 1, \"code\": 5, \"distance\": \"std\",\n            \"group_code\": \"52\\u0007FR\"")
        << "案場檔第 7 行，第 1 組的「group_code」有誤：不能有控制字元（換行、定位字元等；這裡有 U+0007）";
    QTest::newRow("nested too deep")
        << QByteArray("{\"schema_version\": 1,\n\"deep\": " + QByteArray(32, '[') + QByteArray(32, ']') + "}")
        << "案場檔第 2 行第 40 字有誤：層數太多（{ } 與 [ ] 最多套 32 層）";
    QTest::newRow("two keys twice: the first is named")
        << QByteArray("{\"schema_version\": 1,\n\"name\": \"a\",\n\"name\": \"b\",\n\"note\": \"c\",\n\"note\": \"d\"}")
        << "案場檔第 3 行有誤：「name」出現了兩次";
    QTest::newRow("column in characters")
        << QByteArray("{\"schema_version\": 1,\n\"name\": \"北區水廠\" \"x\"}") << "案場檔第 2 行第 16 字有誤：少了逗號 , 或結尾的 }";
    QTest::newRow("column: a character beyond 16 bits is one")
        << QByteArray("{\"schema_version\": 1,\n\"name\": \"📡\" \"x\"}") << "案場檔第 2 行第 13 字有誤：少了逗號 , 或結尾的 }";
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

// What a file is written with follows its content as it is now, not as it was read: a group that
// is no longer one-to-many has no receivers, a note cleared is gone.
void TestSite::written_file_follows_what_changed()
{
    const QByteArray text = R"({
    "schema_version": 1,
    "name": "北區水廠",
    "note": "東側機房",
    "groups": [
        {
            "scenario": "p2mp",
            "channel": 1,
            "code": 5,
            "distance": "far",
            "receivers": 10
        }
    ]
}
)";
    SiteFile file = parse_site_file(text);
    QCOMPARE(file.groups[0].receivers, std::optional<int>(10));
    // The group's options changed in place, its receivers left behind.
    file.groups[0].options = group_options("p2p", 1, 5, "far");
    file.note.clear();
    const QByteArray out = site_file_bytes(file);
    QVERIFY2(!out.contains("receivers"), out.constData());
    QVERIFY2(!out.contains("東側機房"), out.constData());
    const SiteFile again = parse_site_file(out);
    QVERIFY(!again.groups[0].receivers);
    QCOMPARE(again.note, QString());

    // A file made here, with receivers on a group of another scenario.
    SiteFile made;
    made.name = QStringLiteral("工地");
    made.groups.push_back(SiteGroup{group_options("relay", 1, 5, "std"), 4});
    QVERIFY(!site_file_bytes(made).contains("receivers"));
    QVERIFY(!site_file_compact(made).contains("receivers"));
}

// `site show --json` gives a number of a key this program does not know as the file wrote it.
void TestSite::numbers_of_keys_not_known_kept_as_written()
{
    const SiteFile file = parse_site_file(
        R"({"schema_version": 1, "name": "x", "big": 123456789012345678901234567890, "more": [1.50, -0, 1E+2, 0.1e-7],)"
        R"( "groups": [{"scenario": "p2p", "channel": 1, "code": 5, "distance": "std", "poles": 70.0e-1}]})");
    const QByteArray compact = site_file_compact(file);
    QVERIFY2(compact.contains(R"("big":123456789012345678901234567890,"more":[1.50,-0,1E+2,0.1e-7])"), compact.constData());
    QVERIFY2(compact.contains(R"("poles":70.0e-1)"), compact.constData());
    // The settings the program reads and writes are its own numbers.
    QVERIFY(compact.contains(R"("channel":1,"code":5)"));
}

// One size limit and one nesting limit, at their edge: a file of exactly the largest size and
// of the deepest nesting is read; one byte or one level more is refused, without reading on.
void TestSite::size_and_nesting_limits()
{
    const QByteArray good = R"({"schema_version": 1, "name": "x", "groups": [{"scenario": "p2p", "channel": 1, "code": 5, "distance": "std"}]})";
    QByteArray largest = good + QByteArray(SITE_FILE_LARGEST - good.size(), ' ');
    QBuffer in(&largest);
    QVERIFY(in.open(QIODevice::ReadOnly));
    QCOMPARE(read_site_file(in).name, QStringLiteral("x"));

    QByteArray larger = largest + QByteArray(20 << 20, ' ');
    QBuffer too_much(&larger);
    QVERIFY(too_much.open(QIODevice::ReadOnly));
    try {
        (void)read_site_file(too_much);
        QFAIL("a file past the limit was read");
    } catch (const ValueError &e) {
        QCOMPARE(e.message(), QStringLiteral("案場檔超過 1 MiB，不是案場檔（案場檔只有幾 KB）"));
    }
    QCOMPARE(too_much.pos(), qint64(SITE_FILE_LARGEST + 1));

    QByteArray deepest = good;
    deepest.insert(1, "\"deep\": " + QByteArray(SITE_FILE_DEPTH - 1, '[') + QByteArray(SITE_FILE_DEPTH - 1, ']') + ", ");
    QCOMPARE(parse_site_file(deepest).name, QStringLiteral("x"));
    deepest.insert(9, '[');
    deepest.insert(9 + SITE_FILE_DEPTH, ']');
    QVERIFY(message_of(deepest).contains(QStringLiteral("層數太多")));
}

// Damage of every kind to a good file: each one-character change (a byte replaced by a character
// that means something in JSON, or dropped), each point it could be cut off at, each single bit
// flipped. Each is refused with a message that names the line, or read into the same groups (the
// group code guards the options) and a file that writes and reads back the same. The key-order
// walker never reads past a value or takes a value for another.
void TestSite::damaged_files_are_refused_or_read_whole()
{
    QByteArray good = R"({"schema_version": 1, "name": "工\"地", "x": [1, {"y": null}],
 "groups": [{"group_code": "@CODE", "scenario": "relay", "channel": 2, "code": 7, "distance": "far", "relays": 2, "encrypt": true}]})";
    const GroupOptions options = group_options("relay", 2, 7, "far", true, 2);
    good.replace("@CODE", group_code(options).toLatin1());
    QCOMPARE(parse_site_file(good).name, QStringLiteral("工\"地"));
    std::vector<QByteArray> damaged;
    const QByteArray marks = "\"{}[],:\\ x0-";
    for (int i = 0; i < good.size(); ++i) {
        damaged.push_back(QByteArray(good).remove(i, 1));
        for (char m : marks) {
            QByteArray text = good;
            text[i] = m;
            damaged.push_back(text);
        }
        for (int bit = 0; bit < 8; ++bit) {
            QByteArray text = good;
            text[i] = static_cast<char>(text[i] ^ (1 << bit));
            damaged.push_back(text);
        }
        damaged.push_back(good.left(i));
    }
    const QRegularExpression names_a_line(QStringLiteral("^案場檔第 [0-9]+ 行"));
    int refused = 0, read = 0;
    for (const QByteArray &text : damaged) {
        try {
            const SiteFile file = parse_site_file(text);
            QCOMPARE(file.groups.size(), size_t(1));
            QVERIFY2(file.groups[0].options == options, text.constData());
            const SiteFile again = parse_site_file(site_file_bytes(file));
            QCOMPARE(again.name, file.name);
            QCOMPARE(again.groups.size(), file.groups.size());
            QVERIFY(again.groups[0].options == file.groups[0].options);
            QCOMPARE(site_file_bytes(again), site_file_bytes(file));
            ++read;
        } catch (const ValueError &e) {
            QVERIFY2(names_a_line.match(e.message()).hasMatch(), qPrintable(e.message() + QStringLiteral(" ← ") + QString::fromUtf8(text)));
            ++refused;
        }
    }
    QVERIFY(refused > 0 && read > 0);
}

QTEST_APPLESS_MAIN(TestSite)
#include "tst_recipes_site.moc"
