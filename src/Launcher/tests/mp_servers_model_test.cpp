// The multiplayer server list against a list peer on 127.0.0.1 (updates_peer.py: Python's file
// server): the rows and the selection the settings page reads, the saved choice restored after
// a refresh, and lists that cannot be had.

#include "src/Launcher/mp_servers_model.hpp"
#include "src/Launcher/tests/launcher_test_support.hpp"

#include "src/Main/av_props.hpp"
#include "src/Network/http_client.hpp"

#include "keelson/misc/dir.hpp"
#include "keelson/platform/child_process.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Three server nodes and one stray note. The second server is offline and the third has no port,
// so a correct load gives rows 0 and 1 for mpserver01 and mpserver03, with the custom row at 2.
const char kThreeServers[] = R"(<?xml version="1.0"?>
<PropertyList>
  <server><name>mpserver01</name><location>Frankfurt, Germany</location><hostname>mp1.example.org</hostname>
    <port type="int">5000</port><online type="bool">true</online></server>
  <server><name>mpserver02</name><location>Kansas, USA</location><hostname>mp2.example.org</hostname>
    <port type="int">5002</port><online type="bool">false</online></server>
  <note>not a server</note>
  <server><name>mpserver03</name><location>Sydney, Australia</location><hostname>mp3.example.org</hostname>
    <online type="bool">true</online></server>
</PropertyList>
)";

class MPServersModelTest : public avtest::LauncherTest
{
protected:
    void SetUp() override
    {
        LauncherTest::SetUp();
        www = root / "www";
        keelson::Dir(www).create(0755);
        avtest::writeFile(root / "peer.log", "");
        // The peer's output is piped back because its first line is the port it listens on.
        // Reading that line also holds SetUp until the peer is up; the list address below is built
        // from it.
        peer = keelson::platform::ChildProcess::start(
            {"python3", KS_TEST_DIR "/updates_peer.py", www.utf8Str(), (root / "peer.log").utf8Str()}, true);
        ASSERT_TRUE(peer && peer->readLine(port)) << "the peer did not start";
        avSetString("/sim/multiplay/serverlist-url", "http://127.0.0.1:" + port + "/mpstatus/mpservers.xml");
        http = new AVHTTPClient;
        globals->addSubsystem("http", http, KSSubsystemMgr::GENERAL, 0);
        http->init();
    }
    void TearDown() override
    {
        // The peer works on paths under root, so it is stopped before the base class tears down.
        // Resetting it again is harmless when a test has already done so.
        peer.reset();
        LauncherTest::TearDown();
    }
    // Overwrites the document of an earlier call. The file stays on disk, so later refreshes in
    // the same test get it too.
    void serve(const std::string& document) { avtest::writeFile(www / "mpstatus" / "mpservers.xml", document); }
    // Drives the client by hand until no request is active. The bound of 400 turns makes a stuck
    // request show up as a failed expectation instead of a hang.
    void finish()
    {
        for (int turn = 0; turn < 400 && http->client()->hasActiveRequests(); ++turn)
            http->client()->update(50);
    }
    static void saveChoice(const QString& server) { QSettings().setValue(QStringLiteral("mpSettings/mp-server"), server); }
    static QStringList rows(const MPServersModel& model)
    {
        QStringList texts;
        for (int row = 0; row < model.rowCount(); ++row)
            texts << model.data(model.index(row), Qt::DisplayRole).toString();
        return texts;
    }

    KSPath www;
    std::string port;
    std::unique_ptr<keelson::platform::ChildProcess> peer;
    // A plain pointer to the client handed to the subsystem manager in SetUp; finish() uses it to
    // drive requests.
    AVHTTPClient* http = nullptr;
};

TEST_F(MPServersModelTest, OnlineServersAreListedBeforeTheCustomRowAndTheSavedHostIsSelectedAgain)
{
    serve(kThreeServers);
    // This host ends up in row 1, not row 0, so a real restore can't be mistaken for the fallback
    // to the first server.
    saveChoice(QStringLiteral("mp3.example.org"));
    MPServersModel model;
    model.requestRestore();
    QSignalSpy validChanged(&model, &MPServersModel::validChanged);
    model.refresh();
    model.refresh(); // one refresh at a time
    EXPECT_TRUE(model.isRefreshing());
    finish();
    EXPECT_FALSE(model.isRefreshing());
    EXPECT_EQ(validChanged.count(), 1);
    EXPECT_TRUE(model.valid());
    EXPECT_EQ(rows(model), (QStringList{QStringLiteral("mpserver01 - Frankfurt, Germany"),
                                        QStringLiteral("mpserver03 - Sydney, Australia"), QStringLiteral("Custom server")}));
    EXPECT_EQ(model.currentIndex(), 1);
    EXPECT_EQ(model.currentServer(), QStringLiteral("mp3.example.org"));
    EXPECT_EQ(model.currentPort(), 0) << "a server without a port";
    EXPECT_EQ(model.data(model.index(0), MPServersModel::ServerNameRole).toString(), QStringLiteral("mpserver01"));
    EXPECT_EQ(model.data(model.index(2), MPServersModel::IsCustomIndexRole), QVariant(true));
    EXPECT_EQ(model.data(model.index(0), MPServersModel::IsCustomIndexRole), QVariant(false));
    EXPECT_EQ(model.roleNames().value(MPServersModel::IsCustomIndexRole), QByteArray("isCustomIndex"));

    // Port 5000 comes from the document; the custom row has no port and reads 0.
    model.setCurrentIndex(0);
    EXPECT_EQ(model.currentPort(), 5000);
    model.setCurrentIndex(2);
    EXPECT_EQ(model.currentServer(), QStringLiteral("__custom__"));
    EXPECT_EQ(model.currentPort(), 0);

    // A host no longer listed falls back to the first server; an index past the rows reads safely.
    saveChoice(QStringLiteral("gone.example.org"));
    // The selection still stands on row 2 here, so index 0 afterwards can only come from this
    // refresh.
    model.requestRestore();
    model.refresh();
    finish();
    EXPECT_EQ(model.currentIndex(), 0);
    model.setCurrentIndex(7);
    EXPECT_EQ(model.currentServer(), QStringLiteral("__noservers__"));
    EXPECT_EQ(model.currentPort(), 0);
    EXPECT_FALSE(model.data(model.index(7), Qt::DisplayRole).isValid());
}

TEST_F(MPServersModelTest, ListsThatCannotBeHadLeaveNoServersAndTheCustomRow)
{
    struct Case {
        const char* name;
        const char* document; // nullptr: not served (404)
        bool stopPeer;
    };
    // The order matters. "not served" has to run before any case writes a document, since that
    // file then stays in place, and "peer gone" has to be last because the peer is not started
    // again.
    const Case cases[] = {
        {"not served", nullptr, false},
        {"not a property list", "<html>nothing here", false},
        {"an include of a local file", "<PropertyList><server include=\"/etc/passwd\"/></PropertyList>", false},
        {"peer gone", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The node is shared through the global property tree, so it is emptied lest servers from
        // an earlier load pass for this case's result.
        avGetNode("/sim/multiplay/server-list", true)->removeAllChildren();
        if (c.document)
            serve(c.document);
        if (c.stopPeer)
            peer.reset();
        saveChoice(QStringLiteral("__custom__"));
        MPServersModel model;
        model.requestRestore();
        QSignalSpy indexChanged(&model, &MPServersModel::currentIndexChanged);
        model.refresh();
        finish();
        EXPECT_FALSE(model.valid());
        EXPECT_EQ(rows(model), (QStringList{QStringLiteral("No servers available"), QStringLiteral("Custom server")}));
        EXPECT_EQ(model.currentIndex(), 1);
        EXPECT_EQ(model.currentServer(), QStringLiteral("__custom__"));
        EXPECT_FALSE(indexChanged.isEmpty());
        // The placeholder row gives no value at all for this role, whereas a real server row gives
        // false.
        EXPECT_FALSE(model.data(model.index(0), MPServersModel::IsCustomIndexRole).isValid());
        model.setCurrentIndex(0);
        EXPECT_EQ(model.currentServer(), QStringLiteral("__noservers__"));
    }
}

TEST_F(MPServersModelTest, AnEmptyAddressTurnsRefreshingOffAndAModelGoingAwayCancelsItsRequest)
{
    serve(kThreeServers);
    {
        MPServersModel model;
        model.refresh();
        ASSERT_TRUE(model.isRefreshing());
    }
    // The model died with its request still active and finish() not yet called, so only its
    // destructor can have ended the request.
    EXPECT_FALSE(http->client()->hasActiveRequests());
    finish();

    avSetString("/sim/multiplay/serverlist-url", "");
    MPServersModel model;
    model.refresh();
    // No finish() comes before this check: with an empty address, refreshing has to be off again
    // by the time refresh() returns.
    EXPECT_FALSE(model.isRefreshing());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(MPServersModel::defaultServerListUrl().rfind("https://", 0), 0u);
    EXPECT_NE(MPServersModel::defaultServerListUrl().find("/mpstatus/mpservers.xml"), std::string::npos);
}

} // namespace
