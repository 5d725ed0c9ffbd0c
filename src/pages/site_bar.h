#pragma once

#include "group_code.h"
#include "site_file.h"

#include <QWidget>
#include <optional>

class QLabel;
class QPushButton;

namespace tavimor {

class ScenarioPage;

// What a scenario page shows and does with site files, in its header row: the group code of the
// options chosen, the site file they came from (and whether they still match it), and
// "儲存成案場檔".
class SiteBar : public QWidget {
    Q_OBJECT
public:
    explicit SiteBar(ScenarioPage *page);

    // The options the page's inputs hold now.
    [[nodiscard]] GroupOptions options() const;
    // The page takes the options of the site's group; rows are reset only when they change.
    void open(const OpenedSite &site);
    // Writes the page's options as the group of a site file at `path`: the file this page's
    // options came from, with that group changed and everything else kept, or a new file of one
    // group named `name`. False (the banner says why) when nothing was written.
    bool save_to(const QString &path, const QString &name = {});
    // `site` was saved, from here or another page: when it is the file this bar shows a group of,
    // the bar keeps the file as saved (a later save then keeps what the other page wrote).
    void file_saved(const OpenedSite &site);
    // The group code a write's record names: the site file's, while the options are its group's.
    [[nodiscard]] QString record_code() const;
    // After every change of the options.
    void refresh();

    [[nodiscard]] const std::optional<OpenedSite> &site() const { return m_site; }

private:
    void ask_and_save();
    [[nodiscard]] bool matches_site() const;

    ScenarioPage *m_page;
    QLabel *m_code;
    QLabel *m_file;
    QPushButton *m_save;
    std::optional<OpenedSite> m_site; // opened here or saved from here
};

} // namespace tavimor
