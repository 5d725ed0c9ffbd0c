#pragma once

#include "flow_result.h"
#include "lora_link.h"
#include "module_params.h"
#include "port_state.h"

#include <memory>

namespace tavimor {

// No rate of the scan found a module: what the installer should try, in order.
inline const QString NOT_FOUND_MESSAGE = QStringLiteral(
    "找不到模組（各種鮑率都沒回應）。請依序試：\n"
    "1. 先把模組斷電再上電，再按一次\n"
    "2. 確認模組已上電（PWR 燈亮）、接線正確（A對A、B對B 或 TX/RX 交叉）\n"
    "3. COM 埠選對（拔插 USB 看哪個消失又出現）\n"
    "4. 模組通訊格式可能被其他軟體改成非 8N1（本工具只認 8N1）\n"
    "5. 還是不行：長按模組 Reset 鍵恢復出廠（9600/8N1），再試一次");

// A module in command mode that reported none of its settings.
inline const QString EMPTY_READ_MESSAGE = QStringLiteral(
    "讀不到模組的設定（模組有回應，但一項參數也沒有回報）。請再讀一次；若一直這樣，把模組斷電再上電後再試。");

// Baud scan: an open link whose module is in command mode. FlowError / FlowAborted. The port is
// opened as `state` says; its preferred rate goes first, and the rate found becomes it; without a
// state the scan opens the platform's port, takes the usual order and remembers nothing. An abort
// that comes while "+++" is out sets `aborted_at` (when given) to that rate: a module may have
// entered setup mode there.
[[nodiscard]] std::unique_ptr<LoraLink> connect(const QString &port, const Progress &progress, AbortEvent *abort,
                                                PortState *state = nullptr, int *aborted_at = nullptr);
[[nodiscard]] ModuleParams read_params(LoraLink &link, const Progress &progress, AbortEvent *abort);
[[nodiscard]] ModuleParams read_full(LoraLink &link, const Progress &progress, AbortEvent *abort);

FlowResult flow_read_info(const QString &port, const Progress &progress = noop, AbortEvent *abort = nullptr,
                          PortState *state = nullptr);

} // namespace tavimor
