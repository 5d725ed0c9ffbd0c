#include "site_bar.h"

#include "journal_writer.h"
#include "page_kit.h"
#include "page_services.h"
#include "scenario_page.h"
#include "value_error.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardPaths>

namespace tavimor {

namespace {

// The file's name is cut short in the middle beyond this width; what follows it is always shown.
constexpr int FILE_NAME_WIDTH = 150;

} // namespace

SiteBar::SiteBar(ScenarioPage *page) : QWidget(page), m_page(page)
{
    auto *lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(8);
    m_code = new QLabel(this);
    m_code->setObjectName(QStringLiteral("group_code"));
    m_code->setTextFormat(Qt::RichText);
    m_code->setToolTip(QStringLiteral("這一組的組別碼：由情境、頻道、配對碼、距離、加密與中繼台數算出。"
                                      "兩位師傅念出組別碼比對，一樣就是同一組設定"));
    lay->addWidget(m_code);
    m_file = new QLabel(this);
    m_file->setObjectName(QStringLiteral("site_name"));
    m_file->setTextFormat(Qt::PlainText);
    m_file->hide();
    lay->addWidget(m_file);
    m_save = new QPushButton(QStringLiteral("儲存成案場檔"), this);
    m_save->setObjectName(QStringLiteral("save_site"));
    mark_header_place(m_save);
    m_save->setProperty("compact", true);
    m_save->setToolTip(QStringLiteral("把這一組的選項存成案場檔（.tavimor-site），給其他師傅開啟；不含任何密碼"));
    connect(m_save, &QPushButton::clicked, this, &SiteBar::ask_and_save);
    lay->addWidget(m_save);
}

GroupOptions SiteBar::options() const
{
    GroupOptions o = m_page->options().chosen();
    o.scenario = m_page->kind;
    return o;
}

bool SiteBar::matches_site() const
{
    return m_site && options() == m_site->file.groups.at(static_cast<size_t>(m_site->group)).options;
}

QString SiteBar::record_code() const
{
    return matches_site() ? group_code(options()) : QString();
}

void SiteBar::refresh()
{
    try {
        m_code->setText(QStringLiteral("組別碼 <b style='font-size:15px;color:#1457c8'>%1</b>").arg(group_code(options())));
    } catch (const ValueError &) {
        m_code->clear();
    }
    if (!m_site) {
        m_file->hide();
        return;
    }
    const bool same = matches_site();
    const QString name = m_file->fontMetrics().elidedText(m_site->file_name(), Qt::ElideMiddle, FILE_NAME_WIDTH);
    m_file->setText(same ? QStringLiteral("📄 %1 第 %2 組").arg(name).arg(m_site->group + 1)
                         : QStringLiteral("📄 %1（選項已改）").arg(name));
    QString tip = QStringLiteral("%1\n案場「%2」　%3").arg(QDir::toNativeSeparators(m_site->path), m_site->file.name,
                                                       site_group_line(m_site->file, m_site->group));
    if (!same)
        tip += QStringLiteral("\n這頁的選項和案場檔這一組不同：現在寫入的紀錄不記組別碼。");
    m_file->setToolTip(plain_tooltip(tip));
    m_file->setStyleSheet(QStringLiteral("color:%1;").arg(same ? QStringLiteral("#555") : QLatin1String(COLOR_RUN)));
    m_file->show();
}

void SiteBar::open(const OpenedSite &site)
{
    const GroupOptions &o = site.file.groups.at(static_cast<size_t>(site.group)).options;
    const bool changed = options() != o;
    m_site = site;
    if (changed) {
        m_page->set_options(o);
        m_page->on_options_changed(); // once, for all of them; it refreshes this bar as well
    }
    m_page->fold_options(false);
    refresh();
    m_page->banner->show_message({QStringLiteral("已照案場檔「%1」設好第 %2 組（組別碼 %3）。%4")
                                      .arg(site.file_name())
                                      .arg(site.group + 1)
                                      .arg(group_code(o))
                                      .arg(changed ? QStringLiteral("接上第一台模組開始寫入。")
                                                   : QStringLiteral("選項本來就一樣，已寫的台數照舊。")),
                                  BannerTone::hint});
}

bool SiteBar::save_to(const QString &path, const QString &name)
{
    SiteFile file;
    int index = 0;
    if (m_site) {
        file = m_site->file;
        index = m_site->group;
    }
    if (!name.trimmed().isEmpty())
        file.name = name.trimmed();
    file = with_group(file, index, options());
    QByteArray bytes;
    try {
        bytes = site_file_bytes(file);
    } catch (const ValueError &e) {
        m_page->banner->show_message({QStringLiteral("❌ 沒有存檔：%1").arg(e.message()), BannerTone::fail});
        return false;
    }
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
        m_page->banner->show_message(
            {QStringLiteral("❌ 無法儲存 %1：%2").arg(QDir::toNativeSeparators(path), out.errorString()), BannerTone::fail});
        return false;
    }
    m_site = OpenedSite{file, path, index};
    refresh();
    if (m_page->main)
        m_page->main->site_saved(*m_site);
    m_page->banner->show_message({QStringLiteral("✅ 已存成案場檔 %1（案場「%2」，組別碼 %3）")
                                      .arg(QDir::toNativeSeparators(path), file.name, group_code(options())),
                                  BannerTone::ok});
    return true;
}

void SiteBar::file_saved(const OpenedSite &site)
{
    if (!m_site || m_site->path != site.path || static_cast<size_t>(m_site->group) >= site.file.groups.size())
        return;
    m_site->file = site.file;
    refresh();
}

void SiteBar::ask_and_save()
{
    QString name = m_site ? m_site->file.name : QString();
    if (name.isEmpty() && m_page->main && m_page->main->journal_writer())
        name = m_page->main->journal_writer()->site();
    if (name.isEmpty()) {
        bool ok = false;
        name = QInputDialog::getText(this, QStringLiteral("儲存成案場檔"), QStringLiteral("案場名稱（例如：北區水廠 二期）"),
                                     QLineEdit::Normal, QString(), &ok)
                   .trimmed();
        if (!ok || name.isEmpty())
            return;
    }
    QString start = m_site ? m_site->path : QString();
    if (start.isEmpty()) {
        QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (folder.isEmpty() || !QDir(folder).exists())
            folder = QDir::homePath();
        start = QDir(folder).filePath(name + SITE_SUFFIX);
    }
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("儲存成案場檔"), start,
                                                QStringLiteral("案場檔 (*%1)").arg(SITE_SUFFIX));
    if (path.isEmpty())
        return;
    if (!path.endsWith(SITE_SUFFIX))
        path += SITE_SUFFIX;
    save_to(path, name);
}

} // namespace tavimor
