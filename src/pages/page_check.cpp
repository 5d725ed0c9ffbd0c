#include "page_check.h"

#include <QVBoxLayout>

namespace tavimor {

PageCheck::PageCheck(PageServices *main, QWidget *parent) : WizardPage(main, parent)
{
    auto *root = page_root(this, main, QStringLiteral("檢查這台／救援"));
    root->addStretch(1);
    banner = make_banner();
}

} // namespace tavimor
