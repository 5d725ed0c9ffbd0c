#include "cli_site.h"

#include "cli.h"
#include "value_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace tavimor::cli {

namespace {

const QStringList GROUP_OPTIONS = {QStringLiteral("scenario"), QStringLiteral("channel"),  QStringLiteral("code"),
                                   QStringLiteral("distance"), QStringLiteral("relays"),   QStringLiteral("encrypt")};

GroupOptions options_of(const QCommandLineParser &p)
{
    GroupOptions o = group_options(required(p, QStringLiteral("scenario")), required_int(p, QStringLiteral("channel")),
                                   required_int(p, QStringLiteral("code")), required(p, QStringLiteral("distance")),
                                   p.isSet(QStringLiteral("encrypt")),
                                   p.isSet(QStringLiteral("relays")) ? required_int(p, QStringLiteral("relays")) : 1);
    (void)group_plan(o); // the options make a plan, or the recipes say why not
    return o;
}

} // namespace

void add_site_choice(QCommandLineParser &p)
{
    // The help breaks its lines only at spaces: option names listed with spaces between them.
    p.addOption(QCommandLineOption(QStringLiteral("site"), QStringLiteral("照案場檔的組（取代 --scenario, --channel, --code, --distance, --relays, --encrypt）"),
                                   QStringLiteral("FILE.tavimor-site")));
    p.addOption(QCommandLineOption(QStringLiteral("group"), QStringLiteral("配合 --site：案場檔的第幾組（預設 1）"),
                                   QStringLiteral("N")));
}

SiteFile read_site_file(const QString &path)
{
    if (!QFileInfo::exists(path))
        throw UsageError{QStringLiteral("找不到案場檔 %1").arg(QDir::toNativeSeparators(path))};
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw UsageError{QStringLiteral("無法開啟案場檔 %1：%2").arg(QDir::toNativeSeparators(path), f.errorString())};
    return tavimor::read_site_file(f);
}

ChosenGroup chosen_group(const QCommandLineParser &p)
{
    ChosenGroup chosen;
    if (!p.isSet(QStringLiteral("site"))) {
        if (p.isSet(QStringLiteral("group")))
            throw UsageError{QStringLiteral("--group 要配合 --site 使用")};
        chosen.options = options_of(p);
        return chosen;
    }
    for (const QString &name : GROUP_OPTIONS)
        if (p.isSet(name))
            throw UsageError{QStringLiteral("--site 已給這組的選項，不能再加 --%1").arg(name)};
    chosen.file = read_site_file(required(p, QStringLiteral("site")));
    const int groups = static_cast<int>(chosen.file->groups.size());
    const int n = p.isSet(QStringLiteral("group")) ? required_int(p, QStringLiteral("group")) : 1;
    if (n < 1 || n > groups)
        throw UsageError{QStringLiteral("--group 需在 1~%1（這個案場檔有 %1 組）").arg(groups)};
    chosen.group = n - 1;
    chosen.options = chosen.file->groups[static_cast<size_t>(chosen.group)].options;
    return chosen;
}

void add_site_command_options(QCommandLineParser &p)
{
    p.addOption(QCommandLineOption(QStringLiteral("name"), QStringLiteral("site new：案場名稱"), QStringLiteral("NAME")));
    p.addOption(QCommandLineOption(QStringLiteral("note"), QStringLiteral("site new：備註"), QStringLiteral("TEXT")));
    p.addOption(QCommandLineOption(QStringLiteral("receivers"), QStringLiteral("site new：一對多預計的接收台數"),
                                   QStringLiteral("N")));
    p.addOption(QCommandLineOption(QStringLiteral("json"), QStringLiteral("site show：整個檔案內容以一行 JSON 輸出（含不認得的項目）")));
}

int run_site(const QCommandLineParser &p, const QStringList &words)
{
    const QString what = words.value(0);
    if (words.size() != 2 || (what != QLatin1String("new") && what != QLatin1String("show")))
        throw UsageError{QStringLiteral("用法：tavimor-cli site new FILE --name NAME …，或 tavimor-cli site show FILE [--json]")};
    const QString path = words.at(1);

    if (what == QLatin1String("show")) {
        const SiteFile file = read_site_file(path);
        if (p.isSet(QStringLiteral("json"))) {
            out(QString::fromUtf8(site_file_compact(file)));
            return EXIT_OK;
        }
        out(QStringLiteral("案場：%1").arg(file.name));
        if (!file.note.isEmpty())
            out(QStringLiteral("備註：%1").arg(file.note));
        for (int i = 0; i < static_cast<int>(file.groups.size()); ++i)
            out(site_group_line(file, i));
        return EXIT_OK;
    }

    SiteFile file;
    file.name = required(p, QStringLiteral("name"));
    file.note = p.value(QStringLiteral("note")).trimmed();
    SiteGroup group{options_of(p), std::nullopt};
    if (p.isSet(QStringLiteral("receivers"))) {
        if (group.options.scenario != QLatin1String("p2mp"))
            throw UsageError{QStringLiteral("--receivers 只用於一對多（p2mp）")};
        const int n = required_int(p, QStringLiteral("receivers"));
        if (n < 1 || n > SITE_RECEIVERS_MAX)
            throw UsageError{QStringLiteral("--receivers 需在 1~%1").arg(SITE_RECEIVERS_MAX)};
        group.receivers = n;
    }
    if (p.isSet(QStringLiteral("relays")) && group.options.scenario != QLatin1String("relay"))
        throw UsageError{QStringLiteral("--relays 只用於中繼（relay）")};
    file.groups.push_back(group);
    if (QFileInfo::exists(path))
        throw UsageError{QStringLiteral("%1 已經存在；要換掉請先刪除它").arg(QDir::toNativeSeparators(path))};
    const QByteArray bytes = site_file_bytes(file);
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        err(QStringLiteral("❌ 無法寫入 %1：%2").arg(QDir::toNativeSeparators(path), f.errorString()));
        return EXIT_FAILED;
    }
    out(QStringLiteral("✅ 已寫入案場檔 %1：%2").arg(QDir::toNativeSeparators(path), site_group_line(file, 0)));
    return EXIT_OK;
}

} // namespace tavimor::cli
