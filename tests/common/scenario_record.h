#pragma once

// The record of a verified scenario write, as the journal keeps it: the group's choices, the
// adapter it went through, the module's values before and the node's values read back.

#include "journal_record.h"
#include "plans.h"

#include <optional>

namespace tavimor::testing {

// Node `node` of a `scenario` group on channel 1 with pairing code 5, written at 北區水廠 on COM3
// through an FT232R with serial number `serial`.
inline JournalRecord scenario_write(const QString &scenario, const PlanNode &node, const QString &distance,
                                    const std::optional<ModuleParams> &before, const QString &serial)
{
    JournalRecord r;
    r.site = QStringLiteral("北區水廠");
    r.operation = Operation::write;
    r.scenario = scenario;
    r.node = node.name;
    r.channel = 1;
    r.code = 5;
    r.distance = distance;
    r.encrypt = false;
    r.outcome = Outcome::verified;
    r.port = QStringLiteral("COM3");
    r.adapter = QStringLiteral("FT232R USB UART");
    r.adapter_serial = serial;
    r.before = before;
    r.params = node.params;
    r.params_from = ParamsFrom::written;
    return r;
}

} // namespace tavimor::testing
