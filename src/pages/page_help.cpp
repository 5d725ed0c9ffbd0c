/*
 * Sets up the help page's titled root layout, a stretch and its banner.
 */
#include "page_help.h"

#include <QVBoxLayout>

namespace tavimor {

PageHelp::PageHelp(PageServices *main, QWidget *parent) : WizardPage(main, parent)
{
    auto *root = page_root(this, main, QStringLiteral("使用說明"));
    root->addStretch(1);
    banner = make_banner();
}

} // namespace tavimor
