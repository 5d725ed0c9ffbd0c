#include "page_baud.h"

#include <QVBoxLayout>

namespace tavimor {

PageBaud::PageBaud(PageServices *main, QWidget *parent) : WizardPage(main, parent)
{
    auto *root = page_root(this, main, QStringLiteral("鮑率設定"));
    root->addStretch(1);
    banner = make_banner();
}

} // namespace tavimor
