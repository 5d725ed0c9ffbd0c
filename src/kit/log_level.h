#pragma once

namespace tavimor {

// How a line of the message log reads: progress and the ready line, a success, a warning (no
// port, a refusal, an abort request, a question to the user), a failure.
enum class LogLevel { info, ok, warn, err };

} // namespace tavimor
