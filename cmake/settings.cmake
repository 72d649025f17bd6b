# Build settings: which game this build is for, and the service's own names.
set(GAME_MODE "pw" CACHE STRING "Game of this build: rf selects RF Online, anything else Perfect World")
set(KORVANE_RF_LOGIN_HOST "login.rf.korvane.example" CACHE STRING "RF Online login-server hostname")
set(KORVANE_RF_WORLD_HOST "world.rf.korvane.example" CACHE STRING "RF Online world-server hostname")
set(KORVANE_PW_GAME_HOST "game.pw.korvane.example" CACHE STRING "Perfect World game-server hostname")
set(KORVANE_RF_REGISTER_URL "https://rf.korvane.example/" CACHE STRING "RF Online web site root")
set(KORVANE_PW_REGISTER_URL "https://pw.korvane.example/" CACHE STRING "Perfect World web site root")

# The values end up in C string literals and on the tunnel client's command line, so only the
# characters that DNS names and the game mode need are let through.
if(NOT GAME_MODE MATCHES "^[A-Za-z0-9_ -]*$")
  message(FATAL_ERROR "GAME_MODE '${GAME_MODE}' may hold only letters, digits, '_', '-' and spaces")
endif()
set(_korvane_host_regex "^[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*$")
foreach(_host KORVANE_RF_LOGIN_HOST KORVANE_RF_WORLD_HOST KORVANE_PW_GAME_HOST)
  if(NOT ${_host} MATCHES "${_korvane_host_regex}")
    message(FATAL_ERROR "${_host} '${${_host}}' is not a DNS hostname")
  endif()
endforeach()
foreach(_url KORVANE_RF_REGISTER_URL KORVANE_PW_REGISTER_URL)
  string(REGEX REPLACE "^https://(.*)/$" "\\1" _url_host "${${_url}}")
  if(NOT ${_url} MATCHES "^https://.*/$" OR NOT _url_host MATCHES "${_korvane_host_regex}")
    message(FATAL_ERROR "${_url} '${${_url}}' must be the site root https://HOST/")
  endif()
endforeach()

configure_file(${CMAKE_CURRENT_LIST_DIR}/../src/launch/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)
