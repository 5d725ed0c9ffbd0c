#pragma once

#include "page_kit.h"

namespace tavimor {

// Placeholder until the page is built.
class PageBaud : public WizardPage {
    Q_OBJECT
public:
    explicit PageBaud(PageServices *main, QWidget *parent = nullptr);
};

} // namespace tavimor
