#include "theme.h"

#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QStyleFactory>
#include <utility>

namespace tavimor {

namespace {

const std::pair<QPalette::ColorRole, const char *> PALETTE_COLOURS[] = {
    {QPalette::Window, "#f4f5f7"},
    {QPalette::WindowText, "#1c1c1c"},
    {QPalette::Base, "#ffffff"},
    {QPalette::AlternateBase, "#eef0f3"},
    {QPalette::Text, "#1c1c1c"},
    {QPalette::Button, "#ffffff"},
    {QPalette::ButtonText, "#1c1c1c"},
    {QPalette::ToolTipBase, "#ffffdc"},
    {QPalette::ToolTipText, "#1c1c1c"},
    {QPalette::Highlight, "#2f6fdf"},
    {QPalette::HighlightedText, "#ffffff"},
    {QPalette::PlaceholderText, "#909090"},
};

// A disabled control reads as disabled whatever its kind: grey text on a muted face. These
// replace the colours above in the disabled group only.
const std::pair<QPalette::ColorRole, const char *> DISABLED_COLOURS[] = {
    {QPalette::WindowText, "#a0a0a0"},
    {QPalette::Text, "#a0a0a0"},
    {QPalette::ButtonText, "#a0a0a0"},
    {QPalette::Base, "#f4f5f7"},
    {QPalette::Button, "#f0f0f0"},
};

const char STYLE_SHEET[] =
    "* { font-size: 14px; }\n"
    "QComboBox QAbstractItemView { background:#ffffff; color:#1c1c1c; "
    "selection-background-color:#2f6fdf; selection-color:#ffffff; }\n"
    "QToolTip { background:#ffffdc; color:#1c1c1c; border:1px solid #b0b0b0; }\n"
    "QGroupBox { font-weight:bold; border:1px solid #c9ccd2; border-radius:6px; margin-top:12px; "
    "padding-top:6px; background:#ffffff; }\n"
    "QGroupBox::title { subcontrol-origin:margin; left:10px; padding:0 4px; }\n"
    "QPushButton { padding:6px 14px; border:1px solid #b8bcc4; border-radius:6px; background:#ffffff; }\n"
    "QPushButton:hover { background:#eef3ff; }\n"
    "QPushButton:pressed { background:#dde7fb; }\n"
    "QPushButton:disabled { color:#a0a0a0; background:#f0f0f0; border-color:#d8dbe0; }\n"
    // Buttons of the window's frame (the connection bar, a page's way back): lower than a page's own.
    "QPushButton[compact=\"true\"] { padding:3px 12px; }\n"
    "QPushButton#card { font-size:17px; font-weight:bold; text-align:left; padding:14px 18px; "
    "min-height:56px; }\n"
    "QPushButton#write { font-size:15px; font-weight:bold; background:#2f6fdf; color:#ffffff; "
    "border:none; padding:9px 18px; }\n"
    "QPushButton#write[row=\"true\"] { padding:4px 18px; }\n"
    "QPushButton#write:hover { background:#2558b8; }\n"
    "QPushButton#write:disabled { background:#b9c6dd; color:#f0f0f0; }\n"
    "QPushButton#danger { color:#c01818; }\n"
    "QPushButton#danger:disabled { color:#a0a0a0; }\n"
    // The keyboard's place: a ring 2 px wide (3 px on the blue buttons) on whatever has the focus;
    // the padding gives back what the wider border takes, so nothing moves.
    "QPushButton:focus { border:2px solid #0d47b8; padding:5px 13px; }\n"
    "QPushButton[compact=\"true\"]:focus { padding:2px 11px; }\n"
    "QPushButton#card:focus { padding:13px 17px; }\n"
    "QPushButton#write:focus { border:3px solid #0a1f52; padding:6px 15px; }\n"
    "QPushButton#write[row=\"true\"]:focus { padding:1px 15px; }\n"
    "QCheckBox, QRadioButton { border:2px solid transparent; border-radius:4px; padding:1px 2px; }\n"
    "QCheckBox:focus, QRadioButton:focus { border-color:#0d47b8; }\n"
    "QGroupBox:focus { border:2px solid #0d47b8; }\n"
    "QComboBox:focus, QAbstractSpinBox:focus, QLineEdit:focus, QTextBrowser:focus, QAbstractItemView:focus { "
    "border:2px solid #0d47b8; "
    "border-radius:3px; }\n"
    "QLabel#pagetitle { font-size:20px; font-weight:bold; }\n"
    "QLabel#banner { font-size:16px; font-weight:bold; padding:3px 8px; }\n"
    // A folded checkable box shows its title and tick only, without an empty frame under it.
    "QGroupBox[folded=\"true\"] { border-left:none; border-right:none; border-bottom:none; border-radius:0; "
    "background:#f4f5f7; padding-top:0; }\n"
    // Scroll bars with a handle that stands out on white.
    "QScrollBar:vertical { background:#eef0f3; width:12px; margin:0; }\n"
    "QScrollBar:horizontal { background:#eef0f3; height:12px; margin:0; }\n"
    "QScrollBar::handle { background:#a9aeb8; border-radius:4px; margin:2px; }\n"
    "QScrollBar::handle:vertical { min-height:28px; }\n"
    "QScrollBar::handle:horizontal { min-width:28px; }\n"
    "QScrollBar::handle:hover { background:#858c99; }\n"
    "QScrollBar::handle:disabled { background:#d3d6dc; }\n"
    "QScrollBar::add-line, QScrollBar::sub-line { width:0; height:0; border:none; background:none; }\n"
    "QScrollBar::add-page, QScrollBar::sub-page { background:none; }\n";

} // namespace

void apply_light_theme(QApplication &app)
{
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette pal;
    for (const auto &[role, colour] : PALETTE_COLOURS)
        pal.setColor(role, QColor(QLatin1String(colour))); // every colour group alike
    for (const auto &[role, colour] : DISABLED_COLOURS)
        pal.setColor(QPalette::Disabled, role, QColor(QLatin1String(colour)));
    app.setPalette(pal);
    app.setStyleSheet(QLatin1String(STYLE_SHEET));
}

} // namespace tavimor
