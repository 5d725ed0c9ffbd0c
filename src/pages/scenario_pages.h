#pragma once

#include "page_kit.h"

namespace tavimor {

// Placeholder until the page is built.
class PageP2P : public WizardPage {
    Q_OBJECT
public:
    explicit PageP2P(PageServices *main, QWidget *parent = nullptr);
};

// Placeholder until the page is built.
class PageP2MP : public WizardPage {
    Q_OBJECT
public:
    explicit PageP2MP(PageServices *main, QWidget *parent = nullptr);
};

// Placeholder until the page is built.
class PageRelay : public WizardPage {
    Q_OBJECT
public:
    explicit PageRelay(PageServices *main, QWidget *parent = nullptr);
};

} // namespace tavimor
