# The two build settings that the module protocol depends on. Their values reach the code as
# compile-time constants through a generated header and are never printed by the build.
set(FACTORY_PASSWORD "5a3c91e0" CACHE STRING "Radio password that modules carry from the factory (8 lower-case hex digits)")
set(PAIR_PW_PREFIX "TavimorGroup1:" CACHE STRING "Text from which group radio passwords are derived (14 printable ASCII characters, the last a colon)")
set(COMPANY_URL "www.holvern.example" CACHE STRING "Maker's web address shown in the footer (bare host name)")
mark_as_advanced(FACTORY_PASSWORD PAIR_PW_PREFIX)

if(NOT FACTORY_PASSWORD MATCHES "^[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]$")
    message(FATAL_ERROR "FACTORY_PASSWORD must be exactly 8 lower-case hexadecimal digits (0-9, a-f).")
endif()
string(LENGTH "${PAIR_PW_PREFIX}" _prefix_len)
if(NOT _prefix_len EQUAL 14 OR NOT PAIR_PW_PREFIX MATCHES "^[ -~]*:$")
    message(FATAL_ERROR "PAIR_PW_PREFIX must be exactly 14 printable ASCII characters, the last a colon.")
endif()
if(NOT COMPANY_URL MATCHES "^[A-Za-z0-9.-]+$")
    message(FATAL_ERROR "COMPANY_URL must be a bare host name (letters, digits, dots and hyphens).")
endif()

# Emit the texts as byte lists so that no character of the value needs escaping in C++.
function(_tavimor_bytes out text)
    string(HEX "${text}" hex)
    string(REGEX REPLACE "(..)" "'\\\\x\\1'," bytes "${hex}")
    set(${out} "${bytes}" PARENT_SCOPE)
endfunction()
_tavimor_bytes(TAVIMOR_FACTORY_PASSWORD_BYTES "${FACTORY_PASSWORD}")
_tavimor_bytes(TAVIMOR_PAIR_PW_PREFIX_BYTES "${PAIR_PW_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)
