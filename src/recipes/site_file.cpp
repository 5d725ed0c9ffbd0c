#include "site_file.h"

#include "channels.h"
#include "value_error.h"

#include <QFileInfo>
#include <cmath>

namespace tavimor {

namespace {

const QString K_VERSION = QStringLiteral("schema_version");
const QString K_NAME = QStringLiteral("name");
const QString K_NOTE = QStringLiteral("note");
const QString K_GROUPS = QStringLiteral("groups");
const QString K_CODE_OF_GROUP = QStringLiteral("group_code");
const QString K_SCENARIO = QStringLiteral("scenario");
const QString K_CHANNEL = QStringLiteral("channel");
const QString K_CODE = QStringLiteral("code");
const QString K_DISTANCE = QStringLiteral("distance");
const QString K_ENCRYPT = QStringLiteral("encrypt");
const QString K_RELAYS = QStringLiteral("relays");
const QString K_RECEIVERS = QStringLiteral("receivers");

// What is wrong with a name, note or code holding a control character, or nothing.
QString control_fault(const QString &text)
{
    for (QChar c : text)
        if (c.category() == QChar::Other_Control)
            return QStringLiteral("不能有控制字元（換行、定位字元等；這裡有 U+%1）")
                .arg(QString::number(c.unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0')));
    return {};
}

// One object of the file being read: the file itself, or one of its groups (numbered from 1).
class Place {
public:
    Place(const JsonTree &object, int group = 0) : m_object(object), m_group(group) {}

    [[noreturn]] void fail(const QString &key, const QString &why, int line = 0) const
    {
        if (line <= 0)
            line = m_object.line;
        if (m_group > 0)
            throw ValueError(QStringLiteral("案場檔第 %1 行，第 %2 組的「%3」有誤：%4").arg(line).arg(m_group).arg(key, why));
        throw ValueError(QStringLiteral("案場檔第 %1 行的「%2」有誤：%3").arg(line).arg(key, why));
    }

    // Named by the line of the object's opening brace.
    [[noreturn]] void missing(const QString &key) const
    {
        if (m_group > 0)
            throw ValueError(QStringLiteral("案場檔第 %1 行，第 %2 組少了「%3」").arg(m_object.line).arg(m_group).arg(key));
        throw ValueError(QStringLiteral("案場檔第 %1 行少了「%2」").arg(m_object.line).arg(key));
    }

    const JsonTree *get(const QString &key, bool needed) const
    {
        const JsonTree *v = m_object.find(key);
        if (!v && needed)
            missing(key);
        return v;
    }

    int integer(const QString &key, const JsonTree &v) const
    {
        const double d = v.scalar.toDouble();
        if (v.type != JsonTree::Type::scalar || !v.scalar.isDouble() || std::floor(d) != d || std::abs(d) > 1e9)
            fail(key, QStringLiteral("需為整數"), v.line);
        return static_cast<int>(d);
    }

    int integer(const QString &key) const { return integer(key, *get(key, true)); }

    QString text(const QString &key, const JsonTree &v) const
    {
        if (v.type != JsonTree::Type::scalar || !v.scalar.isString())
            fail(key, QStringLiteral("需為文字（加雙引號）"), v.line);
        return v.scalar.toString();
    }

    QString text(const QString &key) const { return text(key, *get(key, true)); }

    // A text people read on one line: no control character, written as itself or escaped.
    QString line_text(const QString &key, const JsonTree &v) const
    {
        const QString t = text(key, v);
        if (const QString why = control_fault(t); !why.isEmpty())
            fail(key, why, v.line);
        return t;
    }

    bool flag(const QString &key, const JsonTree &v) const
    {
        if (v.type != JsonTree::Type::scalar || !v.scalar.isBool())
            fail(key, QStringLiteral("需為 true 或 false"), v.line);
        return v.scalar.toBool();
    }

    // Runs a check of the recipes; its message names what is wrong with the value of `key`.
    template <typename Check>
    void check(const QString &key, Check check) const
    {
        try {
            check();
        } catch (const ValueError &e) {
            fail(key, e.message(), m_object.find(key) ? m_object.find(key)->line : 0);
        }
    }

private:
    const JsonTree &m_object;
    int m_group;
};

SiteGroup parse_group(const JsonTree &g, int number)
{
    if (g.type != JsonTree::Type::object)
        throw ValueError(QStringLiteral("案場檔第 %1 行，第 %2 組有誤：每一組要是 { … }").arg(g.line).arg(number));
    const Place at(g, number);
    SiteGroup group;
    GroupOptions &o = group.options;
    o.scenario = at.text(K_SCENARIO);
    at.check(K_SCENARIO, [&] {
        if (o.scenario != QLatin1String("p2p") && o.scenario != QLatin1String("p2mp") && o.scenario != QLatin1String("relay"))
            throw ValueError(QStringLiteral("未知情境：%1（可用 p2p、p2mp、relay）").arg(o.scenario));
    });
    const bool relay = o.scenario == QLatin1String("relay");
    o.channel = at.integer(K_CHANNEL);
    at.check(K_CHANNEL, [&] { (void)channel_freqs(o.channel); });
    o.code = at.integer(K_CODE);
    at.check(K_CODE, [&] {
        if (relay)
            (void)relay_seg_ids(o.code);
        else
            (void)pair_addr(o.code);
    });
    o.distance = at.text(K_DISTANCE);
    at.check(K_DISTANCE, [&] { (void)dist_mode(o.distance); });
    if (const JsonTree *v = at.get(K_ENCRYPT, false))
        o.encrypt = at.flag(K_ENCRYPT, *v);
    if (const JsonTree *v = at.get(K_RELAYS, false)) {
        if (!relay)
            at.fail(K_RELAYS, QStringLiteral("只有中繼情境（relay）才有中繼台數"), v->line);
        o.relays = at.integer(K_RELAYS, *v);
        at.check(K_RELAYS, [&] { (void)plan_relay(o.channel, o.code, o.distance, o.relays); });
    }
    if (const JsonTree *v = at.get(K_RECEIVERS, false)) {
        if (o.scenario != QLatin1String("p2mp"))
            at.fail(K_RECEIVERS, QStringLiteral("只有一對多（p2mp）才有接收台數"), v->line);
        const int n = at.integer(K_RECEIVERS, *v);
        if (n < 1 || n > SITE_RECEIVERS_MAX)
            at.fail(K_RECEIVERS, QStringLiteral("接收台數需在 1~%1").arg(SITE_RECEIVERS_MAX), v->line);
        group.receivers = n;
    }
    // The code the file carries is the one people compare by voice: options changed by hand
    // without it would make another group under the same name.
    if (const JsonTree *v = at.get(K_CODE_OF_GROUP, false)) {
        const QString given = at.line_text(K_CODE_OF_GROUP, *v);
        const QString made = group_code(o);
        if (given != made)
            at.fail(K_CODE_OF_GROUP,
                    QStringLiteral("檔案寫的是「%1」，這組的選項算出來是「%2」：選項可能被改過。"
                                   "請確認選項無誤後刪掉 group_code 這一行，存檔時會重新算")
                        .arg(given, made),
                    v->line);
    }
    return group;
}

JsonTree group_tree(JsonTree t, const SiteGroup &g)
{
    if (t.type != JsonTree::Type::object)
        t = JsonTree::object();
    const GroupOptions &o = g.options;
    const bool relay = o.scenario == QLatin1String("relay");
    t.set(K_CODE_OF_GROUP, JsonTree::of(group_code(o)));
    t.set(K_SCENARIO, JsonTree::of(o.scenario));
    t.set(K_CHANNEL, JsonTree::of(o.channel));
    t.set(K_CODE, JsonTree::of(o.code));
    t.set(K_DISTANCE, JsonTree::of(o.distance));
    t.set(K_ENCRYPT, JsonTree::of(o.encrypt));
    if (relay)
        t.set(K_RELAYS, JsonTree::of(o.relays));
    else
        t.remove(K_RELAYS);
    if (g.receivers && o.scenario == QLatin1String("p2mp"))
        t.set(K_RECEIVERS, JsonTree::of(*g.receivers));
    else
        t.remove(K_RECEIVERS);
    return t;
}

QString too_large()
{
    return QStringLiteral("案場檔超過 %1 MiB，不是案場檔（案場檔只有幾 KB）").arg(SITE_FILE_LARGEST >> 20);
}

JsonTree file_tree(const SiteFile &file)
{
    if (file.name.trimmed().isEmpty())
        throw ValueError(QStringLiteral("案場名稱不可空白"));
    if (const QString why = control_fault(file.name); !why.isEmpty())
        throw ValueError(QStringLiteral("案場名稱") + why);
    if (const QString why = control_fault(file.note); !why.isEmpty())
        throw ValueError(QStringLiteral("備註") + why);
    if (file.groups.empty())
        throw ValueError(QStringLiteral("案場檔至少要有一組"));
    JsonTree t = file.tree.type == JsonTree::Type::object ? file.tree : JsonTree::object();
    t.set(K_VERSION, JsonTree::of(SITE_SCHEMA_VERSION));
    t.set(K_NAME, JsonTree::of(file.name));
    if (!file.note.isEmpty() || t.find(K_NOTE))
        t.set(K_NOTE, JsonTree::of(file.note));
    const JsonTree *was = t.find(K_GROUPS);
    JsonTree groups = was && was->type == JsonTree::Type::array ? *was : JsonTree::array();
    groups.items.resize(file.groups.size(), JsonTree::object());
    for (size_t i = 0; i < file.groups.size(); ++i)
        groups.items[i] = group_tree(groups.items[i], file.groups[i]);
    t.set(K_GROUPS, std::move(groups));
    return t;
}

} // namespace

SiteFile parse_site_file(const QByteArray &bytes)
{
    if (bytes.size() > SITE_FILE_LARGEST)
        throw ValueError(too_large());
    // A byte-order mark, as some editors on Windows write one, is not part of the JSON text.
    const QByteArray text = bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes;
    if (text.trimmed().isEmpty())
        throw ValueError(QStringLiteral("案場檔第 1 行有誤：檔案是空的"));
    JsonTreeError error;
    const std::optional<JsonTree> tree = parse_json_tree(text, &error, SITE_FILE_DEPTH);
    if (!tree) {
        if (error.column > 0)
            throw ValueError(QStringLiteral("案場檔第 %1 行第 %2 字有誤：%3").arg(error.line).arg(error.column).arg(error.what));
        throw ValueError(QStringLiteral("案場檔第 %1 行有誤：%2").arg(error.line).arg(error.what));
    }
    if (tree->type != JsonTree::Type::object)
        throw ValueError(QStringLiteral("案場檔第 %1 行有誤：最外層要是 { … }").arg(tree->line));

    const Place at(*tree);
    const int version = at.integer(K_VERSION);
    if (version > SITE_SCHEMA_VERSION)
        at.fail(K_VERSION,
                QStringLiteral("這個案場檔是較新版本的 Tavimor 做的（第 %1 版），請先更新 Tavimor 再開").arg(version),
                at.get(K_VERSION, true)->line);
    if (version < 1)
        at.fail(K_VERSION, QStringLiteral("需為 1 以上的整數"), at.get(K_VERSION, true)->line);

    SiteFile file;
    file.tree = *tree;
    file.name = at.line_text(K_NAME, *at.get(K_NAME, true)).trimmed();
    if (file.name.isEmpty())
        at.fail(K_NAME, QStringLiteral("案場名稱不可空白"), at.get(K_NAME, true)->line);
    if (const JsonTree *v = at.get(K_NOTE, false))
        file.note = at.line_text(K_NOTE, *v);
    const JsonTree *groups = at.get(K_GROUPS, true);
    if (groups->type != JsonTree::Type::array)
        at.fail(K_GROUPS, QStringLiteral("需為 [ … ]，裡面每一組一個 { … }"), groups->line);
    if (groups->items.empty())
        at.fail(K_GROUPS, QStringLiteral("至少要有一組"), groups->line);
    int number = 0;
    for (const JsonTree &g : groups->items)
        file.groups.push_back(parse_group(g, ++number));
    return file;
}

SiteFile read_site_file(QIODevice &device)
{
    // One byte past the limit tells a file too large without reading the rest of it.
    const QByteArray bytes = device.read(SITE_FILE_LARGEST + 1);
    if (bytes.size() > SITE_FILE_LARGEST)
        throw ValueError(too_large());
    return parse_site_file(bytes);
}

QByteArray site_file_bytes(const SiteFile &file)
{
    return json_tree_bytes(file_tree(file));
}

QByteArray site_file_compact(const SiteFile &file)
{
    return json_tree_bytes(file_tree(file), true);
}

SiteFile with_group(SiteFile file, int index, const GroupOptions &options)
{
    if (index < 0)
        index = 0;
    if (static_cast<size_t>(index) >= file.groups.size()) {
        file.groups.push_back(SiteGroup{options, std::nullopt});
        return file;
    }
    SiteGroup &g = file.groups[static_cast<size_t>(index)];
    g.options = options;
    if (options.scenario != QLatin1String("p2mp"))
        g.receivers.reset();
    return file;
}

QString site_group_line(const SiteFile &file, int index)
{
    const SiteGroup &g = file.groups.at(static_cast<size_t>(index));
    QString line = QStringLiteral("第 %1 組　%2　%3").arg(index + 1).arg(group_code(g.options), group_summary(g.options));
    if (g.receivers)
        line += QStringLiteral("　接收台 %1 台").arg(*g.receivers);
    return line;
}

QString OpenedSite::file_name() const
{
    return QFileInfo(path).fileName();
}

} // namespace tavimor
