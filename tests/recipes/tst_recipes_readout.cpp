// The plain-language explanation of a read-out.

#include "readout.h"
#include "record_text.h"

#include <QtTest>

using namespace tavimor;
using recipe_tests::record;

namespace {

const QString ROLE_PLAIN = QStringLiteral("身分：通訊台（未開位址過濾，同頻率都收得到＝廣播）");
const QString ROLE_FILTER = QStringLiteral("身分：通訊台（有開位址過濾）");
const QString ROLE_RELAY = QStringLiteral("身分：📡 中繼台（幫別人轉發訊號）");
const QString ROLE_STATION = QStringLiteral("身分：通訊台"); // not a relay; address filtering not read
const QString DIST_STD = QStringLiteral("距離模式：標準（速度快，一般距離）");
const QString RATE_STD = QStringLiteral("空中速率：約 18229 bps（兩端要一樣才能通）");
const QString BAUD_9600 = QStringLiteral("鮑率：9600 bps / 8N1");
const QString NOTE = QStringLiteral("（非預設 9600，接的設備要設一樣）");

} // namespace

class TestReadout : public QObject {
    Q_OBJECT

private slots:
    void interpret_data()
    {
        QTest::addColumn<QString>("readout");
        QTest::addColumn<QStringList>("lines");

        QTest::newRow("one-to-one A, channel 1, code 5, std, -40 dBm")
            << "tfrq=920 rfrq=923 buad=3 uamf=2 rapw=20 band=9 spft=7 cdrt=2 usad=1 uspw=0 addr=0005 "
               "ntid=05 rely=0 rssi=-40"
            << QStringList{ROLE_FILTER,
                           "頻道：頻道 1（920 / 923 MHz），去程（A 台／主機側）",
                           "配對碼：5",
                           DIST_STD,
                           RATE_STD,
                           BAUD_9600,
                           "訊號強度 RSSI：-40 dBm（越接近 0 越強）"};
        QTest::newRow("factory defaults")
            << "tfrq=920 rfrq=920 buad=3 uamf=2 rapw=20 band=9 spft=7 cdrt=2 usad=0 uspw=0 addr=0102 "
               "ntid=00 rely=0"
            << QStringList{ROLE_PLAIN,
                           "頻率：920 / 920 MHz（預設值，尚未設定過）",
                           "位址／網路 ID：0102 / 00（出廠值，還沒設過配對碼）",
                           DIST_STD,
                           RATE_STD,
                           BAUD_9600};
        QTest::newRow("relay module, channel 1, code 1, std")
            << "tfrq=923 rfrq=920 buad=3 uamf=2 rapw=20 band=9 spft=7 cdrt=2 usad=1 uspw=0 addr=5152 "
               "ntid=00 rely=1"
            << QStringList{ROLE_RELAY,
                           "頻道：頻道 1（920 / 923 MHz）（中繼組／自訂成員，A/B 面標籤不適用）",
                           "位址／網路 ID：5152 / 00（非單純配對碼，可能是中繼組成員）",
                           DIST_STD,
                           RATE_STD,
                           BAUD_9600};
        // Only what was read is explained: without usad nothing is said of address filtering, and
        // without rely as well nothing of what the module is.
        QTest::newRow("empty read-out") << "" << QStringList{};
        QTest::newRow("rely 0 without usad") << "rely=0" << QStringList{ROLE_STATION};
        QTest::newRow("usad 0 alone") << "usad=0" << QStringList{ROLE_PLAIN};
        QTest::newRow("usad 1 alone") << "usad=1" << QStringList{ROLE_FILTER};
        QTest::newRow("rely 1 without usad") << "rely=1" << QStringList{ROLE_RELAY};

        // Role.
        QTest::newRow("usad 2 is not filtering") << "usad=2" << QStringList{ROLE_PLAIN};
        QTest::newRow("rely 2 is not a relay") << "rely=2 usad=1" << QStringList{ROLE_FILTER};

        // Channel or frequencies.
        QTest::newRow("return side of channel 1")
            << "tfrq=923 rfrq=920 addr=0003 ntid=03"
            << QStringList{"頻道：頻道 1（920 / 923 MHz），回程（B 台／接收側）", "配對碼：3"};
        QTest::newRow("return side of channel 3")
            << "tfrq=925 rfrq=922 addr=0001 ntid=01"
            << QStringList{"頻道：頻道 3（922 / 925 MHz），回程（B 台／接收側）", "配對碼：1"};
        QTest::newRow("relay on a channel with a plain code")
            << "rely=1 tfrq=921 rfrq=924 addr=0002 ntid=02"
            << QStringList{ROLE_RELAY, "頻道：頻道 2（921 / 924 MHz）（中繼組／自訂成員，A/B 面標籤不適用）",
                           "配對碼：2"};
        QTest::newRow("channel with relay-end IDs")
            << "tfrq=920 rfrq=923 addr=0005 ntid=52"
            << QStringList{"頻道：頻道 1（920 / 923 MHz）（中繼組／自訂成員，A/B 面標籤不適用）",
                           "位址／網路 ID：0005 / 52（非單純配對碼，可能是中繼組成員）"};
        QTest::newRow("channel with only addr")
            << "tfrq=920 rfrq=923 addr=0005"
            << QStringList{"頻道：頻道 1（920 / 923 MHz）（中繼組／自訂成員，A/B 面標籤不適用）"};
        QTest::newRow("only tfrq") << "tfrq=920" << QStringList{};
        QTest::newRow("in band, not a channel")
            << "tfrq=920 rfrq=921" << QStringList{"頻率：發 920 / 收 921 MHz（台灣頻段，但不是本工具的頻道）"};
        QTest::newRow("out of band")
            << "tfrq=433 rfrq=433"
            << QStringList{"頻率：發 433 / 收 433 MHz（不在台灣 920–925，這台目前設在別的頻段）"};
        QTest::newRow("one side out of band")
            << "tfrq=920 rfrq=926"
            << QStringList{"頻率：發 920 / 收 926 MHz（不在台灣 920–925，這台目前設在別的頻段）"};
        QTest::newRow("default pair with a plain code")
            << "tfrq=920 rfrq=920 addr=0005 ntid=05"
            << QStringList{"頻率：920 / 920 MHz（預設值，尚未設定過）", "配對碼：5"};

        // Pairing code.
        QTest::newRow("code 80") << "addr=0050 ntid=50" << QStringList{"配對碼：80"};
        QTest::newRow("code 10, lower case") << "addr=000a ntid=0a" << QStringList{"配對碼：10"};
        QTest::newRow("81 is no plain code")
            << "addr=0051 ntid=51"
            << QStringList{"位址／網路 ID：0051 / 51（非單純配對碼，可能是中繼組成員）"};
        QTest::newRow("upper-case addr is no plain code")
            << "addr=000A ntid=0a"
            << QStringList{"位址／網路 ID：000A / 0a（非單純配對碼，可能是中繼組成員）"};
        QTest::newRow("short addr is no plain code")
            << "addr=05 ntid=05" << QStringList{"位址／網路 ID：05 / 05（非單純配對碼，可能是中繼組成員）"};
        QTest::newRow("addr beyond hex")
            << "addr=wxyz ntid=00" << QStringList{"位址／網路 ID：wxyz / 00（非單純配對碼，可能是中繼組成員）"};
        QTest::newRow("addr with a percent sign")
            << "addr=%1%2 ntid=00" << QStringList{"位址／網路 ID：%1%2 / 00（非單純配對碼，可能是中繼組成員）"};
        QTest::newRow("empty addr") << "addr= ntid=05" << QStringList{};

        // Distance and air rate.
        QTest::newRow("far")
            << "band=9 spft=9 cdrt=2"
            << QStringList{"距離模式：加強（距離較遠，速度中等）", "空中速率：約 5859 bps（兩端要一樣才能通）"};
        QTest::newRow("xfar")
            << "band=9 spft=12 cdrt=2"
            << QStringList{"距離模式：超遠（距離最遠，速度很慢）", "空中速率：約 977 bps（兩端要一樣才能通）"};
        QTest::newRow("SF8 4/8, half down to even")
            << "band=9 spft=8 cdrt=4"
            << QStringList{"空中參數：頻寬 500 kHz、擴頻 8、編碼率 4/8（自訂）",
                           "空中速率：約 7812 bps（兩端要一樣才能通）"};
        QTest::newRow("SF6 4/8, half up to even")
            << "band=9 spft=6 cdrt=4"
            << QStringList{"空中參數：頻寬 500 kHz、擴頻 6、編碼率 4/8（自訂）",
                           "空中速率：約 23438 bps（兩端要一樣才能通）"};
        QTest::newRow("7.8 kHz, unlisted coding rate")
            << "band=0 spft=7 cdrt=5"
            << QStringList{"空中參數：頻寬 7.8 kHz、擴頻 7、編碼率 ?（自訂）",
                           "空中速率：約 190 bps（兩端要一樣才能通）"};
        QTest::newRow("62.5 kHz")
            << "band=6 spft=10 cdrt=3"
            << QStringList{"空中參數：頻寬 62.5 kHz、擴頻 10、編碼率 4/7（自訂）",
                           "空中速率：約 349 bps（兩端要一樣才能通）"};
        QTest::newRow("125 kHz")
            << "band=7 spft=9 cdrt=1"
            << QStringList{"空中參數：頻寬 125 kHz、擴頻 9、編碼率 4/5（自訂）",
                           "空中速率：約 1758 bps（兩端要一樣才能通）"};
        QTest::newRow("no cdrt") << "band=9 spft=7" << QStringList{};
        QTest::newRow("no band") << "spft=7 cdrt=2" << QStringList{};
        // Codes the system never writes: the other lines stay as they are.
        QTest::newRow("band 10")
            << "band=10 spft=7 cdrt=2 buad=3 uamf=2 rssi=-60"
            << QStringList{"空中參數：頻寬 ? kHz、擴頻 7、編碼率 4/6（自訂）", BAUD_9600,
                           "訊號強度 RSSI：-60 dBm（越接近 0 越強）"};
        QTest::newRow("band -1")
            << "band=-1 spft=7 cdrt=2 buad=3 uamf=2"
            << QStringList{"空中參數：頻寬 ? kHz、擴頻 7、編碼率 4/6（自訂）", BAUD_9600};
        QTest::newRow("cdrt -4")
            << "band=9 spft=7 cdrt=-4 uspw=1"
            << QStringList{"空中參數：頻寬 500 kHz、擴頻 7、編碼率 ?（自訂）", "加密：已開啟（需密碼相符才能通）"};
        QTest::newRow("huge cdrt")
            << "band=9 spft=7 cdrt=2147483647"
            << QStringList{"空中參數：頻寬 500 kHz、擴頻 7、編碼率 ?（自訂）", "空中速率：約 0 bps（兩端要一樣才能通）"};
        QTest::newRow("negative spreading factor")
            << "band=9 spft=-2000 cdrt=2" << QStringList{"空中參數：頻寬 500 kHz、擴頻 -2000、編碼率 4/6（自訂）"};

        // Serial side.
        QTest::newRow("115200, format 3")
            << "buad=7 uamf=3" << QStringList{"鮑率：115200 bps / 格式碼 3" + NOTE};
        QTest::newRow("1200, 8N1") << "buad=0 uamf=2" << QStringList{"鮑率：1200 bps / 8N1" + NOTE};
        QTest::newRow("unlisted baud 9") << "buad=9 uamf=2" << QStringList{"鮑率：? bps / 8N1" + NOTE};
        QTest::newRow("unlisted baud -1") << "buad=-1 uamf=0" << QStringList{"鮑率：? bps / 格式碼 0" + NOTE};
        QTest::newRow("no uamf") << "buad=3" << QStringList{"鮑率：9600 bps / 格式不明"};
        QTest::newRow("uamf alone") << "uamf=2" << QStringList{};

        // Encryption and signal.
        QTest::newRow("uspw 0") << "uspw=0" << QStringList{};
        QTest::newRow("uspw 2") << "uspw=2" << QStringList{};
        QTest::newRow("rssi 0") << "rssi=0" << QStringList{"訊號強度 RSSI：0 dBm（越接近 0 越強）"};
    }

    void interpret()
    {
        QFETCH(QString, readout);
        QFETCH(QStringList, lines);
        // The namespace is needed because this slot has the same name and would be found first.
        QCOMPARE(tavimor::interpret(record(readout)), lines);
    }

    void plainPairCode_data()
    {
        QTest::addColumn<QString>("readout");
        QTest::addColumn<int>("code"); // 0: none

        QTest::newRow("0005 / 05") << "addr=0005 ntid=05" << 5;
        QTest::newRow("003a / 3a") << "addr=003a ntid=3a" << 58;
        QTest::newRow("0005 / 52") << "addr=0005 ntid=52" << 0;
        QTest::newRow("5152 / 00") << "addr=5152 ntid=00" << 0;
        QTest::newRow("0102 / 00") << "addr=0102 ntid=00" << 0;
        // Codes start at 1, so matching zeros are no code.
        QTest::newRow("0000 / 00") << "addr=0000 ntid=00" << 0;
        // A hexadecimal number parser accepts the 0x prefix and would read 5; the same goes for
        // the plus sign in the next row. Both must fail on their text.
        QTest::newRow("prefixed 0x05") << "addr=0x05 ntid=05" << 0;
        QTest::newRow("signed +005") << "addr=+005 ntid=05" << 0;
        // Twelve digits overflow an int; the answer is no code rather than an error.
        QTest::newRow("too long for an int") << "addr=ffffffffffff ntid=ff" << 0;
        QTest::newRow("no ntid") << "addr=0005" << 0;
    }

    void plainPairCode()
    {
        QFETCH(QString, readout);
        QFETCH(int, code);
        const auto c = detail::plain_pair_code(record(readout));
        // No code becomes 0, which no valid pairing code uses.
        QCOMPARE(c.value_or(0), code);
    }
};

QTEST_APPLESS_MAIN(TestReadout)
#include "tst_recipes_readout.moc"
