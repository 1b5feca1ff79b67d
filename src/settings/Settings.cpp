#include "Settings.h"

#include "SettingsRules.h"
#include "cInifile.h"

Settings::Settings(QObject* parent) : QObject(parent) {}

void Settings::setValues(const Values& values)
{
    if (values == m_values)
        return;
    m_values = values;
    Q_EMIT Changed();
}

void Settings::readFileOnly(cInifile& ini)
{
    using namespace SettingsRules;
    Values v = m_values;
    v.retries = ParseInt(ini.read(Download, KeyRetries), 0, 20, DefaultRetries);
    v.connectionsTotal = ParseInt(ini.read(Download, KeyConnectionsTotal), 1, 256, DefaultConnectionsTotal);
    v.continueUnfinished = ParseFlag(ini.read(Download, KeyContinueUnfinished), true);
    v.downloadImmediately = ParseFlag(ini.read(Download, KeyDownloadImmediately), true);
    v.getStartedShown = ParseFlag(ini.read(General, KeyGetStartedShown), false);
    setValues(v);
}
