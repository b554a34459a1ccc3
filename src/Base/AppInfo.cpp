/*
 * Returns the application's fixed identity strings, turning the version, build number and
 * feed-address macros that AppInfoConfig.h supplies into QString literals.
 */
#include "Base/AppInfo.h"

#include "AppInfoConfig.h"

QString AppInfo::bundleIdentifier()
{
    return QStringLiteral("org.sonorvelle.Sonorvelle");
}

QString AppInfo::shortVersion()
{
    // QStringLiteral accepts only a string literal, so each of these macros must expand to one.
    return QStringLiteral(SONORVELLE_SHORT_VERSION);
}

QString AppInfo::buildVersion()
{
    return QStringLiteral(SONORVELLE_BUILD_NUMBER);
}

QString AppInfo::feedURL()
{
    return QStringLiteral(SONORVELLE_FEED_URL);
}

QString AppInfo::iconFile()
{
    return QStringLiteral(":/icons/org.sonorvelle.Sonorvelle.svg");
}
