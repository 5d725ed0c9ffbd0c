#include "page_home.h"

#include "page_kit.h"
#include "page_services.h"
#include "value_error.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace tavimor {

namespace {

struct Card {
    const char *caption;
    const char *description;
    // Passed to go_to on a click, so it must be a page name that go_to knows. It is read as
    // Latin-1, unlike the two UTF-8 texts above.
    const char *key;
};

const Card CARDS[] = {
    {"🔁  一對一（兩台互傳）", "最常用：兩台模組像一條無線延長線", "p2p"},
    {"📢  一對多（一台對多台）", "一台主機發話，多台接收", "p2mp"},
    {"📡  中繼延伸（距離不夠）", "中間加 1~2 台中繼台幫忙轉發", "relay"},
    {"🔢  快速設 ID（配對碼）", "只改這台的編號，其他設定不動", "id"},
    {"\u2699  鮑率設定", "模組與你的設備之間的傳輸速度，預設 9600", "baud"},
    {"🩺  檢查這台／救援", "看這台目前是什麼設定；恢復預設值", "check"},
    {"📖  使用說明", "接線、選項意思、常見問題", "help"},
    {"📋  安裝紀錄", "每台做過什麼、有沒有確認；匯出報告給客戶", "journal"},
};

} // namespace

PageHome::PageHome(PageServices *main, QWidget *parent) : WizardPage(main, parent)
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(24, 10, 24, 10);
    root->setSpacing(8);

    // The title, with the site file to open at its right: a site file prepared in the office sets
    // its group's options on the scenario page at once.
    auto *head = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("你想做什麼？"), this);
    title->setObjectName(QStringLiteral("pagetitle"));
    head->addWidget(title);
    head->addStretch(1);
    auto *btn_open = new QPushButton(QStringLiteral("📂  開啟案場檔"), this);
    btn_open->setObjectName(QStringLiteral("open_site"));
    mark_header_place(btn_open);
    btn_open->setToolTip(QStringLiteral("開啟辦公室準備好的案場檔（.tavimor-site）：情境、頻道、配對碼、距離、加密都照檔案設好"));
    connect(btn_open, &QPushButton::clicked, this, &PageHome::ask_and_open);
    head->addWidget(btn_open);
    root->addLayout(head);
    auto *sub = new QLabel(QStringLiteral("選一個情境，接上模組，照畫面一步一步做就好。"), this);
    sub->setStyleSheet(QStringLiteral("color:#666;"));
    root->addWidget(sub);

    // The file opened (or what was wrong with one) and, for a file of several groups, one button
    // a group: above the cards, since with a file open its groups are what comes next.
    m_lbl_site = new QLabel(this);
    m_lbl_site->setObjectName(QStringLiteral("site_file"));
    m_lbl_site->setWordWrap(true);
    m_lbl_site->setTextFormat(Qt::PlainText); // the file's name, the site's name and note
    m_lbl_site->hide();
    root->addWidget(m_lbl_site);
    m_groups = new QWidget(this);
    m_groups_lay = new QVBoxLayout(m_groups);
    m_groups_lay->setContentsMargins(0, 0, 0, 0);
    m_groups_lay->setSpacing(4);
    m_groups->hide();
    root->addWidget(m_groups);

    auto *grid = new QGridLayout;
    grid->setSpacing(8);
    int i = 0;
    for (const Card &card : CARDS) {
        const QString text = QString::fromUtf8(card.caption) + QStringLiteral("\n\u3000\u3000")
                             + QString::fromUtf8(card.description);
        auto *btn = new QPushButton(text, this);
        btn->setObjectName(QStringLiteral("card"));
        press_on_enter(btn);
        const QString key = QString::fromLatin1(card.key);
        connect(btn, &QPushButton::clicked, this, [main, key] { main->go_to(key); });
        grid->addWidget(btn, i / 2, i % 2);
        ++i;
    }
    root->addLayout(grid);
    root->addStretch(1);
}

void PageHome::ask_and_open()
{
    QString folder = m_folder;
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("開啟案場檔"), folder,
                                                      QStringLiteral("案場檔 (*%1);;所有檔案 (*)").arg(SITE_SUFFIX));
    if (!path.isEmpty())
        open_site_file(path);
}

bool PageHome::open_site_file(const QString &path)
{
    const QString shown = QFileInfo(path).fileName();
    auto refuse = [&](const QString &why) {
        const QString text = QStringLiteral("❌ 無法開啟「%1」：%2").arg(shown, why);
        // The log tells it too, so that its newest line never speaks of a file opened before.
        if (main)
            main->log(text, LogLevel::err);
        m_lbl_site->setText(text);
        m_lbl_site->setStyleSheet(QStringLiteral("color:%1;").arg(QLatin1String(COLOR_FAIL)));
        m_lbl_site->show();
        return false;
    };
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return refuse(f.errorString());
    SiteFile file;
    try {
        file = read_site_file(f);
    } catch (const ValueError &e) {
        return refuse(e.message());
    }
    m_site = OpenedSite{file, path, 0};
    m_folder = QFileInfo(path).absolutePath();
    m_lbl_site->setStyleSheet(QStringLiteral("color:#333;"));
    m_lbl_site->show();
    m_lbl_site->setText(QStringLiteral("案場檔：%1（案場「%2」，%3 組）%4")
                            .arg(shown, file.name)
                            .arg(file.groups.size())
                            .arg(file.note.isEmpty() ? QString() : QStringLiteral("　") + file.note));
    show_groups();
    if (file.groups.size() == 1)
        open_group(0);
    else if (main)
        main->log(QStringLiteral("已開啟案場檔 %1（案場「%2」，%3 組）：請在首頁選一組。")
                      .arg(shown, file.name)
                      .arg(file.groups.size()),
                  LogLevel::info);
    return true;
}

void PageHome::show_groups()
{
    while (QLayoutItem *item = m_groups_lay->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
    const bool several = m_site && m_site->file.groups.size() > 1;
    m_groups->setVisible(several);
    if (!several)
        return;
    for (int i = 0; i < static_cast<int>(m_site->file.groups.size()); ++i) {
        auto *btn = new QPushButton(site_group_line(m_site->file, i), m_groups);
        btn->setObjectName(QStringLiteral("site_group"));
        press_on_enter(btn);
        btn->setProperty("compact", true);
        btn->setStyleSheet(QStringLiteral("text-align:left;"));
        connect(btn, &QPushButton::clicked, this, [this, i] { open_group(i); });
        m_groups_lay->addWidget(btn);
    }
}

void PageHome::open_group(int index)
{
    if (!m_site || index < 0 || static_cast<size_t>(index) >= m_site->file.groups.size() || !main)
        return;
    m_site->group = index;
    main->open_site(*m_site);
}

} // namespace tavimor
