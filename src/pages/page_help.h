#pragma once

#include "page_kit.h"

#include <QString>

namespace tavimor {

// The help text: wiring, choosing a scenario, the options, encryption, pairing code versus
// station number, common problems and the band.
extern const QString HELP_HTML;

// A static page that shows HELP_HTML; it has no banner.
class PageHelp : public WizardPage {
    Q_OBJECT
public:
    explicit PageHelp(PageServices *main, QWidget *parent = nullptr);
};

} // namespace tavimor
