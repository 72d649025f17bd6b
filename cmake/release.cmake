# The release: `cmake --build <build> --target release` makes, in <build>/release/, the zip a
# player unpacks into the game folder and SHA256SUMS beside it (scripts/make-release.sh).
set(KORVANE_RELEASE_CLOUDFLARED "" CACHE FILEPATH
    "Tunnel client to put in the release package (an x86-64 Windows program); none when empty")
set(KORVANE_RELEASE_TUNNEL_ENV "" CACHE FILEPATH
    "Credentials file to put in the release package; none when empty")
set(KORVANE_SIGN_PKCS12 "" CACHE FILEPATH
    "PKCS#12 code-signing certificate; its password comes from the environment variable KORVANE_SIGN_PASSWORD at build time; unsigned when empty")
set(KORVANE_SIGN_TIMESTAMP_URL "" CACHE STRING
    "RFC 3161 time-stamp server for the signature; none when empty")
option(KORVANE_RELEASE_CHECK_SERVICE
       "Before signing or packing, check with the real tunnel client (KORVANE_CLOUDFLARED, else cloudflared on PATH) that KORVANE_RELEASE_TUNNEL_ENV's token opens the service for every hostname (scripts/check-service.sh)"
       OFF)
if(KORVANE_RELEASE_CHECK_SERVICE)
  set(_korvane_check_service ${CMAKE_BINARY_DIR})
else()
  set(_korvane_check_service "")
endif()
find_program(KORVANE_OSSLSIGNCODE osslsigncode)
find_program(KORVANE_ZIP zip)

if(GAME_MODE STREQUAL "rf")
  set(_korvane_release_mode rf)
else()
  set(_korvane_release_mode pw)
endif()

# The release's checks run on this machine, from the same platform-neutral code as the
# launcher, so this project is configured once more with the host's own compiler. The
# profile settings go along: the player's guide is made from the profile.
include(ExternalProject)
set(KORVANE_RELEASE_TOOL ${CMAKE_BINARY_DIR}/release-tool/bin/release_tool)
set(KORVANE_SERVICE_CHECK_TOOL ${CMAKE_BINARY_DIR}/release-tool/bin/service_check)
set(KORVANE_CONFIG_CHECK_TOOL ${CMAKE_BINARY_DIR}/release-tool/bin/config_check)
if(KORVANE_BUILD_TESTS)
  set(_korvane_tool_in_all "") # the tests use it
else()
  set(_korvane_tool_in_all EXCLUDE_FROM_ALL ON)
endif()
ExternalProject_Add(release_tool_host
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  PREFIX ${CMAKE_BINARY_DIR}/release-tool-steps
  BINARY_DIR ${CMAKE_BINARY_DIR}/release-tool
  CMAKE_CACHE_ARGS
    -DKORVANE_BUILD_TESTS:BOOL=OFF
    -DKORVANE_STATIC_TOOLS:BOOL=ON
    -DCMAKE_BUILD_TYPE:STRING=Release
    -DGAME_MODE:STRING=${GAME_MODE}
    -DKORVANE_RF_LOGIN_HOST:STRING=${KORVANE_RF_LOGIN_HOST}
    -DKORVANE_RF_WORLD_HOST:STRING=${KORVANE_RF_WORLD_HOST}
    -DKORVANE_PW_GAME_HOST:STRING=${KORVANE_PW_GAME_HOST}
    -DKORVANE_RF_REGISTER_URL:STRING=${KORVANE_RF_REGISTER_URL}
    -DKORVANE_PW_REGISTER_URL:STRING=${KORVANE_PW_REGISTER_URL}
    -DKORVANE_RF_LOGIN_ORIGIN:STRING=${KORVANE_RF_LOGIN_ORIGIN}
    -DKORVANE_RF_WORLD_ORIGIN:STRING=${KORVANE_RF_WORLD_ORIGIN}
    -DKORVANE_PW_GAME_ORIGIN:STRING=${KORVANE_PW_GAME_ORIGIN}
    -DKORVANE_TUNNEL_ID:STRING=${KORVANE_TUNNEL_ID}
    -DKORVANE_TUNNEL_CREDENTIALS:STRING=${KORVANE_TUNNEL_CREDENTIALS}
    -DKORVANE_SERVER_SYSTEM:STRING=${KORVANE_SERVER_SYSTEM}
    -DKORVANE_LIBYAML_SOURCE:PATH=${KORVANE_LIBYAML_SOURCE}
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${KORVANE_RELEASE_TOOL} ${KORVANE_SERVICE_CHECK_TOOL} ${KORVANE_CONFIG_CHECK_TOOL}
  INSTALL_COMMAND ""
  ${_korvane_tool_in_all})

# The operator's kit, in <build>/release/server/, for the server's system
# (KORVANE_SERVER_SYSTEM): the named tunnel's config.yml, SERVER.txt, the record of the settings
# it was made with (settings.txt), and the operator's two checks with this build's values in
# them, which need nothing on the server but the tunnel client: check-server-config and
# check-service, static Linux x86-64 programs built for this machine, or check-server-config.exe
# and check-service.exe, this build's own Windows programs (signed like the players' programs by
# the release). Apart from the players' package: not in its zip, and written after the release
# script, which empties release/ first; then packed as the release's own
# KorvaneServerKit-<game>-<version>.zip, which SHA256SUMS names with each file of the kit.
set(KORVANE_SERVER_KIT_DIR ${CMAKE_BINARY_DIR}/release/server)
if(KORVANE_SERVER_SYSTEM STREQUAL "windows")
  set(_korvane_kit_template ${CMAKE_SOURCE_DIR}/tools/SERVER-windows.txt.in)
  set(_korvane_kit_programs $<TARGET_FILE:config_check> $<TARGET_FILE:service_check>)
  set(_korvane_kit_signed ${CMAKE_BINARY_DIR}/release/server-programs/$<TARGET_FILE_NAME:config_check>
                          ${CMAKE_BINARY_DIR}/release/server-programs/$<TARGET_FILE_NAME:service_check>)
  set(_korvane_kit_depends config_check service_check)
  set(_korvane_kit_release_args --kit-program $<TARGET_FILE:config_check>
                                --kit-program $<TARGET_FILE:service_check>)
else()
  set(_korvane_kit_template ${CMAKE_SOURCE_DIR}/tools/SERVER.txt.in)
  set(_korvane_kit_programs ${KORVANE_CONFIG_CHECK_TOOL} ${KORVANE_SERVICE_CHECK_TOOL})
  set(_korvane_kit_signed ${_korvane_kit_programs})
  set(_korvane_kit_depends "")
  set(_korvane_kit_release_args "")
endif()
# korvane_kit_commands(<var> <config check> <service check>): the steps that make the kit.
function(korvane_kit_commands var config_check service_check)
  set(${var}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${KORVANE_SERVER_KIT_DIR}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KORVANE_SERVER_KIT_DIR}
    COMMAND ${KORVANE_RELEASE_TOOL} server-kit ${_korvane_release_mode} ${PROJECT_VERSION}
            ${_korvane_kit_template} ${config_check} ${service_check} ${KORVANE_SERVER_KIT_DIR}
    PARENT_SCOPE)
endfunction()
korvane_kit_commands(_korvane_server_kit_commands ${_korvane_kit_programs})
korvane_kit_commands(_korvane_release_kit_commands ${_korvane_kit_signed})
add_custom_target(server-kit
  ${_korvane_server_kit_commands}
  DEPENDS release_tool_host ${_korvane_kit_depends}
  VERBATIM)

# Everything on the command line is a path or a name: the signing password is read from the
# environment by the script, never passed here.
add_custom_target(release
  COMMAND sh ${CMAKE_SOURCE_DIR}/scripts/make-release.sh
          --launcher $<TARGET_FILE:KorvaneLauncher>
          --check $<TARGET_FILE:KorvaneCheck>
          --mode ${_korvane_release_mode}
          --version ${KORVANE_PACKAGE_VERSION}
          --tool ${KORVANE_RELEASE_TOOL}
          --guide-template ${CMAKE_SOURCE_DIR}/tools/KorvaneLauncher.txt.in
          --cloudflared "${KORVANE_RELEASE_CLOUDFLARED}"
          --tunnel-env "${KORVANE_RELEASE_TUNNEL_ENV}"
          --pkcs12 "${KORVANE_SIGN_PKCS12}"
          --timestamp-url "${KORVANE_SIGN_TIMESTAMP_URL}"
          --osslsigncode "${KORVANE_OSSLSIGNCODE}"
          --zip "${KORVANE_ZIP}"
          --check-service "${_korvane_check_service}"
          --work ${CMAKE_BINARY_DIR}/release-work
          --out ${CMAKE_BINARY_DIR}/release
          ${_korvane_kit_release_args}
  ${_korvane_release_kit_commands}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/release/server-programs
  COMMAND sh ${CMAKE_SOURCE_DIR}/scripts/pack-server-kit.sh
          --zip "${KORVANE_ZIP}" --kit ${KORVANE_SERVER_KIT_DIR}
          --name KorvaneServerKit-${_korvane_release_mode}-${KORVANE_PACKAGE_VERSION}
          --out ${CMAKE_BINARY_DIR}/release
  DEPENDS KorvaneLauncher KorvaneCheck release_tool_host ${_korvane_kit_depends}
  USES_TERMINAL
  VERBATIM)
