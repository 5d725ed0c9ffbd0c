#include "page_id.h"

#include <QVBoxLayout>

namespace tavimor {

PageID::PageID(PageServices *main, QWidget *parent) : WizardPage(main, parent)
{
    auto *root = page_root(this, main, QStringLiteral("快速設 ID（配對碼）"));
    root->addStretch(1);
    banner = make_banner();
}

} // namespace tavimor
