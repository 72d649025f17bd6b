#include "server_kit.h"

#include <algorithm>

#include "build_settings.h"
#include "common/listing.h"
#include "launch/profiles.h"
#include "servercheck/config_yaml.h"

namespace {

// What stands in config.yml until the operator has created the tunnel. Not a UUID, so
// `cloudflared tunnel run` takes it for a tunnel's name, which it can only look up with the
// account's certificate, and no tunnel has that name.
const char idPlaceholder[] = "REPLACE-WITH-TUNNEL-UUID";

// The system account's own .cloudflared folder on a Windows server: the Cloudflared service runs
// as LocalSystem and looks there, and only SYSTEM and Administrators may open that profile.
const char windowsCredentialsFolder[] =
    "C:\\Windows\\System32\\config\\systemprofile\\.cloudflared";

// The folder the server's service reads its files from by default, and the server's separator.
std::string serviceFolder() {
    return serverSystemIsWindows() ? windowsCredentialsFolder : "/etc/cloudflared";
}
char serverSlash() {
    return serverSystemIsWindows() ? '\\' : '/';
}

// The client as the guide's commands run it: on Windows through the setting both checks read,
// since every command runs in the kit's folder.
std::string guideClient() {
    return serverSystemIsWindows() ? "& $env:KORVANE_CLOUDFLARED" : "cloudflared";
}

// Each origin belongs to a hostname setting, whatever the profile's order.
std::string originOf(std::string_view mode, std::string_view hostname) {
    using pairs = std::vector<std::pair<std::string_view, std::string_view>>;
    const pairs origins = mode == "rf" ? pairs{{KORVANE_RF_LOGIN_HOST, KORVANE_RF_LOGIN_ORIGIN},
                                               {KORVANE_RF_WORLD_HOST, KORVANE_RF_WORLD_ORIGIN}}
                                       : pairs{{KORVANE_PW_GAME_HOST, KORVANE_PW_GAME_ORIGIN}};
    for (const auto& [host, origin] : origins) {
        if (host == hostname) {
            return std::string(origin);
        }
    }
    return {};
}

// Which lines of config.yml hold the placeholder: the credentials path has it only when the
// build names no path of its own.
std::string placeholderLines() {
    return tunnelCredentialsPath().find(idPlaceholder) != std::string::npos
               ? "\"tunnel:\" and \"credentials-file:\" lines"
               : "\"tunnel:\" line";
}

std::string tunnelName(std::string_view mode) {
    return std::string("korvane-") + (mode == "rf" ? "rf" : "pw");
}

} // namespace

std::vector<serverRule> serverRules(std::string_view mode) {
    std::vector<serverRule> rules;
    for (const auto& [hostname, localAddress] : profileFor(mode).tunnels) {
        rules.push_back({hostname, originOf(mode, hostname), localAddress});
    }
    return rules;
}

bool tunnelIdIsSet() {
    return std::string_view(KORVANE_TUNNEL_UUID) != "";
}

std::string tunnelId() {
    return tunnelIdIsSet() ? KORVANE_TUNNEL_UUID : idPlaceholder;
}

bool serverSystemIsWindows() {
    return std::string_view(KORVANE_SERVER_SYSTEM) == "windows";
}

std::string windowsLogFile() {
    return std::string(windowsCredentialsFolder) + "\\cloudflared.log";
}

std::string tunnelCredentialsPath() {
    const std::string_view setting = KORVANE_TUNNEL_CREDENTIALS;
    if (!setting.empty()) {
        return std::string(setting);
    }
    return serviceFolder() + serverSlash() + tunnelId() + ".json";
}

std::string tunnelConfig(std::string_view mode) {
    const gameConfig profile = profileFor(mode);
    std::string text = "# " + profile.title + ": the named tunnel on the game servers' side.\n";
    if (!tunnelIdIsSet()) {
        text += "# Replace " + std::string(idPlaceholder) + " in the " + placeholderLines() +
                " below\n# with the tunnel's UUID (see SERVER.txt, step 1).\n";
    }
    text += "tunnel: " + yamlQuoted(tunnelId()) + "\n";
    text += "credentials-file: " + yamlQuoted(tunnelCredentialsPath()) + "\n";
    if (serverSystemIsWindows()) {
        // The service's events hold only its start, stop and fatal errors: the connector's own
        // log goes to cloudflared.log in this folder, which cloudflared rotates (a "logfile:" it
        // never would).
        text += "log-directory: " + yamlQuoted(windowsCredentialsFolder) + "\n";
    }
    text += "ingress:\n";
    for (const serverRule& rule : serverRules(mode)) {
        text += "  - hostname: " + yamlQuoted(rule.hostname) + "\n";
        text += "    service: " + yamlQuoted(rule.origin) + "\n";
    }
    text += "  # Any other hostname: refused.\n";
    text += "  - service: " + yamlQuoted("http_status:404") + "\n";
    return text;
}

std::vector<std::pair<std::string_view, std::string>> serverGuideValues(std::string_view mode,
                                                                        std::string_view version) {
    const gameConfig profile = profileFor(mode);
    const std::vector<serverRule> rules = serverRules(mode);
    const std::string heading = profile.title + " - server kit " + std::string(version);
    // The tunnel is named by its UUID once known, by the name suggested for `tunnel create`
    // until then.
    const std::string tunnelRef = tunnelIdIsSet() ? tunnelId() : tunnelName(mode);

    size_t width = 0;
    for (const serverRule& rule : rules) {
        width = std::max(width, rule.hostname.size());
    }
    std::string ruleLines;
    std::string routeLines;
    std::string publishedRoutes;
    std::string localAddresses;
    std::vector<std::string> hostnames;
    constexpr std::string_view tcpScheme = "tcp://";
    for (const serverRule& rule : rules) {
        const std::string pad(width - rule.hostname.size(), ' ');
        ruleLines += "  " + rule.hostname + pad + "  ->  " + rule.origin + "\n";
        routeLines +=
            "  " + guideClient() + " tunnel route dns " + tunnelRef + " " + rule.hostname + "\n";
        // The dashboard takes the origin of a TCP route without its scheme.
        publishedRoutes += "  Hostname " + rule.hostname + pad + "  Type TCP  URL " +
                           rule.origin.substr(tcpScheme.size()) + "\n";
        localAddresses += "  " + rule.localAddress + "  for " + rule.hostname + "\n";
        hostnames.push_back(rule.hostname);
    }
    // The template puts each list on lines of its own.
    ruleLines.pop_back();
    routeLines.pop_back();
    publishedRoutes.pop_back();
    localAddresses.pop_back();
    // A server that hands the client the next server's address must hand out its local one.
    // Said plainly where the world server listens on another port than its local address's:
    // the game client connects to the local address whatever the server's own port.
    const auto worldPortNote = [](const serverRule& world) {
        const std::string_view local = world.localAddress;
        const std::string_view origin = world.origin;
        const std::string_view localPort = local.substr(local.rfind(':') + 1);
        const std::string_view originPort = origin.substr(origin.rfind(':') + 1);
        return localPort == originPort
                   ? std::string()
                   : "\nThe world server itself listens on port " + std::string(originPort) +
                         "; the login server still\nhands out " + std::string(local) +
                         ", where the launcher's tunnel client serves it.";
    };
    const std::string handOff =
        rules.size() > 1
            ? "The login server hands the game client the address of the world\n"
              "server: it must hand out the world server's local address, " +
                  rules[1].localAddress +
                  ",\nnot its own address on your network, or the game client goes past the\n"
                  "tunnel (and past Access) and cannot connect." +
                  worldPortNote(rules[1])
            : "Where a game server tells the client the address of another server, it\n"
              "must hand out that server's local address (127.0.0.1 and its port),\n"
              "or the game client goes past the tunnel and cannot connect.";

    const bool windows = serverSystemIsWindows();
    const char slash = serverSlash();
    const std::string client = guideClient();
    // Until the UUID is known, the guide shows where the credentials go as cloudflared names them.
    const bool credentialsSet = !std::string_view(KORVANE_TUNNEL_CREDENTIALS).empty();
    const std::string defaultFolder = serviceFolder();
    const std::string credentials = tunnelIdIsSet() || credentialsSet
                                        ? tunnelCredentialsPath()
                                        : defaultFolder + slash + "<UUID>.json";
    const std::string credentialsDir = credentials.substr(0, credentials.rfind(slash));
    const std::string credentialsDirs =
        credentialsDir == defaultFolder ? credentialsDir : defaultFolder + " " + credentialsDir;
    // `cloudflared tunnel create` writes the credentials file there, named by the UUID.
    const std::string uuidName = tunnelIdIsSet() ? tunnelId() : std::string("<UUID>");
    const std::string credentialsSource =
        windows ? "$env:USERPROFILE\\.cloudflared\\" + uuidName + ".json"
                : "~/.cloudflared/" + uuidName + ".json";
    const std::string userFolder = windows ? "$env:USERPROFILE\\.cloudflared\\" : "~/.cloudflared/";
    // The steps that run where cert.pem is: the DNS routes and the tunnel's connectors.
    const std::string certSteps = windows ? "4 and 7" : "3 and 7";
    const std::string onlyAdmins =
        windows ? "readable by SYSTEM and Administrators alone" : "readable by root alone";
    const std::string login =
        "  " + client +
        " tunnel login\n"
        "\n"
        "prints a link to Cloudflare's dashboard (and opens it in a browser when it\n"
        "can); log in there and choose the domain of the hostnames. It saves the\n"
        "account's certificate, cert.pem, in " +
        userFolder +
        ", which lets that\n"
        "machine manage the account's tunnels";
    const std::string tunnelStep =
        tunnelIdIsSet()
            ? "This kit was built for the tunnel\n\n  " + tunnelId() +
                  "\n\n"
                  "config.yml names it, and every command here uses it. Do not run\n"
                  "\"cloudflared tunnel create\": it would make another tunnel, with another\n"
                  "UUID, that this kit does not name.\n"
                  "\n"
                  "Step 2 needs the tunnel's credentials file, which \"cloudflared tunnel\n"
                  "create\" wrote where the tunnel was made:\n\n  " +
                  credentialsSource +
                  "\n\n"
                  "(copy it into " +
                  userFolder +
                  " on the server first if it was made\n"
                  "elsewhere). It lets anyone run the tunnel: keep it on the servers only,\n" +
                  onlyAdmins +
                  ".\n"
                  "\n"
                  "Steps " +
                  certSteps +
                  " need the account's certificate. On one machine of yours\n"
                  "with cloudflared:\n\n" +
                  login + " (steps " + certSteps + " run there)."
            : "On the server (or any machine of yours with cloudflared):\n\n" + login + " (steps " +
                  certSteps + " run there). Then:\n\n  " + client + " tunnel create " +
                  tunnelName(mode) +
                  "\n\n"
                  "prints the new tunnel's UUID and writes its credentials file,\n" +
                  credentialsSource +
                  ". That file lets anyone run the tunnel: keep it\n"
                  "on the servers only, " +
                  onlyAdmins +
                  ".\n"
                  "\n"
                  "This kit was built before the tunnel existed: config.yml names it\n" +
                  std::string(idPlaceholder) +
                  ", which cloudflared refuses to run. Once you have\n"
                  "the UUID, build the kit again with -DKORVANE_TUNNEL_ID=<UUID> (see the\n"
                  "project's README), which writes it into config.yml and into every command\n"
                  "of this guide. Or write it yourself, in place of " +
                  idPlaceholder + "\nin config.yml's " + placeholderLines() +
                  ", and in place of <UUID>\nand " + tunnelName(mode) + " in the commands below.";
    // Where the service reads config.yml (its profile's folder) and the credentials file: every
    // folder a command below uses is made first, whichever path the build names.
    const std::string serviceFolders =
        credentialsDir == defaultFolder
            ? "The service runs as the system account (LocalSystem), which reads its\n"
              "files from its own profile's .cloudflared folder:\n\n  " +
                  defaultFolder
            : "The service runs as the system account (LocalSystem). It reads config.yml\n"
              "from its own profile's .cloudflared folder,\n\n  " +
                  defaultFolder +
                  "\n\nand the credentials file from the folder config.yml names:\n\n  " +
                  credentialsDir;
    std::string makeFolders = "  New-Item -ItemType Directory -Force \"" + defaultFolder + "\"";
    if (credentialsDir != defaultFolder) {
        makeFolders += "\n  New-Item -ItemType Directory -Force \"" + credentialsDir + "\"";
    }
    const std::string_view tryAddress = rules.front().localAddress;
    const std::string tryPort(tryAddress.substr(tryAddress.rfind(':') + 1));

    return {
        {"TITLE", profile.title},
        {"VERSION", std::string(version)},
        {"RULE", std::string(heading.size(), '=')},
        {"RULES", ruleLines},
        {"ROUTES", routeLines},
        {"PUBLISHED_ROUTES", publishedRoutes},
        {"LOCAL_ADDRESSES", localAddresses},
        {"HAND_OFF", handOff},
        {"HOSTNAMES", listedText(hostnames)},
        {"TUNNEL_REF", tunnelRef},
        {"TUNNEL_STEP", tunnelStep},
        {"CREDENTIALS", credentials},
        {"CREDENTIALS_DIRS", credentialsDirs},
        {"CREDENTIALS_SOURCE", credentialsSource},
        {"CREDENTIALS_DIR", credentialsDir},
        {"SERVICE_FOLDERS", serviceFolders},
        {"MAKE_FOLDERS", makeFolders},
        {"CONFIG", defaultFolder + slash + "config.yml"},
        {"LOG_FILE", windowsLogFile()},
        {"TRY_HOST", rules.front().hostname},
        {"TRY_PORT", tryPort},
        {"REGISTER_URL", profile.registerURL},
    };
}

std::string buildGame() {
    return std::string_view(KORVANE_GAME_MODE_SETTING) == "rf" ? "rf" : "pw";
}

std::string kitSettings(std::string_view version) {
    const std::string game = buildGame();
    using setting = std::pair<std::string_view, std::string_view>;
    const std::vector<setting> gameSettings =
        game == "rf" ? std::vector<setting>{{"KORVANE_RF_LOGIN_HOST", KORVANE_RF_LOGIN_HOST},
                                            {"KORVANE_RF_LOGIN_ORIGIN", KORVANE_RF_LOGIN_ORIGIN},
                                            {"KORVANE_RF_WORLD_HOST", KORVANE_RF_WORLD_HOST},
                                            {"KORVANE_RF_WORLD_ORIGIN", KORVANE_RF_WORLD_ORIGIN},
                                            {"KORVANE_RF_REGISTER_URL", KORVANE_RF_REGISTER_URL}}
                     : std::vector<setting>{{"KORVANE_PW_GAME_HOST", KORVANE_PW_GAME_HOST},
                                            {"KORVANE_PW_GAME_ORIGIN", KORVANE_PW_GAME_ORIGIN},
                                            {"KORVANE_PW_REGISTER_URL", KORVANE_PW_REGISTER_URL}};
    const std::vector<setting> kitSettingsAfter = {
        {"KORVANE_TUNNEL_ID", KORVANE_TUNNEL_UUID},
        {"KORVANE_TUNNEL_CREDENTIALS", KORVANE_TUNNEL_CREDENTIALS},
        {"KORVANE_SERVER_SYSTEM", KORVANE_SERVER_SYSTEM}};
    std::vector<setting> settings = {{"GAME_MODE", KORVANE_GAME_MODE_SETTING}};
    for (const std::vector<setting>* part : {&gameSettings, &kitSettingsAfter}) {
        for (const setting& each : *part) {
            settings.push_back(each);
        }
    }
    std::string text = "# The build settings this server kit was made with, for " +
                       profileFor(game).title +
                       ":\n# configured with the same settings, the same sources make the same "
                       "kit.\n";
    for (const auto& [name, value] : settings) {
        text += std::string(name) + "=" + std::string(value) + "\n";
    }
    // In lower case, as the version: what the settings come to, not a setting of its own.
    return text + "credentials-file=" + tunnelCredentialsPath() +
           "\nversion=" + std::string(version) + "\n";
}
