/*
 * Reads each service address from its environment variable, falls back to the built-in default
 * when that variable is unset or blank, and then normalises the address's shape.
 */
#include "common/deployment_config.h"

#include "deployment_defaults.h"

#include <QtGlobal>

namespace tavonix::app {

QString DeploymentConfig::valueOf(const char* environmentName, const char* defaultValue)
{
    // Whitespace around an override is dropped, so a variable holding only spaces counts as unset.
    const QString overridden = qEnvironmentVariable(environmentName).trimmed();
    return overridden.isEmpty() ? QString::fromUtf8(defaultValue) : overridden;
}

QUrl DeploymentConfig::apiBase()
{
    QString base = valueOf("TAVONIX_API_BASE", tavonix::deployment::kDefaultApiBase);
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return QUrl(base);
}

QString DeploymentConfig::webBase()
{
    QString base = valueOf("TAVONIX_WEB_BASE", tavonix::deployment::kDefaultWebBase);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

QStringList DeploymentConfig::serverHosts()
{
    const QString joined = valueOf("TAVONIX_SERVER_HOSTS", tavonix::deployment::kDefaultServerHosts);
    QStringList hosts;
    // " a,, b " gives ["a", "b"]: empty parts are skipped, and parts that are blank after trimming
    // are dropped too.
    for (const QString& host : joined.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString trimmed = host.trimmed();
        if (!trimmed.isEmpty())
            hosts << trimmed;
    }
    return hosts;
}

}  // namespace tavonix::app
