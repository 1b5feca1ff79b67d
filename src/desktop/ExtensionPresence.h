#pragma once

#include "NativeHostSetup.h"

#include <QString>

// Where the browser extension stands in each browser found: connected (its
// host said hello in this run), installed but not running, or not
// installed, each with the one step that fixes it.
namespace ExtensionPresence {

enum class State { Connected, InstalledNotRunning, NotInstalled, Sandboxed };

struct Status
{
    NativeHostSetup::Browser browser;
    State state = State::NotInstalled;
    QString text; // "connected", "installed, not running: start Chromium", ...
};

// Whether the extension is in one of the browser's profiles, or listed for
// the browser to add at its next start (the package's listings under
// systemRoot + /usr/share).
bool Installed(const NativeHostSetup::Browser& browser, const QString& systemRoot = {});

// installedCopy: Tarvolo runs from the package (else from a build in
// appFolder, whose extension a developer loads unpacked).
Status StatusOf(const NativeHostSetup::Browser& browser, bool connected, bool installedCopy,
                const QString& appFolder, const QString& systemRoot = {});

} // namespace ExtensionPresence
