#pragma once

#include "page_kit.h"

namespace tavimor {

// Placeholder until the page is built.
class PageID : public WizardPage {
    Q_OBJECT
public:
    explicit PageID(PageServices *main, QWidget *parent = nullptr);
};

} // namespace tavimor
