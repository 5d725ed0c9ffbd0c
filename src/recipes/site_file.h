#pragma once

#include "group_code.h"
#include "json_tree.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <optional>
#include <vector>

namespace tavimor {

// A site file ("案場檔"): what the office prepares once for a site, so that every installer opens
// it and writes the same groups. JSON with a schema version, the site's name and note, and one or
// more groups, each with its public options and how many receivers are expected. It never holds a
// radio password or anything derived from one. Keys this version does not know are kept, where
// they stand, when the file is written again.
inline constexpr int SITE_SCHEMA_VERSION = 1;
inline const QString SITE_SUFFIX = QStringLiteral(".tavimor-site");
inline constexpr int SITE_RECEIVERS_MAX = 9999;
// A site file is a few kilobytes with three levels of { } and [ ]: anything far larger or deeper
// is not one, and is refused before it is read further.
inline constexpr int SITE_FILE_LARGEST = 1 << 20; // bytes
inline constexpr int SITE_FILE_DEPTH = 32;        // nesting of { } and [ ]

struct SiteGroup {
    GroupOptions options;
    std::optional<int> receivers; // one-to-many only: how many receivers the site expects
};

struct SiteFile {
    QString name;
    QString note;
    std::vector<SiteGroup> groups;
    // The file as it was read, unknown keys included, in their order; what writing starts from.
    // A file made here starts empty.
    JsonTree tree;
};

// The content of a site file, or ValueError with a message for the user that names the line, or
// the line and the key, that is wrong. A name, note or group code holding a control character
// (a line break, a tab, written as itself or escaped) is refused.
[[nodiscard]] SiteFile parse_site_file(const QByteArray &bytes);
// The site file that `device` (opened for reading) holds: read no further than SITE_FILE_LARGEST,
// then parsed. What the window and the command line both open a file with.
[[nodiscard]] SiteFile read_site_file(QIODevice &device);
// The file's text: a file read and written again unchanged gives the same bytes.
// ValueError for content that parse_site_file would refuse (an empty name, no group, a group
// whose options make no plan).
[[nodiscard]] QByteArray site_file_bytes(const SiteFile &file);
// The file's whole content in one line, unknown keys included, in their order.
[[nodiscard]] QByteArray site_file_compact(const SiteFile &file);

// The file with group `index` set to `options`; the expected receivers stay while the group is
// still one-to-many. An index past the end adds the group.
[[nodiscard]] SiteFile with_group(SiteFile file, int index, const GroupOptions &options);

// One line per group for people: "第 1 組　7K-3F　一對多　頻道 1　配對碼 5　標準　不加密　接收台 10 台".
[[nodiscard]] QString site_group_line(const SiteFile &file, int index);

// A site file as the window holds it once opened or saved: its content, where it lies and which of
// its groups a page shows.
struct OpenedSite {
    SiteFile file;
    QString path;
    int group = 0;
    [[nodiscard]] QString file_name() const; // the path's last part
};

} // namespace tavimor
