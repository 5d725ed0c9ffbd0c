/*
 * Stores records and site changes as one compact JSON object per line until they can be handed on.
 * add() appends lines, while merge() parses the whole file, passes the entries to its callback and
 * deletes the file once the callback accepts them. Both take the same lock file before touching
 * the data and hold it until they return.
 */
#include "side_file.h"

#include "journal_columns.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>

namespace tavimor {

namespace {

const QString SET_SITE_KEY = QStringLiteral("set_site");

// How long adding waits for another process's lock on the side file, and merging (which can
// always be done later).
constexpr int ADD_WAIT_MS = 2000;
constexpr int MERGE_WAIT_MS = 500;

QString lock_path(const QString &side)
{
    return side + QStringLiteral(".lock");
}

std::vector<SideEntry> parse(const QByteArray &bytes)
{
    std::vector<SideEntry> out;
    for (const QByteArray &line : bytes.split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.isEmpty())
            continue; // an empty line, or one cut short when its writer was stopped
        SideEntry e;
        // The key alone tells a site change from a record, so a stored record must not use it.
        if (o.contains(SET_SITE_KEY))
            e.site = o.value(SET_SITE_KEY).toString();
        else
            e.record = record_from_stored_json(o);
        out.push_back(std::move(e));
    }
    return out;
}

} // namespace

SideFile::SideFile(const QString &journal_path)
{
    const QFileInfo info(journal_path);
    // Only the last suffix is dropped: "a.b.sqlite" gives "a.b-pending.jsonl" in the same folder.
    m_path = info.absoluteDir().filePath(info.completeBaseName() + QStringLiteral("-pending.jsonl"));
}

SideFile SideFile::at(const QString &file)
{
    SideFile f;
    f.m_path = QFileInfo(file).absoluteFilePath();
    return f;
}

QString SideFile::folder() const
{
    return QDir::toNativeSeparators(QFileInfo(m_path).absolutePath());
}

QString SideFile::add(const std::vector<JournalRecord> &records, const std::optional<QString> &site) const
{
    QList<QByteArray> lines;
    // An empty site still writes a line; only an absent one means no change.
    if (site)
        lines << QJsonDocument(QJsonObject{{SET_SITE_KEY, site->trimmed()}}).toJson(QJsonDocument::Compact);
    for (const JournalRecord &r : records)
        lines << QJsonDocument(record_stored_json(r)).toJson(QJsonDocument::Compact);
    if (lines.isEmpty())
        return {};

    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QLockFile lock(lock_path(m_path));
    if (!lock.tryLock(ADD_WAIT_MS))
        return lock.error() == QLockFile::LockFailedError ? QStringLiteral("%1 被占用").arg(m_path)
                                                          : QStringLiteral("%1 無法建立").arg(lock_path(m_path));
    QFile f(m_path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return f.errorString();
    // Compact JSON holds no raw line break, so parse() can split on them.
    for (const QByteArray &line : lines)
        if (f.write(line + '\n') < 0)
            return f.errorString();
    if (!f.flush())
        return f.errorString();
    return {};
}

bool SideFile::merge(const std::function<bool(const std::vector<SideEntry> &)> &store) const
{
    if (!QFileInfo::exists(m_path))
        return true;
    QLockFile lock(lock_path(m_path));
    if (!lock.tryLock(MERGE_WAIT_MS))
        return false;
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // The lock stays held while store runs, so store must not call add() on this file.
    const std::vector<SideEntry> all = parse(f.readAll());
    // Windows does not remove a file that is still open here.
    f.close();
    if (!store(all))
        return false;
    QFile::remove(m_path);
    return true;
}

} // namespace tavimor
