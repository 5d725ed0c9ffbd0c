#pragma once

#include "page_kit.h"

namespace tavimor {

// Placeholder until the page is built.
class PageCheck : public WizardPage {
    Q_OBJECT
public:
    explicit PageCheck(PageServices *main, QWidget *parent = nullptr);
};

} // namespace tavimor
