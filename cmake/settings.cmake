# Build settings: which game this build is for, and the service's own names.
set(GAME_MODE "pw" CACHE STRING "Game of this build: rf selects RF Online, anything else Perfect World")
set(KORVANE_RF_LOGIN_HOST "login.rf.korvane.example" CACHE STRING "RF Online login-server hostname")
set(KORVANE_RF_WORLD_HOST "world.rf.korvane.example" CACHE STRING "RF Online world-server hostname")
set(KORVANE_PW_GAME_HOST "game.pw.korvane.example" CACHE STRING "Perfect World game-server hostname")
set(KORVANE_RF_REGISTER_URL "https://rf.korvane.example/" CACHE STRING "RF Online web site root")
set(KORVANE_PW_REGISTER_URL "https://pw.korvane.example/" CACHE STRING "Perfect World web site root")
# The operator's side: where the named tunnel sends each hostname. The defaults are the ports of
# the profiles' local addresses, so a game server beside the tunnel client answers as a
# player's game expects.
set(KORVANE_RF_LOGIN_ORIGIN "tcp://localhost:27800" CACHE STRING "RF Online login server as the tunnel reaches it: tcp://HOST:PORT")
set(KORVANE_RF_WORLD_ORIGIN "tcp://localhost:27801" CACHE STRING "RF Online world server as the tunnel reaches it: tcp://HOST:PORT")
set(KORVANE_PW_GAME_ORIGIN "tcp://localhost:29000" CACHE STRING "Perfect World game server as the tunnel reaches it: tcp://HOST:PORT")
set(KORVANE_TUNNEL_ID "" CACHE STRING "UUID of the named tunnel (cloudflared tunnel create); placeholders in the server kit when empty")
set(KORVANE_PACKAGE_VERSION "${PROJECT_VERSION}" CACHE STRING "Version in the release package's name and guide: a new one for every package, such as after a rotated secret")
set(KORVANE_SERVER_SYSTEM "linux" CACHE STRING "System of the game servers' machine, which the server kit is made for: linux or windows")
set(KORVANE_TUNNEL_CREDENTIALS "" CACHE STRING "The tunnel's credentials file on the server; when empty /etc/cloudflared/<UUID>.json (linux), C:\\Windows\\System32\\config\\systemprofile\\.cloudflared\\<UUID>.json (windows)")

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

# DNS names are case-blind, but cloudflared matches the name it is asked about against its
# rules' lower-cased hostnames as given: the launcher, the kit and the checks all use them in
# lower case (these plain variables hide the cache's spelling from here on).
foreach(_host KORVANE_RF_LOGIN_HOST KORVANE_RF_WORLD_HOST KORVANE_PW_GAME_HOST)
  string(TOLOWER "${${_host}}" ${_host})
endforeach()

# Only exactly rf selects RF Online; a spelling that looks like it builds the other game.
string(STRIP "${GAME_MODE}" _mode_stripped)
string(TOLOWER "${_mode_stripped}" _mode_folded)
if(NOT GAME_MODE STREQUAL "rf" AND _mode_folded STREQUAL "rf")
  message(WARNING "GAME_MODE '${GAME_MODE}' is not exactly rf: this build is for Perfect World. Set -DGAME_MODE=rf for RF Online.")
endif()

# Two rules for one hostname would leave the second unreachable on the server's side.
if(KORVANE_RF_LOGIN_HOST STREQUAL KORVANE_RF_WORLD_HOST)
  message(FATAL_ERROR "KORVANE_RF_WORLD_HOST '$CACHE{KORVANE_RF_WORLD_HOST}' must differ from KORVANE_RF_LOGIN_HOST (DNS names are case-blind)")
endif()

# Origins end up in the tunnel's YAML and in C string literals: tcp://HOST:PORT, HOST a DNS name
# or a dotted IPv4 address (four octets 0-255 without leading zeros, which some resolvers read
# as octal), PORT 1-65535.
foreach(_origin KORVANE_RF_LOGIN_ORIGIN KORVANE_RF_WORLD_ORIGIN KORVANE_PW_GAME_ORIGIN)
  set(_origin_ok FALSE)
  if(${_origin} MATCHES "^tcp://([^:/]+):([1-9][0-9]?[0-9]?[0-9]?[0-9]?)$")
    set(_origin_host "${CMAKE_MATCH_1}")
    set(_origin_port "${CMAKE_MATCH_2}")
    if(_origin_port LESS_EQUAL 65535)
      if(_origin_host MATCHES "^[0-9.]+$")
        set(_octet "(0|[1-9][0-9]?[0-9]?)")
        if(_origin_host MATCHES "^${_octet}\\.${_octet}\\.${_octet}\\.${_octet}$")
          set(_origin_ok TRUE)
          foreach(_n 1 2 3 4)
            if(CMAKE_MATCH_${_n} GREATER 255)
              set(_origin_ok FALSE)
            endif()
          endforeach()
        endif()
      elseif(_origin_host MATCHES "${_korvane_host_regex}")
        set(_origin_ok TRUE)
      endif()
    endif()
  endif()
  if(NOT _origin_ok)
    message(FATAL_ERROR "${_origin} '${${_origin}}' must be tcp://HOST:PORT: HOST a DNS name, localhost or an IPv4 address (0-255 each, no leading zeros), PORT 1-65535 without leading zeros")
  endif()
endforeach()

set(_uuid_hex "[0-9A-Fa-f]")
string(REPEAT "${_uuid_hex}" 4 _uuid_4)
if(NOT KORVANE_TUNNEL_ID STREQUAL ""
   AND NOT KORVANE_TUNNEL_ID MATCHES "^${_uuid_4}${_uuid_4}-${_uuid_4}-${_uuid_4}-${_uuid_4}-${_uuid_4}${_uuid_4}${_uuid_4}$")
  message(FATAL_ERROR "KORVANE_TUNNEL_ID '${KORVANE_TUNNEL_ID}' is not a tunnel UUID (xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx, as cloudflared tunnel create prints it)")
endif()
# It names a file and stands in the player's guide.
if(NOT KORVANE_PACKAGE_VERSION MATCHES "^[A-Za-z0-9.+-]+$")
  message(FATAL_ERROR "KORVANE_PACKAGE_VERSION '${KORVANE_PACKAGE_VERSION}' may hold only letters, digits, '.', '-' and '+'")
endif()
# cloudflared prints tunnel UUIDs in lower case.
string(TOLOWER "${KORVANE_TUNNEL_ID}" KORVANE_TUNNEL_UUID)
if(NOT KORVANE_SERVER_SYSTEM MATCHES "^(linux|windows)$")
  message(FATAL_ERROR "KORVANE_SERVER_SYSTEM '${KORVANE_SERVER_SYSTEM}' must be linux or windows: the system of the game servers' machine")
endif()
# A path on the server's system, written into YAML and the operator's guide: absolute, and only
# characters that need no quoting anywhere.
if(NOT KORVANE_TUNNEL_CREDENTIALS STREQUAL "")
  if(KORVANE_SERVER_SYSTEM STREQUAL "windows")
    # A folder of its own: the guide makes it and sets its access rules, and "C:" alone is the
    # current folder of drive C, not its root.
    if(NOT KORVANE_TUNNEL_CREDENTIALS MATCHES "^[A-Za-z]:(\\\\[A-Za-z0-9._+-]+)(\\\\[A-Za-z0-9._+-]+)+$"
       OR KORVANE_TUNNEL_CREDENTIALS MATCHES "\\\\\\.\\.(\\\\|$)")
      message(FATAL_ERROR "KORVANE_TUNNEL_CREDENTIALS '${KORVANE_TUNNEL_CREDENTIALS}' must be an absolute Windows path on the server (KORVANE_SERVER_SYSTEM is windows), such as C:\\ProgramData\\Cloudflared\\<UUID>.json: a drive, a folder and the file, of letters, digits and . _ - + \\ only, without ..")
    endif()
  elseif(NOT KORVANE_TUNNEL_CREDENTIALS MATCHES "^/[A-Za-z0-9._+-]+(/[A-Za-z0-9._+-]+)+$" OR KORVANE_TUNNEL_CREDENTIALS MATCHES "(^|/)\\.\\.(/|$)")
    message(FATAL_ERROR "KORVANE_TUNNEL_CREDENTIALS '${KORVANE_TUNNEL_CREDENTIALS}' must be an absolute path on the server (KORVANE_SERVER_SYSTEM is linux), a folder and the file, of letters, digits and . _ - + / only, without ..")
  endif()
endif()
# In a C string literal each backslash is written twice.
string(REPLACE "\\" "\\\\" KORVANE_TUNNEL_CREDENTIALS_LITERAL "${KORVANE_TUNNEL_CREDENTIALS}")

configure_file(${CMAKE_CURRENT_LIST_DIR}/../src/launch/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)
