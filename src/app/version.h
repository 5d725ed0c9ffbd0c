/*
 * Holds the program's title and version as compile-time constants.
 */
#pragma once

namespace tavimor {

inline constexpr char APP_TITLE[] = "Tavimor";
inline constexpr char APP_VERSION[] = "1.1.1";

} // namespace tavimor
