#pragma once

#include "errors.h"
#include "module_params.h"

#include <QString>
#include <QTime>
#include <optional>

namespace tavimor {

// What a page shows about one module: its values, the port and time they came from, and whether
// they still hold for the module in front of the page. Pages keep this, never the text or HTML
// made from it, and render it when it changes.
struct ModuleView {
    enum class Source {
        read,     // a read
        readback, // read back after a write
    };
    enum class Standing {
        current,      // as the module answered
        before_write, // a change went out since: the module may hold something else now
        earlier,      // a later try on this page did not reach the module: the one there may be another
    };
    ModuleParams values;
    QString port;
    QTime at;
    Source source = Source::read;
    Standing standing = Standing::current;
};

// The module a page shows, kept as a typed value. A failure marks it, another port clears it.
class ShownModule {
public:
    void show(const ModuleParams &values, const QString &port, ModuleView::Source source = ModuleView::Source::read,
              QTime at = QTime::currentTime());
    // A flow of this page failed: after a change went out the values are those before the write;
    // otherwise they are an earlier module's, as far as anyone knows.
    void failed(const Failure &failure);
    // A write went out and nothing was read back.
    void written_unread();
    // True when the port differs from the one the values came from: they are dropped.
    bool port_changed(const QString &port);
    void clear() { m_view.reset(); }
    [[nodiscard]] const std::optional<ModuleView> &view() const { return m_view; }

private:
    std::optional<ModuleView> m_view;
};

// "14:05:09 從 COM3 讀出", or "寫入後讀回 14:05:09 從 COM3".
[[nodiscard]] QString view_stamp(const ModuleView &v);
// The plain heading over values that may no longer hold, empty for current ones:
// "寫入前的讀值（要看寫入後的設定請再讀一次）" or "上一次讀到的（這次沒讀到模組，現在接著的可能是另一台）".
[[nodiscard]] QString view_mark(const ModuleView &v);
// The same as rich text, in the colour of a question.
[[nodiscard]] QString view_mark_html(const ModuleView &v);

} // namespace tavimor
