#pragma once

#include "page_kit.h"

namespace tavimor {

// Placeholder until the page is built.
class PageHelp : public WizardPage {
    Q_OBJECT
public:
    explicit PageHelp(PageServices *main, QWidget *parent = nullptr);
};

} // namespace tavimor
