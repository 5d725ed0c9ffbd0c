/*
 * Builds the start page from a table of cards, turning each entry into a button that hands its key
 * to go_to. Adding a card takes one more entry in CARDS, as the grid position follows from the
 * running index.
 */
#include "page_home.h"

#include "page_services.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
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

    auto *title = new QLabel(QStringLiteral("你想做什麼？"), this);
    title->setObjectName(QStringLiteral("pagetitle"));
    root->addWidget(title);
    auto *sub = new QLabel(QStringLiteral("選一個情境，接上模組，照畫面一步一步做就好。"), this);
    sub->setStyleSheet(QStringLiteral("color:#666;"));
    root->addWidget(sub);

    auto *grid = new QGridLayout;
    grid->setSpacing(8);
    int i = 0;
    for (const Card &card : CARDS) {
        // The two ideographic spaces indent the description under the caption.
        const QString text = QString::fromUtf8(card.caption) + QStringLiteral("\n\u3000\u3000")
                             + QString::fromUtf8(card.description);
        auto *btn = new QPushButton(text, this);
        btn->setObjectName(QStringLiteral("card"));
        const QString key = QString::fromLatin1(card.key);
        // key is captured by value because the click comes long after this loop pass has ended.
        connect(btn, &QPushButton::clicked, this, [main, key] { main->go_to(key); });
        // Fills the grid row by row: index 5 lands in row 2, column 1.
        grid->addWidget(btn, i / 2, i % 2);
        ++i;
    }
    root->addLayout(grid);
    root->addStretch(1);
}

} // namespace tavimor
