#pragma once

#include "page_kit.h"

namespace tavimor {

// The home page: one card per thing the user can do, two to a row.
class PageHome : public WizardPage {
    Q_OBJECT
public:
    explicit PageHome(PageServices *main, QWidget *parent = nullptr);
};

} // namespace tavimor
