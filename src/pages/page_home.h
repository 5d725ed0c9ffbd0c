#pragma once

#include "page_kit.h"
#include "site_file.h"

#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tavimor {

// The home page: one card per thing the user can do, two to a row, and the site file to open.
class PageHome : public WizardPage {
    Q_OBJECT
public:
    explicit PageHome(PageServices *main, QWidget *parent = nullptr);

    // Reads and opens the site file at `path`. A file of one group opens that group's scenario
    // page at once; with more groups, the page lists them to choose from. A file that cannot be
    // read or is not a good site file changes nothing and says why. True when it was opened.
    bool open_site_file(const QString &path);
    // The group `index` of the file opened here: its scenario page takes its options.
    void open_group(int index);

private:
    void ask_and_open();
    void show_groups();

    QLabel *m_lbl_site;   // the file opened, or what was wrong with the one asked for
    QWidget *m_groups;    // one button per group of a file of several
    QVBoxLayout *m_groups_lay;
    std::optional<OpenedSite> m_site;
    QString m_folder; // of the last file opened
};

} // namespace tavimor
