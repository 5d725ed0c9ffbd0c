#pragma once

// Parameter records written as short text in test tables: "tfrq=920 rfrq=923 addr=0005 rssi=-40".
// "-key" removes a key, "key=" sets an empty text. The key names are spelled out here rather than
// taken from the library so that a renamed key shows up as a failing test.

#include "module_params.h"
#include "value_error.h"

#include <QString>
#include <QStringList>
#include <QTest>
#include <functional>
#include <utility>

namespace recipe_tests {

using tavimor::Key;
using tavimor::ModuleParams;

inline const std::pair<const char *, Key> RECORD_KEYS[] = {
    {"tfrq", Key::tfrq}, {"rfrq", Key::rfrq}, {"buad", Key::buad}, {"uamf", Key::uamf},
    {"rapw", Key::rapw}, {"band", Key::band}, {"spft", Key::spft}, {"cdrt", Key::cdrt},
    {"usad", Key::usad}, {"uspw", Key::uspw}, {"addr", Key::addr}, {"ntid", Key::ntid},
    {"rely", Key::rely}};

// Applies the edits to `base`; an unknown key or a non-number fails the calling test.
inline ModuleParams edit(ModuleParams base, const QString &edits)
{
    for (const QString &tok : edits.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const bool remove = tok.startsWith(QLatin1Char('-'));
        const QString name = remove ? tok.mid(1) : tok.section(QLatin1Char('='), 0, 0);
        const QString value = tok.section(QLatin1Char('='), 1);
        if (name == QLatin1String("rssi")) {
            if (remove) {
                base.rssi.reset();
            } else {
                bool ok = false;
                base.rssi = value.toInt(&ok);
                if (!ok)
                    qFatal("bad number in test record: %s", qPrintable(tok));
            }
            continue;
        }
        bool found = false;
        for (const auto &[text, key] : RECORD_KEYS) {
            if (name != QLatin1String(text))
                continue;
            found = true;
            if (remove) {
                base.clear(key);
            } else if (key == Key::addr || key == Key::ntid) {
                base.set_text(key, value);
            } else {
                bool ok = false;
                const int v = value.toInt(&ok);
                if (!ok)
                    qFatal("bad number in test record: %s", qPrintable(tok));
                base.set_num(key, v);
            }
        }
        if (!found)
            qFatal("unknown key in test record: %s", qPrintable(tok));
    }
    return base;
}

inline ModuleParams record(const QString &text) { return edit(ModuleParams{}, text); }

// The record back as text in the same form, every key of RECORD_KEYS in order, absent ones as "-key".
inline QString show(const ModuleParams &p)
{
    QStringList out;
    for (const auto &[text, key] : RECORD_KEYS) {
        const auto v = p.text(key);
        out << (v ? QStringLiteral("%1=%2").arg(QLatin1String(text), *v)
                  : QStringLiteral("-%1").arg(QLatin1String(text)));
    }
    if (p.rssi)
        out << QStringLiteral("rssi=%1").arg(*p.rssi);
    return out.join(QLatin1Char(' '));
}

// The message of the ValueError that `f` throws, or an empty text when it returns.
inline QString failure_of(const std::function<void()> &f)
{
    try {
        f();
    } catch (const tavimor::ValueError &e) {
        return e.message();
    }
    return {};
}

} // namespace recipe_tests
