// The user's manual proxy and trusted certificate authorities from the environment,
// and the kernel release for the operating-system token of the HTTP requests.
#include "platform/platform.h"

#include <QUrl>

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

QString manualProxySetting()
{
    return firstSetVariable({"http_proxy", "HTTP_PROXY"});
}

// "http://user:secret@gate:3128/" -> "user:secret@gate:3128".
QString authority(QString setting)
{
    const qsizetype scheme = setting.indexOf(QStringLiteral("://"));
    if (scheme >= 0)
        setting = setting.mid(scheme + 3);
    const qsizetype pathStart = setting.indexOf(QLatin1Char('/'));
    if (pathStart >= 0)
        setting.truncate(pathStart);
    return setting;
}

// "http://user:secret@gate:3128/" -> "gate:3128"; "gate:3128" stays as it is.
QString hostAndPort(const QString& setting)
{
    QString hostPort = authority(setting);
    const qsizetype credentialsEnd = hostPort.lastIndexOf(QLatin1Char('@'));
    if (credentialsEnd >= 0)
        hostPort = hostPort.mid(credentialsEnd + 1);
    return hostPort;
}

}  // namespace

std::optional<QString> manualProxyList()
{
    const QString setting = manualProxySetting();
    if (setting.isEmpty())
        return std::nullopt;
    const QString list = hostAndPort(setting);
    if (list.isEmpty())
        return std::nullopt;
    return list;
}

std::optional<ProxyCredentials> manualProxyCredentials()
{
    const QString hostPort = authority(manualProxySetting());
    const qsizetype credentialsEnd = hostPort.lastIndexOf(QLatin1Char('@'));
    if (credentialsEnd <= 0)
        return std::nullopt;
    const QString userInfo = hostPort.left(credentialsEnd);
    const qsizetype colon = userInfo.indexOf(QLatin1Char(':'));
    const auto decoded = [](const QString& text) { return QUrl::fromPercentEncoding(text.toUtf8()); };
    return ProxyCredentials{decoded(userInfo.left(colon)), colon < 0 ? QString() : decoded(userInfo.mid(colon + 1))};
}

TrustedAuthorities trustedAuthoritiesFromEnvironment()
{
    return {firstSetVariable({"SSL_CERT_FILE"}), firstSetVariable({"SSL_CERT_DIR"})};
}

QString kernelRelease()
{
    utsname name{};
    if (uname(&name) != 0)
        return {};
    return QString::fromLocal8Bit(name.release);
}

}  // namespace platform
