/*
 * A separate entry point that shows only the options dialog. Run-at-startup is applied once at
 * launch and again after each settingChanged signal, so the system setting follows the checkbox.
 */
#include "settings/SystemIntegration.h"
#include "settings/frmOptions.h"

#include <QApplication>
#include <QCheckBox>

using namespace Qt::StringLiterals;

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"Tarvolo"_s);
    QApplication::setApplicationDisplayName(u"Tarvolo"_s);

    frmOptions options;
    const auto applySettings = [&options] {
        SetRunAtStartup(options.chkStartStartUp->isChecked());
    };
    QObject::connect(&options, &frmOptions::settingChanged, &options, applySettings);
    applySettings();

    options.show();
    return QApplication::exec();
}
