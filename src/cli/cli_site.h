#pragma once

#include "site_file.h"

#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <optional>

namespace tavimor::cli {

// The group a command runs for: a site file's (`--site FILE [--group N]`), or the one the options
// give (`--scenario … --channel … --code … --distance … [--relays N] [--encrypt]`).
struct ChosenGroup {
    GroupOptions options;
    std::optional<SiteFile> file; // when it came from a site file
    int group = 0;                // 0-based, within the file
    [[nodiscard]] QString code() const { return group_code(options); }
};

void add_site_choice(QCommandLineParser &p);
// UsageError for options that do not go together or a file that cannot be read; ValueError for
// options that make no plan and for a bad site file (its message names the line or the key).
[[nodiscard]] ChosenGroup chosen_group(const QCommandLineParser &p);

// The file at `path`, parsed; UsageError when it cannot be read, ValueError when it is no good
// site file.
[[nodiscard]] SiteFile read_site_file(const QString &path);

// `site new` and `site show`: their options, and the command with its words after "site".
void add_site_command_options(QCommandLineParser &p);
int run_site(const QCommandLineParser &p, const QStringList &words);

} // namespace tavimor::cli
