// The user's proxy: how the list is read, and that transfers go through it.
#include "net/http_proxy.h"
#include "net/setup_network.h"
#include "net_test_support.h"
#include "platform/platform.h"
#include "authenticating_proxy.h"
#include "release_server.h"

#include <gtest/gtest.h>

using namespace nettest;

namespace {

struct ParsedProxy {
    bool enabled;
    QString server;
    int port;
};

ParsedProxy parse(const std::optional<QString>& list)
{
    const CProxyInformation info(list);
    return {info.Enabled(), info.Server(), info.Port()};
}

// Sets the user's proxy for one test and clears it afterwards.
class ProxySetting {
public:
    explicit ProxySetting(const QByteArray& value)
    {
        qunsetenv("HTTP_PROXY");
        qputenv("http_proxy", value);
    }
    ~ProxySetting() { qunsetenv("http_proxy"); }
};

}  // namespace

TEST(CProxyInformation, ReadsTheHttpEntryOrTheSingleEntry)
{
    const ParsedProxy perProtocol = parse(QStringLiteral("http=gate:3128;https=secure:443;ftp=files:21"));
    EXPECT_TRUE(perProtocol.enabled);
    EXPECT_EQ(perProtocol.server, QStringLiteral("gate"));
    EXPECT_EQ(perProtocol.port, 3128);

    const ParsedProxy httpLast = parse(QStringLiteral("https=secure:443;http=gate:3128"));
    EXPECT_EQ(httpLast.server, QStringLiteral("gate"));
    EXPECT_EQ(httpLast.port, 3128);

    const ParsedProxy single = parse(QStringLiteral("gate:8080"));
    EXPECT_EQ(single.server, QStringLiteral("gate"));
    EXPECT_EQ(single.port, 8080);
}

TEST(CProxyInformation, AnIPv6HostKeepsItsBracketsAndItsPortFollowsThem)
{
    const struct {
        const char* list;
        const char* server;
        int port;
    } cases[] = {
        {"[::1]:3128", "[::1]", 3128},
        {"http=[fe80::1:2]:8080;https=[::1]:443", "[fe80::1:2]", 8080},
        {"https=gate:443;http=[2001:db8::7]:81", "[2001:db8::7]", 81},
        {"[::1]", "", 0},
        {"[::1]:x", "[::1]", 0},
    };
    for (const auto& c : cases) {
        const ParsedProxy parsed = parse(QString::fromLatin1(c.list));
        EXPECT_TRUE(parsed.enabled) << c.list;
        EXPECT_EQ(parsed.server, QString::fromLatin1(c.server)) << c.list;
        EXPECT_EQ(parsed.port, c.port) << c.list;
    }
}

TEST(CProxyInformation, ListsWithoutAUsablePortConnectDirectly)
{
    const ParsedProxy hostOnly = parse(QStringLiteral("gate"));
    EXPECT_TRUE(hostOnly.enabled);
    EXPECT_EQ(hostOnly.server, QString());
    EXPECT_EQ(hostOnly.port, 0);

    const ParsedProxy badPort = parse(QStringLiteral("gate:80a"));
    EXPECT_EQ(badPort.server, QStringLiteral("gate"));
    EXPECT_EQ(badPort.port, 0);

    const ParsedProxy none = parse(std::nullopt);
    EXPECT_FALSE(none.enabled);
    EXPECT_EQ(none.server, QString());
}

TEST(CProxyInformation, TheSettingComesFromTheUserEnvironmentWithoutSchemeAndCredentials)
{
    {
        ProxySetting setting("http://someone:secret@gate.example:3128/");
        EXPECT_EQ(platform::manualProxyList(), std::optional<QString>(QStringLiteral("gate.example:3128")));
        THttpClient client;
        CProxyInformation::Setup(client);
        EXPECT_EQ(client.ProxyServer(), QStringLiteral("gate.example"));
        EXPECT_EQ(client.ProxyPort(), 3128);
    }
    EXPECT_EQ(platform::manualProxyList(), std::nullopt);
    THttpClient direct;
    CProxyInformation::Setup(direct);
    EXPECT_EQ(direct.ProxyServer(), QString());
    EXPECT_EQ(direct.ProxyPort(), 0);
}

// The proxy answers for the origin; it sees the absolute address of the file.
TEST(CProxyInformation, TransfersGoThroughTheProxyInEitherListShape)
{
    startLog(QStringLiteral("proxy"));
    ReleaseServer proxy;
    proxy.http().Get(".*", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content("via proxy " + request.target, "text/plain");
    });
    proxy.start();
    const QString origin = QStringLiteral("http://origin.vorlen.example/vrn/setup/system.xml");
    const QString target = sandbox::freshFolder(QStringLiteral("proxy")) + QStringLiteral("/system.xml");
    const QByteArray port = QByteArray::number(proxy.port());

    for (const QByteArray& list : {"http=127.0.0.1:" + port + ";https=127.0.0.1:" + port, "127.0.0.1:" + port}) {
        ProxySetting setting(list);
        EXPECT_TRUE(CNetwork::Download(origin, target)) << list.toStdString();
        EXPECT_EQ(readFile(target), "via proxy " + origin.toUtf8());
    }
    EXPECT_EQ(proxy.requests().size(), 2u);
}

TEST(CProxyInformation, TransfersGoThroughAProxyGivenAsAnIPv6Address)
{
    startLog(QStringLiteral("proxy6"));
    ReleaseServer proxy(std::make_unique<httplib::Server>(), "::1");
    if (proxy.port() <= 0)
        GTEST_SKIP() << "no IPv6 loopback here";
    proxy.http().Get(".*", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("via the IPv6 proxy", "text/plain");
    });
    proxy.start();
    const QString target = sandbox::freshFolder(QStringLiteral("proxy6")) + QStringLiteral("/system.xml");
    ProxySetting setting("http://someone@[::1]:" + QByteArray::number(proxy.port()) + "/");
    EXPECT_TRUE(CNetwork::Download(QStringLiteral("http://origin.vorlen.example/vrn/setup/system.xml"), target))
        << logText().toStdString();
    EXPECT_EQ(readFile(target), "via the IPv6 proxy");
}

// The password reaches the proxy and nothing else: not the log, not an error's text.
TEST(CProxyInformation, AProxyThatAsksForAPasswordGetsItAndTheLogNeverShowsIt)
{
    startLog(QStringLiteral("proxy-password"));
    ReleaseServer origin;
    origin.serve("system.xml", "through the gate");
    origin.start();
    AuthenticatingProxy gate("someone", "s3cr:t@pw");
    const QString target = sandbox::freshFolder(QStringLiteral("proxy-password")) + QStringLiteral("/system.xml");
    const QByteArray gateAddress = "127.0.0.1:" + QByteArray::number(gate.port()) + "/";
    const struct {
        QByteArray setting;
        bool fetched;
    } cases[] = {
        {"http://someone:s3cr%3At%40pw@" + gateAddress, true},
        {"http://someone:wrong-s3cr%3At%40pw@" + gateAddress, false},
        {"http://someone:s3cr%3At%40pw@127.0.0.1:1/", false},  // no proxy there
    };
    for (const auto& c : cases) {
        ProxySetting setting(c.setting);
        EXPECT_EQ(CNetwork::Download(origin.url(QStringLiteral("system.xml")), target), c.fetched) << c.setting.toStdString();
        EXPECT_EQ(readFile(target), c.fetched ? QByteArray("through the gate") : QByteArray());
    }
    EXPECT_EQ(gate.forwarded(), 1);
    for (const char* secret : {"s3cr:t@pw", "s3cr%3At%40pw", "c29tZW9uZTpzM2NyOnRAcHc="})
        EXPECT_FALSE(logText().contains(QLatin1String(secret))) << secret << logText().toStdString();
}
