// The user's manual proxy from the environment, and the kernel release for the
// operating-system token of the HTTP requests.
#include "platform/platform.h"

#include <cstdlib>
#include <initializer_list>

#include <sys/utsname.h>

namespace platform {

namespace {

QString firstSetVariable(std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        const char* value = std::getenv(name);
        if (value && *value)
            return QString::fromLocal8Bit(value).trimmed();
    }
    return {};
}

// "http://user:secret@gate:3128/" -> "gate:3128"; "gate:3128" stays as it is.
QString hostAndPort(QString setting)
{
    const qsizetype scheme = setting.indexOf(QStringLiteral("://"));
    if (scheme >= 0)
        setting = setting.mid(scheme + 3);
    const qsizetype pathStart = setting.indexOf(QLatin1Char('/'));
    if (pathStart >= 0)
        setting.truncate(pathStart);
    const qsizetype credentialsEnd = setting.lastIndexOf(QLatin1Char('@'));
    if (credentialsEnd >= 0)
        setting = setting.mid(credentialsEnd + 1);
    return setting;
}

}  // namespace

std::optional<QString> manualProxyList()
{
    const QString setting = firstSetVariable({"http_proxy", "HTTP_PROXY"});
    if (setting.isEmpty())
        return std::nullopt;
    const QString list = hostAndPort(setting);
    if (list.isEmpty())
        return std::nullopt;
    return list;
}

QString kernelRelease()
{
    utsname name{};
    if (uname(&name) != 0)
        return {};
    return QString::fromLocal8Bit(name.release);
}

}  // namespace platform
