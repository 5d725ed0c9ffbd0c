#include "journal_model.h"

#include "channels.h"
#include "page_kit.h"
#include "value_error.h"

#include <QColor>
#include <algorithm>

namespace tavimor {

const char *outcome_colour(Outcome o)
{
    switch (o) {
    case Outcome::verified:
    case Outcome::held:
    case Outcome::link_ok:
        return COLOR_OK;
    case Outcome::failed:
    case Outcome::link_failed:
        return COLOR_FAIL;
    case Outcome::conflict:
    case Outcome::maybe_written:
        return COLOR_RUN;
    case Outcome::read:
    case Outcome::aborted:
        break;
    }
    return "#555";
}

void JournalModel::set_records(std::vector<JournalRecord> records)
{
    const int total = static_cast<int>(records.size());
    set_listing(total, std::move(records));
}

void JournalModel::set_listing(int total, std::vector<JournalRecord> first)
{
    beginResetModel();
    m_records = std::move(first);
    m_total = std::max(total, static_cast<int>(m_records.size()));
    m_asked = false;
    m_ended = static_cast<int>(m_records.size()) >= m_total;
    endResetModel();
}

void JournalModel::add_page(std::vector<JournalRecord> page, bool last)
{
    m_asked = false;
    if (!page.empty()) {
        const int from = static_cast<int>(m_records.size());
        beginInsertRows({}, from, from + static_cast<int>(page.size()) - 1);
        for (JournalRecord &r : page)
            m_records.push_back(std::move(r));
        endInsertRows();
    }
    // Records added meanwhile are newer, at the top of the next list: this one ends where its
    // pages end.
    if (last || static_cast<int>(m_records.size()) >= m_total) {
        m_total = static_cast<int>(m_records.size());
        m_ended = true;
    }
}

void JournalModel::end_here()
{
    m_asked = false;
    m_ended = true;
}

bool JournalModel::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && !m_ended && !m_asked && m_more && !m_records.empty();
}

void JournalModel::fetchMore(const QModelIndex &parent)
{
    if (!canFetchMore(parent))
        return;
    m_asked = true;
    m_more(m_records.back());
}

const JournalRecord *JournalModel::record(int row) const
{
    if (row < 0 || row >= static_cast<int>(m_records.size()))
        return nullptr;
    return &m_records[static_cast<std::size_t>(row)];
}

int JournalModel::rowCount(const QModelIndex &parent) const
{
    // A table has no child rows, so a valid parent must report zero.
    return parent.isValid() ? 0 : static_cast<int>(m_records.size());
}

int JournalModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : col_count;
}

QVariant JournalModel::data(const QModelIndex &index, int role) const
{
    const JournalRecord *r = record(index.row());
    if (!r)
        return {};
    // This has to come before the role filter below, which would discard the colour request.
    if (role == Qt::ForegroundRole && index.column() == col_outcome)
        return QColor(QLatin1String(outcome_colour(r->outcome)));
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    switch (index.column()) {
    case col_time:
        return r->at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case col_site:
        return r->site;
    case col_port:
        return r->port;
    case col_role:
        return record_role(*r);
    case col_channel:
        return r->channel ? QVariant(*r->channel) : QVariant();
    case col_code:
        return r->code ? QVariant(*r->code) : QVariant();
    case col_distance:
        if (r->distance.isEmpty())
            return {};
        try {
            // The short name ("標準"); the tooltip has the whole.
            const QString name = dist_mode(r->distance).name;
            // U+FF08 is the full-width opening bracket; a name without one is shown whole.
            return role == Qt::ToolTipRole ? name : name.section(QChar(0xff08), 0, 0);
        } catch (const ValueError &) {
            // A distance that dist_mode rejects still appears, as the stored text.
            return r->distance;
        }
    case col_outcome:
        if (role == Qt::ToolTipRole && !r->message.isEmpty())
            return r->message;
        return outcome_text(r->outcome);
    default:
        return {};
    }
}

QVariant JournalModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // The order must follow the Column enum, because the section number is the index.
    static const char *const HEADS[col_count] = {"時間", "案場", "連接埠", "動作／角色", "頻道", "配對碼", "距離", "結果"};
    return section >= 0 && section < col_count ? QVariant(QString::fromUtf8(HEADS[section])) : QVariant();
}

} // namespace tavimor
