#include "module_view.h"

#include "page_kit.h"

namespace tavimor {

void ShownModule::show(const ModuleParams &values, const QString &port, ModuleView::Source source, QTime at)
{
    m_view = ModuleView{values, port, at, source, ModuleView::Standing::current};
}

void ShownModule::failed(const Failure &failure)
{
    if (!m_view)
        return;
    if (failure.maybe_written())
        m_view->standing = ModuleView::Standing::before_write;
    else if (m_view->standing == ModuleView::Standing::current)
        m_view->standing = ModuleView::Standing::earlier;
}

void ShownModule::written_unread()
{
    if (m_view)
        m_view->standing = ModuleView::Standing::before_write;
}

bool ShownModule::port_changed(const QString &port)
{
    if (!m_view || m_view->port == port)
        return false;
    m_view.reset();
    return true;
}

QString view_stamp(const ModuleView &v)
{
    const QString hms = v.at.toString(QStringLiteral("HH:mm:ss"));
    if (v.source == ModuleView::Source::readback)
        return QStringLiteral("寫入後讀回 %1 從 %2").arg(hms, v.port);
    if (v.port.isEmpty())
        return QStringLiteral("%1 讀出").arg(hms);
    return QStringLiteral("%1 從 %2 讀出").arg(hms, v.port);
}

namespace {

std::pair<QString, QString> mark_parts(const ModuleView &v)
{
    switch (v.standing) {
    case ModuleView::Standing::before_write:
        return {QStringLiteral("寫入前的讀值"), QStringLiteral("（要看寫入後的設定請再讀一次）")};
    case ModuleView::Standing::earlier:
        return {QStringLiteral("上一次讀到的"), QStringLiteral("（這次沒讀到模組，現在接著的可能是另一台）")};
    case ModuleView::Standing::current:
        break;
    }
    return {};
}

} // namespace

QString view_mark(const ModuleView &v)
{
    const auto [head, note] = mark_parts(v);
    return head + note;
}

QString view_mark_html(const ModuleView &v)
{
    const auto [head, note] = mark_parts(v);
    if (head.isEmpty())
        return {};
    return QStringLiteral("<b style='color:%1'>%2</b><span style='color:%1'>%3</span>")
        .arg(QLatin1String(COLOR_RUN), head, note);
}

} // namespace tavimor
