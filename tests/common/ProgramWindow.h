#pragma once

// The program's windows in the test's process, made as the program makes
// them from an application folder and its setting.ini: the Options dialog,
// which holds the settings, and the main window with a tray that shows
// nothing. Shared by every test that runs the whole program in-process.

#include "NullTray.h"
#include "detection/SnifferVC.h"
#include "ui/frmMain.h"
#include "ui/frmOptions.h"

#include <memory>

struct ProgramWindow
{
    std::unique_ptr<frmOptions> options;
    std::unique_ptr<frmMain> main;

    // The Options dialog of the application folder's setting.ini; home is
    // what "<HomeDrive>/" stands for.
    frmOptions* makeOptions(const QString& app, const QString& home)
    {
        close();
        options = std::make_unique<frmOptions>(app, app + QStringLiteral("setting.ini"), home);
        return options.get();
    }
    // The main window, loaded, with its start timer stopped: capture starts
    // only when asked. A bridge of the test's own may be given.
    bool load(bool capture, SnifferVC* bridge = nullptr)
    {
        main = std::make_unique<frmMain>(options.get(), options->appFolder(), nullptr, bridge,
                                         new TaskBarIcon(std::make_unique<NullTray>()));
        if (!main->Load())
            return false;
        main->tmrStart()->stop();
        if (capture)
            main->Sniffer1()->setSniffing(true);
        return true;
    }
    bool open(const QString& app, const QString& home, bool capture = false)
    {
        makeOptions(app, home);
        return load(capture);
    }
    void close()
    {
        main.reset();
        options.reset();
    }
};
