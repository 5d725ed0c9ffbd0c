#pragma once

#include <QByteArray>
#include <QSet>

namespace tavimor {

// Qt's PDF writer tells a reader which character each glyph of an embedded font stands for (the
// font's ToUnicode map) by the lowest code point that the font maps to that glyph. CJK fonts draw
// many ideographs and their Kangxi radicals with one glyph, so copying, searching or extracting the
// text gives back "⼀對⼀" for "一對一". This puts the character that was drawn back into those
// entries: a code point of the map that was not drawn, whose compatibility form is a character
// that was drawn, is replaced by it. Each entry keeps its length, so every offset in the file
// stays right; an entry that starts a run of consecutive code points is left as it is, since
// changing it would change the whole run. Returns the PDF with its maps mended.
[[nodiscard]] QByteArray restore_drawn_text(QByteArray pdf, const QSet<char16_t> &drawn);

} // namespace tavimor
