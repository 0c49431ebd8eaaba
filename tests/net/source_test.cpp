// TSource: the first request decides between web and local folder, the stream
// switch, the work folder, and the exact records of each step.
#include "net/retry_policy.h"
#include "net/setup_source.h"
#include "app/application_extended.h"
#include "net_test_support.h"
#include "platform/platform.h"
#include "release_server.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace nettest;
using ::testing::ElementsAre;

namespace {

const QString descriptor = QStringLiteral("system.xml");

// The work folder is the temporary folder + the application title; the title
// must be set, or the work folder would be the temporary folder itself.
class SourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::setApplicationTitle(QStringLiteral("Vorlen Setup"));
        qunsetenv("http_proxy");
        startLog(QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        release.start();
        beta.start();
        qputenv("VRN_RELEASE_BASE_URL", release.url(QStringLiteral("vrn/setup/")).toUtf8());
        qputenv("VRN_BETA_BASE_URL", beta.url(QStringLiteral("u/1/vrn/setup-beta/")).toUtf8());
        QFile::remove(SelfPath() + localName());
        TRetryPolicy::SetPauseScale(0.01);  // a download cut short is retried
    }
    void TearDown() override
    {
        TRetryPolicy::SetPauseScale(1.0);
        qunsetenv("VRN_RELEASE_BASE_URL");
        qunsetenv("VRN_BETA_BASE_URL");
        QFile::remove(SelfPath() + localName());
    }

    // A file beside the test program, named after the test, since test cases may run side by side.
    static QString localName()
    {
        return QStringLiteral("local-%1.xml")
            .arg(QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    }
    static void putBesideTheExecutable(const QByteArray& content)
    {
        QFile file(SelfPath() + localName());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // Records of the source, without the time stamps.
    static QStringList sourceRecords() { return recordsStartingWith(QStringLiteral("[TSource] ")); }

    ReleaseServer release;
    ReleaseServer beta;
};

class ServedSourceTest : public SourceTest {
protected:
    void SetUp() override
    {
        release.serve("vrn/setup/system.xml", "release descriptor");
        beta.serve("u/1/vrn/setup-beta/system.xml", "beta descriptor");
        SourceTest::SetUp();
    }
};

}  // namespace

TEST_F(ServedSourceTest, TheFirstFileOnTheReleaseServerDecidesForTheWeb)
{
    const QString base = release.url(QStringLiteral("vrn/setup/"));
    TSource source(QStringList{});
    EXPECT_EQ(source.ExtractHostName(), QString());
    EXPECT_TRUE(source.Request(descriptor));
    EXPECT_EQ(source.RealSource, stWebServer);
    EXPECT_EQ(source.baseURL, base);
    EXPECT_EQ(source.topRequest, descriptor);
    EXPECT_EQ(source.ExtractHostName(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(readFile(source.Use(descriptor)), "release descriptor");

    const QString work = TempFolder(true);
    EXPECT_THAT(sourceRecords(),
                ElementsAre(QStringLiteral("INFO:[TSource] Create"), QStringLiteral("INFO:[TSource] baseTemp: ") + work,
                            QStringLiteral("INFO:[TSource] selfPath: ") + SelfPath(),
                            QStringLiteral("INFO:[TSource] bUseBetaStream: False"),
                            QStringLiteral("INFO:[TSource] Request: system.xml"), QStringLiteral("INFO:[TSource] $baseURL: "),
                            QStringLiteral("INFO:[TSource] $RealSource: stUnknown"),
                            QStringLiteral("INFO:[TSource] Request: system.xml"),
                            QStringLiteral("INFO:[TSource] $baseURL: ") + base,
                            QStringLiteral("INFO:[TSource] $RealSource: stWebServer"),
                            QStringLiteral("INFO:[TSource] Request: system.xml, Result: True"),
                            QStringLiteral("INFO:[TSource] Request: system.xml, Result: True"),
                            QStringLiteral("INFO:[TSource] Use: system.xml")));
}

TEST_F(ServedSourceTest, OnlyTheExactValueBetaChoosesTheBetaStream)
{
    {
        TSource source(QStringList{QStringLiteral("-STREAM:beta")});
        EXPECT_TRUE(source.Request(descriptor));
        EXPECT_EQ(source.baseURL, beta.url(QStringLiteral("u/1/vrn/setup-beta/")));
        EXPECT_EQ(readFile(source.Use(descriptor)), "beta descriptor");
    }
    for (const QStringList& arguments : {QStringList{QStringLiteral("-stream:Beta")}, QStringList{}}) {
        TSource source(arguments);
        EXPECT_TRUE(source.Request(descriptor));
        EXPECT_EQ(readFile(source.Use(descriptor)), "release descriptor");
    }
    EXPECT_EQ(recordsStartingWith(QStringLiteral("[TSource] bUseBetaStream: ")),
              QStringList({QStringLiteral("INFO:[TSource] bUseBetaStream: True"),
                           QStringLiteral("INFO:[TSource] bUseBetaStream: False"),
                           QStringLiteral("INFO:[TSource] bUseBetaStream: False")}));
}

TEST_F(SourceTest, TheFirstFileMissingOnTheWebButBesideTheExecutableDecidesForLocal)
{
    putBesideTheExecutable("local descriptor");
    TSource source(QStringList{});
    EXPECT_TRUE(source.Request(localName()));
    EXPECT_EQ(source.RealSource, stLocal);
    EXPECT_EQ(source.baseURL, source.selfPath);
    EXPECT_EQ(source.ExtractHostName(), QString());
    EXPECT_EQ(readFile(source.baseTemp + localName()), "local descriptor");
    const QString request = QStringLiteral("INFO:[TSource] Request: ") + localName();
    const QStringList records = sourceRecords();
    EXPECT_EQ(records.mid(4),
              QStringList({request, QStringLiteral("INFO:[TSource] $baseURL: "),
                           QStringLiteral("INFO:[TSource] $RealSource: stUnknown"),
                           request, QStringLiteral("INFO:[TSource] $baseURL: ") + release.url(QStringLiteral("vrn/setup/")),
                           QStringLiteral("INFO:[TSource] $RealSource: stWebServer"),
                           request + QStringLiteral(", Result: False"),
                           request, QStringLiteral("INFO:[TSource] $baseURL: ") + source.selfPath,
                           QStringLiteral("INFO:[TSource] $RealSource: stLocal"),
                           request + QStringLiteral(", Result: True"),
                           request + QStringLiteral(", Result: True")}));

    // a second request replaces the copy
    putBesideTheExecutable("newer");
    EXPECT_TRUE(source.Request(localName()));
    EXPECT_EQ(readFile(source.baseTemp + localName()), "newer");
}

TEST_F(SourceTest, TheFirstFileMissingEverywhereLeavesTheSourceLocalAndNoFile)
{
    TSource source(QStringList{});
    EXPECT_FALSE(source.Request(localName()));
    EXPECT_EQ(source.RealSource, stLocal);
    EXPECT_FALSE(QFile::exists(source.baseTemp + localName()));
    EXPECT_EQ(sourceRecords().last(), QStringLiteral("INFO:[TSource] Request: ") + localName() + QStringLiteral(", Result: False"));
}

TEST_F(ServedSourceTest, ALaterMissingFileKeepsTheWebAndASecondRequestReplacesTheFile)
{
    TSource source(QStringList{});
    ASSERT_TRUE(source.Request(descriptor));
    EXPECT_FALSE(source.Request(QStringLiteral("dxwebsetup.exe")));
    EXPECT_EQ(source.RealSource, stWebServer);
    EXPECT_EQ(source.topRequest, QStringLiteral("dxwebsetup.exe"));

    QFile stale(source.Use(descriptor));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write(QByteArray(1000, 'x'));
    stale.close();
    EXPECT_TRUE(source.Request(descriptor));
    EXPECT_EQ(readFile(source.Use(descriptor)), "release descriptor");
}

TEST_F(ServedSourceTest, RequestWithProgressDownloadsFromTheDecidedBase)
{
    const QByteArray archive = knownBytes(20000);
    ReleaseServer archiveServer;
    archiveServer.serve("vrn/setup/vrnsetup.zip", archive);
    archiveServer.start();

    TSource source(QStringList{});
    source.baseURL = archiveServer.url(QStringLiteral("vrn/setup/"));
    source.RealSource = stWebServer;
    qint64 announced = -1;
    bool ended = false;
    bool result = false;
    EXPECT_TRUE(runWhilePumping([&] {
        result = source.Request(QStringLiteral("vrnsetup.zip"), [&](qint64 max) { announced = max; }, [](qint64) {},
                                [&] { ended = true; });
    }));
    EXPECT_TRUE(result);
    EXPECT_EQ(announced, archive.size());
    EXPECT_TRUE(ended);
    EXPECT_EQ(readFile(source.Use(QStringLiteral("vrnsetup.zip"))), archive);
    EXPECT_EQ(source.topRequest, QString()) << "the progress request leaves topRequest alone";
    EXPECT_EQ(recordsStartingWith(QStringLiteral("[TSource] Request2: ")),
              QStringList({QStringLiteral("INFO:[TSource] Request2: vrnsetup.zip"),
                           QStringLiteral("INFO:[TSource] Request2: vrnsetup.zip, Result: True")}));
}

TEST_F(SourceTest, RequestWithProgressWhileUndecidedFails)
{
    TSource source(QStringList{});
    bool result = true;
    EXPECT_TRUE(runWhilePumping([&] { result = source.Request(QStringLiteral("vrnsetup.zip"), [](qint64) {}, [](qint64) {}, [] {}); }));
    EXPECT_FALSE(result);
    EXPECT_FALSE(QFile::exists(source.Use(QStringLiteral("vrnsetup.zip"))));
    EXPECT_EQ(recordsStartingWith(QStringLiteral("[CNetwork] SyncDownload: EInvalidURLError: ")).size(), 1);
}

TEST_F(SourceTest, DestroyRemovesTheWorkFolder)
{
    QString work;
    {
        TSource source(QStringList{});
        work = source.baseTemp;
        QFile file(source.Use(QStringLiteral("leftover.txt")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_FALSE(QDir(work).exists());
    EXPECT_EQ(sourceRecords().last(), QStringLiteral("INFO:[TSource] Destroy"));
}

// Without a title the work folder is the temporary folder itself; the user's
// other files there must survive the source.
TEST_F(SourceTest, DestroyNeverDeletesTheTemporaryFolderOrOneAboveIt)
{
    const QString temp = TempFolder(false);
    const QString above = QDir::cleanPath(temp + QStringLiteral("/.."));
    for (const QString& title : {QString(), QStringLiteral(".."), QStringLiteral("../..")}) {
        SCOPED_TRACE(title.toStdString());
        QFile(temp + QStringLiteral("user-file")).open(QIODevice::WriteOnly);
        QFile(above + QStringLiteral("/user-file-above")).open(QIODevice::WriteOnly);
        platform::setApplicationTitle(title);
        { TSource source(QStringList{}); }
        platform::setApplicationTitle(QStringLiteral("Vorlen Setup"));
        EXPECT_TRUE(QFile::exists(temp + QStringLiteral("user-file")));
        EXPECT_TRUE(QFile::exists(above + QStringLiteral("/user-file-above")));
    }
}

TEST_F(SourceTest, TheHostIsShownAsWrittenWithoutUserAndPort)
{
    const struct {
        const char* base;
        const char* host;
    } cases[] = {
        {"http://Release.Vorlen.Example/vrn/setup/", "Release.Vorlen.Example"},
        {"http://someone:secret@Files.Example:8080/u/1/vrn/setup-beta/", "Files.Example"},
        {"https://\xc3\xbcber.example/vrn/setup/", "\xc3\xbcber.example"},
        {"http://[::1]:3128/vrn/setup/", "[::1]"},
        {"http://127.0.0.1:81", "127.0.0.1"},
        {"/home/someone/setup/", ""},
        {"", ""},
    };
    TSource source(QStringList{});
    for (const auto& c : cases) {
        source.baseURL = QString::fromUtf8(c.base);
        EXPECT_EQ(source.ExtractHostName(), QString::fromUtf8(c.host)) << c.base;
    }
}

TEST_F(SourceTest, AMissingResourceRaisesAfterNamingTheRequest)
{
    TSource source(QStringList{});
    EXPECT_THROW(source.RequestResource2(descriptor, 200), EResNotFound);
    EXPECT_EQ(source.topRequest, descriptor);
    EXPECT_THROW(source.RequestResource(QStringLiteral("EULA_EN_GB")), EResNotFound);
    EXPECT_EQ(source.topRequest, QStringLiteral("EULA_EN_GB"));
    EXPECT_EQ(recordsStartingWith(QStringLiteral("[TSource] RequestResource")),
              QStringList({QStringLiteral("INFO:[TSource] RequestResource2: system.xml, 200"),
                           QStringLiteral("INFO:[TSource] RequestResource: EULA_EN_GB")}));
}

// The resources are the program's own, so the checks run in a copy of this test
// program that carries them; the copy runs only this test, in its child role.
TEST(SourceResources, WritesTheProgramsResourcesIntoTheWorkFolder)
{
    if (qEnvironmentVariableIsSet("VRN_SOURCE_RESOURCE_CHILD")) {
        platform::setApplicationTitle(QStringLiteral("Vorlen Setup"));
        TSource source(QStringList{});
        source.RequestResource2(descriptor, 200);
        EXPECT_EQ(source.topRequest, descriptor);
        EXPECT_EQ(readFile(source.Use(descriptor)), "embedded descriptor");
        source.RequestResource(QStringLiteral("eula_en_gb"));
        EXPECT_EQ(readFile(source.Use(QStringLiteral("eula_en_gb"))), "<html>terms</html>");
        return;
    }
    const QString copy = sandbox::freshFolder(QStringLiteral("resources")) + QStringLiteral("/VorlenSetup");
    ASSERT_TRUE(QFile::copy(platform::executablePath(), copy));
    platform::ResourceUpdate update(copy);
    update.add(platform::ResourceId::numbered(200), "embedded descriptor");
    update.add(platform::ResourceId::named(QStringLiteral("EULA_EN_GB")), "<html>terms</html>");
    update.commit();
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const ProcessResult child =
        runProcess(copy, {QStringLiteral("--gtest_filter=SourceResources.WritesTheProgramsResourcesIntoTheWorkFolder")},
                   {{QStringLiteral("VRN_SOURCE_RESOURCE_CHILD"), QStringLiteral("1")}}, 30000);
    EXPECT_TRUE(child.finished);
    EXPECT_EQ(child.exitCode, 0) << child.out.toStdString() << child.err.toStdString();
    EXPECT_TRUE(child.out.contains("[  PASSED  ] 1 test")) << child.out.toStdString();
}

TEST_F(SourceTest, ADownloadIsHashedAsItArrivesAndAFileCopiedOverItIsHashedAnew)
{
    const QByteArray archive = knownBytes(300000);
    ReleaseServer server;
    server.serve("whole.zip", archive);
    server.serveChunked("chunked.zip", archive, 7);
    server.serveCutShort("cut.zip", archive.size(), archive.left(1000));
    server.start();
    const QByteArray expected = QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex();
    const struct {
        QString name;
        QByteArray sha256;
    } cases[] = {{QStringLiteral("whole.zip"), expected}, {QStringLiteral("chunked.zip"), expected}, {QStringLiteral("cut.zip"), {}}};
    TSource source(QStringList{});
    source.baseURL = server.base();
    source.RealSource = stWebServer;
    for (const auto& c : cases) {
        EXPECT_TRUE(runWhilePumping([&] { source.Request(c.name, {}, {}, {}); }));
        EXPECT_EQ(source.Sha256Of(c.name), c.sha256) << c.name.toStdString();
    }
    // the local folder's copy replaces the download, and its own bytes count
    const QString folder = QDir::tempPath() + QStringLiteral("/hash-local/");
    QDir().mkpath(folder);
    QFile copy(folder + QStringLiteral("whole.zip"));
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.write("another archive");
    copy.close();
    source.RealSource = stLocal;
    source.baseURL = folder;
    ASSERT_TRUE(source.Request(QStringLiteral("whole.zip")));
    EXPECT_EQ(source.Sha256Of(QStringLiteral("whole.zip")),
              QCryptographicHash::hash("another archive", QCryptographicHash::Sha256).toHex());
    QDir(folder).removeRecursively();
}
