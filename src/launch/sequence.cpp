/*
 * Opens the local address of each tunnel in the active profile, then starts the game, with
 * progress on the status label and failures in a message box too. Clients for all closed addresses
 * are started before the first wait, so they connect side by side. The credentials, the clients,
 * the waits and the game follow in that order, and the first failure ends the run.
 */
#include "launch/sequence.h"

#include <windows.h>

#include "common/globals.h"
#include "common/path.h"
#include "common/wintext.h"
#include "launch/credentials.h"
#include "launch/probe.h"
#include "launch/process.h"
#include "launch/tunnel.h"

namespace {

void showError(const std::string& message) {
    MessageBoxW(mainWnd, utf16Ptr(message).get(), utf16Ptr(activeConfig.title).get(),
                MB_ICONERROR | MB_OK | MB_APPLMODAL);
}

void fail(std::string_view status, const std::string& message) {
    setStatus(status);
    showError(message);
}

// A last probe after the loop decides, so a port that opens during the final pause still counts.
bool waitForPort(const std::string& address) {
    const ULONGLONG deadline = GetTickCount64() + tunnelWaitMs;
    while (!portOpen(address) && GetTickCount64() < deadline) {
        Sleep(probePauseMs);
    }
    return portOpen(address);
}

// Everything between disabling and enabling the Play button; returns at the first failure.
void runSequence() {
    const std::string tunnelClient = joinPath(exeDir, "cloudflared.exe");

    // Read before a port is probed, so unreadable credentials stop the launch even when the
    // tunnels are already open.
    const envResult credentials = readEnv(joinPath(exeDir, "tunnel.env"));
    if (!credentials.error.empty()) {
        fail("Error: missing tunnel.env", credentials.error);
        return;
    }

    // An address that already takes connections gets no second client, which would compete for the
    // same port.
    for (const auto& [hostname, address] : activeConfig.tunnels) {
        if (portOpen(address)) {
            continue;
        }
        setStatus("Connecting tunnel (" + address + ")...");
        const processStart tunnel = tunnelStart(tunnelClient, hostname, address, exeDir,
                                                credentials.clientId, credentials.clientSecret);
        if (const auto failure = startProcess(tunnel)) {
            fail("Failed to start cloudflared.exe", *failure);
            return;
        }
    }

    // Each address gets a full tunnelWaitMs from its turn: two slow ones may take about 16 seconds
    // together.
    for (const auto& [hostname, address] : activeConfig.tunnels) {
        if (!waitForPort(address)) {
            fail("Tunnel timed out on " + address, "Could not connect tunnel to " + hostname);
            return;
        }
    }

    setStatus("Launching game...");
    processStart game;
    game.workDir = joinPath(exeDir, activeConfig.launchDir);
    game.executable = joinPath(game.workDir, activeConfig.launchExe);
    game.args = activeConfig.launchArgs;
    game.checkWorkDir = true;
    if (const auto failure = startProcess(game)) {
        fail("Failed to launch " + activeConfig.launchExe, *failure);
        return;
    }
    setStatus("Game running! Tunnel active.");
}

} // namespace

void setStatus(std::string_view text) {
    // Without a label the text is dropped.
    if (statusLabel == nullptr) {
        return;
    }
    SetWindowTextW(statusLabel, utf16Ptr(text).get());
}

void launchGame() {
    EnableWindow(playButton, FALSE);
    runSequence();
    EnableWindow(playButton, TRUE);
}
