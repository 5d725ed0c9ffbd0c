// The port list as the selector and the command line show it, and the hint added to a refused
// open. Pure functions over fake port lists and fake refusals.

#include "port_list.h"
#include "serial_port.h"

#include <QJsonDocument>
#include <QtTest>

using namespace tavimor;

namespace {

// "ttyS0" is a port by name alone; "COM5 0403:6001" one with vendor and product IDs.
QList<PortInfo> fake(const QStringList &entries)
{
    QList<PortInfo> out;
    for (const QString &entry : entries) {
        const QStringList fields = entry.split(QLatin1Char(' '));
        // The fields are name, location, description, maker, serial, vendor ID and product ID. The
        // last two stay unset for a bare name, which is not the same as an ID of zero.
        PortInfo p{fields[0], {}, {}, {}, {}, {}, {}};
        if (fields.size() > 1) {
            // Both halves are read as hexadecimal: "0403:6001" gives 0x0403 and 0x6001. An entry
            // with a second field needs the colon, or ids[1] is out of range.
            const QStringList ids = fields[1].split(QLatin1Char(':'));
            p.vid = quint16(ids[0].toUInt(nullptr, 16));
            p.pid = quint16(ids[1].toUInt(nullptr, 16));
        }
        out << p;
    }
    return out;
}

} // namespace

// The tests follow a port from the list to a failed open: order and selection, tooltip and JSON,
// then the advice given when opening is refused. Every function under test gets its whole input as
// arguments, so the rows need no device, no set-up and no particular order.
class TstPorts : public QObject {
    Q_OBJECT

private slots:
    void arrange_data()
    {
        // "listed" is what the platform reports now, "shown" what the selector held before; a name
        // in the first but not in the second counts as newly plugged in.
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QString>("current");
        // The port a running flow is using, or empty. It is kept in the list and selected whatever
        // else changes.
        QTest::addColumn<QString>("held");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("selected");

        // Linux lists built-in ports first; the adapter goes ahead of them.
        QTest::newRow("first fill, adapter first")
            << QStringList{"ttyS0", "ttyS1", "ttyUSB0"} << QStringList{} << "" << ""
            << QStringList{"ttyUSB0", "ttyS0", "ttyS1"} << "ttyUSB0";
        // Adapters move ahead as a group but are not sorted by name: ttyUSB1 stays before ttyUSB0
        // because it was listed first.
        QTest::newRow("adapters keep their own order")
            << QStringList{"ttyS0", "ttyUSB1", "ttyACM0", "ttyUSB0"} << QStringList{} << "" << ""
            << QStringList{"ttyUSB1", "ttyACM0", "ttyUSB0", "ttyS0"} << "ttyUSB1";
        // A COM name does not tell an adapter from a built-in port, so the vendor and product IDs
        // have to move COM7 to the front.
        QTest::newRow("USB known by its IDs, not its name")
            << QStringList{"COM1", "COM7 1a86:7523", "COM3"} << QStringList{} << "" << ""
            << QStringList{"COM7", "COM1", "COM3"} << "COM7";
        QTest::newRow("only built-in ports") << QStringList{"ttyS0", "ttyS1"} << QStringList{} << "" << ""
                                             << QStringList{"ttyS0", "ttyS1"} << "ttyS0";
        // The earlier selection is gone and nothing can replace it, so the selected name comes
        // back empty.
        QTest::newRow("no port at all") << QStringList{} << QStringList{"ttyS0"} << "ttyS0" << ""
                                        << QStringList{} << "";
        // An adapter going first in the list must not override a choice already made; with nothing
        // new, ttyS0 stays selected.
        QTest::newRow("unchanged list keeps a chosen built-in port")
            << QStringList{"ttyS0", "ttyUSB0"} << QStringList{"ttyUSB0", "ttyS0"} << "ttyS0" << ""
            << QStringList{"ttyUSB0", "ttyS0"} << "ttyS0";
        // ttyUSB1 is the one name not shown before, so it takes the selection although ttyUSB0 is
        // still there.
        QTest::newRow("plugged in while open: becomes the selection")
            << QStringList{"ttyS0", "ttyUSB0", "ttyUSB1"} << QStringList{"ttyUSB0", "ttyS0"} << "ttyUSB0" << ""
            << QStringList{"ttyUSB0", "ttyUSB1", "ttyS0"} << "ttyUSB1";
        QTest::newRow("plugged in while the list was empty")
            << QStringList{"COM4"} << QStringList{} << "" << "" << QStringList{"COM4"} << "COM4";
        // Both rfcomm0 and ttyACM0 are new. "First" is judged after the adapters have moved ahead,
        // so ttyACM0 wins even though rfcomm0 was listed earlier.
        QTest::newRow("two new ports: the first of the new order")
            << QStringList{"ttyS0", "rfcomm0", "ttyACM0"} << QStringList{"ttyS0"} << "ttyS0" << ""
            << QStringList{"ttyACM0", "ttyS0", "rfcomm0"} << "ttyACM0";
        // The same lists as in the row for a port plugged in while open, but ttyUSB0 is held, so
        // the new ttyUSB1 is shown without taking the selection.
        QTest::newRow("plugged in during a flow: selection stays")
            << QStringList{"ttyS0", "ttyUSB0", "ttyUSB1"} << QStringList{"ttyUSB0", "ttyS0"} << "ttyUSB0"
            << "ttyUSB0" << QStringList{"ttyUSB0", "ttyUSB1", "ttyS0"} << "ttyUSB0";
        // ttyUSB0 is missing from the listing but goes back in at its old second place, between
        // ttyUSB1 and the built-in ports.
        QTest::newRow("held port left out of the listing stays where it stood")
            << QStringList{"ttyS0", "ttyS1", "ttyUSB1"} << QStringList{"ttyUSB1", "ttyUSB0", "ttyS0", "ttyS1"}
            << "ttyUSB0" << "ttyUSB0" << QStringList{"ttyUSB1", "ttyUSB0", "ttyS0", "ttyS1"} << "ttyUSB0";
        // It has no earlier place to return to, so it is added at the end, and being held it also
        // replaces ttyS0 as the selection.
        QTest::newRow("held port never shown goes last")
            << QStringList{"ttyS0"} << QStringList{"ttyS0"} << "ttyS0" << "/dev/pts/4"
            << QStringList{"ttyS0", "/dev/pts/4"} << "/dev/pts/4";
        // ttyUSB1 was shown before, so nothing counts as new, and the selection falls to the first
        // remaining entry.
        QTest::newRow("selected port unplugged: first entry")
            << QStringList{"ttyS0", "ttyUSB1"} << QStringList{"ttyUSB0", "ttyUSB1", "ttyS0"} << "ttyUSB0" << ""
            << QStringList{"ttyUSB1", "ttyS0"} << "ttyUSB1";
        // The earlier entries carry no IDs, yet COM3 and COM4 do not count as new: ports are
        // matched by name, and a new order alone changes no selection.
        QTest::newRow("same ports, other order: selection stays")
            << QStringList{"COM4 0403:6001", "COM3 0403:6001"} << QStringList{"COM3", "COM4"} << "COM4" << ""
            << QStringList{"COM4", "COM3"} << "COM4";
    }
    void arrange()
    {
        QFETCH(QStringList, listed);
        QFETCH(QStringList, shown);
        QFETCH(QString, current);
        QFETCH(QString, held);
        QFETCH(QStringList, names);
        QFETCH(QString, selected);
        const PortChoice choice = arrange_ports(fake(listed), fake(shown), current, held);
        QCOMPARE(port_names(choice.ports), names);
        QCOMPARE(choice.selected, selected);
    }

    // A held port that the platform leaves out keeps what was known of it.
    void held_port_keeps_its_details()
    {
        QList<PortInfo> shown = fake({"ttyUSB0 0403:6001", "ttyS0"});
        // A detail that a bare port name could not supply, so an entry rebuilt from the name would
        // fail the comparison below.
        shown[0].serial = QStringLiteral("A50285BI");
        const PortChoice choice = arrange_ports(fake({"ttyS0"}), shown, QStringLiteral("ttyUSB0"), QStringLiteral("ttyUSB0"));
        QCOMPARE(choice.ports.size(), 2);
        // Compares the whole entry, IDs and serial number included, so keeping just the name is
        // not enough.
        QCOMPARE(choice.ports[0], shown[0]);
    }

    void tooltip_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("maker");
        QTest::addColumn<QString>("serial");
        // The IDs travel as int so that -1 can stand for unknown, a value outside the range of a
        // quint16.
        QTest::addColumn<int>("vid");
        QTest::addColumn<int>("pid");
        QTest::addColumn<QString>("tip");
        QTest::newRow("adapter, everything known")
            << "/dev/ttyUSB0" << "FT232R USB UART" << "FTDI" << "A50285BI" << 0x0403 << 0x6001
            << QStringLiteral("ttyUSB0：USB 轉接線\n裝置：/dev/ttyUSB0\n說明：FT232R USB UART\n製造商：FTDI\n"
                              "VID:PID：0403:6001\n序號：A50285BI");
        // Details that are not known leave no empty line behind; only the title and the IDs
        // remain.
        QTest::newRow("adapter, IDs only") << "" << "" << "" << "" << 0x1a86 << 0x7523
                                           << QStringLiteral("ttyUSB0：USB 轉接線\nVID:PID：1a86:7523");
        QTest::newRow("adapter known by its name alone") << "" << "" << "" << "" << -1 << -1
                                                         << QStringLiteral("ttyUSB0：USB 轉接線");
    }
    void tooltip()
    {
        QFETCH(QString, location);
        QFETCH(QString, description);
        QFETCH(QString, maker);
        QFETCH(QString, serial);
        QFETCH(int, vid);
        QFETCH(int, pid);
        QFETCH(QString, tip);
        PortInfo p{QStringLiteral("ttyUSB0"), location, description, maker, serial, {}, {}};
        // The field stays unset for -1. Casting that to quint16 would turn it into 0xffff, which
        // looks like a real ID.
        if (vid >= 0)
            p.vid = quint16(vid);
        if (pid >= 0)
            p.pid = quint16(pid);
        QCOMPARE(port_tooltip(p), tip);
    }

    void json_data()
    {
        QTest::addColumn<bool>("known");
        QTest::addColumn<QByteArray>("json");
        // QJsonObject keeps its keys sorted and the compact format adds no spaces, so the bytes
        // can be compared directly. The IDs are hexadecimal strings, which keeps the leading zero
        // of "0403".
        QTest::newRow("everything known")
            << true
            << QByteArray(R"({"description":"FT232R USB UART","location":"/dev/ttyUSB0","manufacturer":"FTDI",)"
                          R"("name":"ttyUSB0","pid":"6001","serial":"A50285BI","usb":true,"vid":"0403"})");
        // Unknown fields are left out rather than written as empty or null, while "usb" is still
        // true on the strength of the name.
        QTest::newRow("name alone") << false << QByteArray(R"({"name":"ttyUSB0","usb":true})");
    }
    void json()
    {
        QFETCH(bool, known);
        QFETCH(QByteArray, json);
        PortInfo p{QStringLiteral("ttyUSB0"), {}, {}, {}, {}, {}, {}};
        if (known)
            p = PortInfo{QStringLiteral("ttyUSB0"), QStringLiteral("/dev/ttyUSB0"), QStringLiteral("FT232R USB UART"),
                         QStringLiteral("FTDI"), QStringLiteral("A50285BI"), quint16(0x0403), quint16(0x6001)};
        QCOMPARE(QJsonDocument(port_json(p)).toJson(QJsonDocument::Compact), json);
    }

    // A built-in port can be chosen, but its title has to say that the module is usually on a USB
    // adapter.
    void builtin_port_tooltip_points_to_the_adapter()
    {
        const PortInfo p{QStringLiteral("ttyS0"), QStringLiteral("/dev/ttyS0"), {}, {}, {}, {}, {}};
        QCOMPARE(port_tooltip(p), QStringLiteral("ttyS0：電腦內建或虛擬的序列埠（模組通常接在 USB 轉接線上）\n裝置：/dev/ttyS0"));
    }

    // Only a group that may read and write the device is one that joining helps.
    void group_grants_use_data()
    {
        // The full mode as stat reports it: 020000 marks a character device, and the group's
        // rights are the middle digit, 040 for reading and 020 for writing.
        QTest::addColumn<unsigned>("mode");
        QTest::addColumn<unsigned>("gid");
        QTest::addColumn<bool>("grants");
        QTest::newRow("crw-rw----, dialout") << 020660u << 20u << true;
        QTest::newRow("crw-rw-rw-, dialout") << 020666u << 20u << true;
        // 0640 gives the group 040 without 020, so a member could open the port for reading but
        // not send a command.
        QTest::newRow("crw-r-----, group may only read") << 020640u << 20u << false;
        QTest::newRow("crw--w----, group may only write") << 020620u << 20u << false;
        QTest::newRow("crw-------") << 020600u << 20u << false;
        // The mode is the same as in the first row; group 0 alone turns the answer to no, so that
        // nobody is told to join root's group.
        QTest::newRow("crw-rw----, root's group") << 020660u << 0u << false;
    }
    void group_grants_use()
    {
        QFETCH(unsigned, mode);
        QFETCH(unsigned, gid);
        QFETCH(bool, grants);
        // Qualified because the test slot has the same name and would otherwise hide the function
        // under test.
        QCOMPARE(tavimor::group_grants_use(mode, gid), grants);
    }

    void open_hint_data()
    {
        // The enum travels as an int, which needs no meta-type of its own, and is cast back when
        // the denial is built.
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("group");
        QTest::addColumn<bool>("may_use");
        QTest::addColumn<bool>("joined");
        QTest::addColumn<QString>("hint");
        // Without a known cause there is no hint at all, even though a usable group is given.
        QTest::newRow("nothing known") << int(OpenFault::unknown) << "dialout" << true << false << QString();
        QTest::newRow("missing rights")
            << int(OpenFault::no_rights) << "dialout" << true << false
            << QStringLiteral("這個帳號沒有使用 /dev/ttyUSB0 的權限：請在終端機執行 sudo usermod -aG dialout $USER，然後登出再登入。");
        QTest::newRow("group named from the device")
            << int(OpenFault::no_rights) << "uucp" << true << false
            << QStringLiteral("這個帳號沒有使用 /dev/ttyUSB0 的權限：請在終端機執行 sudo usermod -aG uucp $USER，然後登出再登入。");
        // Membership takes effect at the next login, so repeating the usermod command would not
        // help; the hint asks just for a new login.
        QTest::newRow("joined, not logged in again")
            << int(OpenFault::no_rights) << "dialout" << true << true
            << QStringLiteral("這個帳號已加入 dialout 群組，但要登出再登入才生效：請登出再登入後再試一次。");
        // The group is named, but since it may not use the device, the hint must not suggest
        // joining it and refers to the administrator instead.
        QTest::newRow("no group may use it")
            << int(OpenFault::no_rights) << "root" << false << false
            << QStringLiteral("這個帳號沒有使用 /dev/ttyUSB0 的權限，這個裝置也沒有開放給一般群組：請系統管理員開放它的權限。");
        // The account's rights do not matter when another program holds the port, so the group
        // fields play no part in this hint.
        QTest::newRow("held by another program")
            << int(OpenFault::busy) << "" << false << false
            << QStringLiteral("這個埠正被其他程式佔用（例如終端機程式或另一個 Tavimor）：請先關掉那個程式，再按一次。");
    }
    void open_hint()
    {
        QFETCH(int, fault);
        QFETCH(QString, group);
        QFETCH(bool, may_use);
        QFETCH(bool, joined);
        QFETCH(QString, hint);
        const OpenDenial d{OpenFault(fault), QStringLiteral("/dev/ttyUSB0"), group, may_use, joined};
        QCOMPARE(tavimor::open_hint(d), hint);
    }
};

QTEST_GUILESS_MAIN(TstPorts)
#include "tst_ports.moc"
