#include "scenario_pages.h"

#include <QVBoxLayout>

namespace tavimor {

PageP2P::PageP2P(PageServices *main, QWidget *parent) : WizardPage(main, parent)
{
    auto *root = page_root(this, main, QStringLiteral("一對一（兩台互傳）"));
    root->addStretch(1);
    banner = make_banner();
}

PageP2MP::PageP2MP(PageServices *main, QWidget *parent) : WizardPage(main, parent)
{
    auto *root = page_root(this, main, QStringLiteral("一對多（一台主機對多台）"));
    root->addStretch(1);
    banner = make_banner();
}

PageRelay::PageRelay(PageServices *main, QWidget *parent) : WizardPage(main, parent)
{
    auto *root = page_root(this, main, QStringLiteral("中繼延伸（距離不夠加中繼）"));
    root->addStretch(1);
    banner = make_banner();
}

} // namespace tavimor
