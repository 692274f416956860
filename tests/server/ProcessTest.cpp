// tervix-line as its users run it: the commands on a database, and servers as processes that
// stop cleanly, speak TLS, and share one PostgreSQL database without ever giving a number twice.

#include "tests/server/LineFixture.h"

#include "server/Pools.h"
#include "server/Token.h"
#include "server/Tokens.h"
#include "tests/server/PostgresCluster.h"
#include "tests/support/ChildProcess.h"

#include <gmock/gmock.h>

#include <csignal>
#include <iostream>
#include <regex>
#include <set>

using testing::HasSubstr;

namespace {

// A command of tervix-line run to its end: exit status, standard output and error.
struct Ran {
    int Status;
    std::string Out, Err;
};

Ran Line(const TempFolder& folder, const std::vector<std::string>& args) {
    ChildProcess process("tervix-line", args, folder.Path().string());
    const int status = process.Wait(ProcessTimeoutMs);
    return {status, process.Out(), process.Err()};
}

} // namespace

TEST(ServeProcessTest, StopsCleanlyOnSigtermAndSigintWithStationsAndListenersConnected) {
    for (const int signal : {SIGTERM, SIGINT}) {
        TempFolder folder;
        const std::string url = "sqlite:" + folder.File("line.db");
        std::string token;
        {
            auto db = OpenDatabase(url);
            AddCounterPool(*db, "widget", 1000, 1);
            token = AddToken(*db, "bench-3", TokenRole::Station);
        }
        LineProcess server(folder.Path().string(), url);
        EventListener listener(server.Port(), "token=" + token);
        ASSERT_TRUE(listener.Await("retry:"));
        EXPECT_EQ(Request(server.Port(), "POST", "/api/v1/pools/widget/reservations",
                          R"({"port":"COM3"})", token)
                      .Status,
                  201);
        server.Process().Signal(signal);
        EXPECT_EQ(server.Process().Wait(10000), 0) << server.Process().Err();
        EXPECT_THAT(server.Process().Err(),
                    HasSubstr(signal == SIGTERM ? "stopped by SIGTERM" : "stopped by SIGINT"));
        EXPECT_TRUE(listener.AwaitEnd());
        // What was reserved is in the file, which the next command opens as it was left.
        const Ran status = Line(folder, {"status", "--db", url});
        EXPECT_EQ(status.Status, 0) << status.Err;
        EXPECT_THAT(status.Out, HasSubstr("reservations open: 1"));
    }
}

TEST(ServeProcessTest, ServesHttpsWithTheCertificateGiven) {
    TempFolder folder;
    ChildProcess openssl("/usr/bin/openssl",
                         {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                          "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "key.pem", "-out",
                          "cert.pem", "-subj", "/CN=127.0.0.1", "-days", "1"},
                         folder.Path().string());
    ASSERT_EQ(openssl.Wait(ProcessTimeoutMs), 0) << openssl.Err();
    LineProcess server(
        folder.Path().string(), "sqlite:" + folder.File("line.db"),
        {"--tls-cert", folder.File("cert.pem"), "--tls-key", folder.File("key.pem")});
    EXPECT_THAT(server.Process().Err(), HasSubstr("listening on https://"));
    httplib::SSLClient tls("127.0.0.1", server.Port());
    tls.enable_server_certificate_verification(false);
    const httplib::Result health = tls.Get("/healthz");
    ASSERT_TRUE(health) << httplib::to_string(health.error());
    EXPECT_EQ(health->status, 200);
    httplib::Client plain("127.0.0.1", server.Port());
    EXPECT_FALSE(plain.Get("/healthz"));
}

TEST(ServeProcessTest, AnAddressInUseOrABadDatabaseEndsWithAMessage) {
    TempFolder folder;
    LineProcess first(folder.Path().string(), "sqlite:" + folder.File("line.db"));
    const Ran taken = Line(folder, {"serve", "--db", "sqlite:" + folder.File("other.db"),
                                    "--listen", "127.0.0.1:" + std::to_string(first.Port())});
    EXPECT_EQ(taken.Status, 1);
    EXPECT_THAT(taken.Err, HasSubstr("cannot listen on 127.0.0.1:"));
    const Ran neither = Line(folder, {"status", "--db", "mysql://line"});
    EXPECT_EQ(neither.Status, 64);
    EXPECT_THAT(neither.Err, HasSubstr("sqlite:FILE or postgresql://"));
    const Ran away =
        Line(folder, {"status", "--db", "postgresql://tervix:secret@127.0.0.1:1/line"});
    EXPECT_EQ(away.Status, 1);
    EXPECT_THAT(away.Err, HasSubstr("cannot connect to PostgreSQL"));
    EXPECT_THAT(away.Err, testing::Not(HasSubstr("secret")));
}

// The token is printed once, alone; the database keeps its hash only.
TEST(LineCommandTest, TokensArePrintedOnceAndOnlyTheirHashIsKept) {
    TempFolder folder;
    const std::string url = "sqlite:" + folder.File("line.db");
    const Ran added = Line(folder, {"token", "add", "bench-3", "--role", "station", "--db", url});
    ASSERT_EQ(added.Status, 0) << added.Err;
    EXPECT_TRUE(std::regex_match(added.Out, std::regex("tvx_[0-9a-f]{16}_[0-9a-f]{48}\n")))
        << added.Out;
    EXPECT_EQ(added.Err, "");
    const std::string token = added.Out.substr(0, added.Out.size() - 1);
    const std::string secret = token.substr(token.rfind('_') + 1);
    std::string stored = folder.Read("line.db") + folder.Read("line.db-wal");
    EXPECT_EQ(stored.find(secret), std::string::npos);
    EXPECT_NE(stored.find(TokenHash(token)), std::string::npos);
    {
        auto db = OpenDatabase(url);
        const std::optional<Caller> caller = Authenticate(*db, token);
        ASSERT_TRUE(caller);
        EXPECT_EQ(caller->Name, "bench-3");
        EXPECT_FALSE(Authenticate(*db, token.substr(0, token.size() - 1) + "x"));
    }
    const std::vector<std::pair<std::vector<std::string>, int>> cases = {
        {{"token", "add", "bench-3", "--role", "viewer"}, 2},
        {{"token", "add", "wall", "--role", "guest"}, 64},
        {{"token", "list"}, 0},
        {{"token", "revoke", "bench-3"}, 0},
        {{"token", "revoke", "bench-3"}, 2},
        {{"token", "add", "bench-3", "--role", "viewer"}, 0},
    };
    for (auto [args, status] : cases) {
        args.insert(args.end(), {"--db", url});
        const Ran run = Line(folder, args);
        EXPECT_EQ(run.Status, status) << args[1] << " " << args[2] << ": " << run.Err;
    }
    auto db = OpenDatabase(url);
    EXPECT_FALSE(Authenticate(*db, token));
}

TEST(LineCommandTest, PoolsAreAddedOnceFromACounterOrAListAndStatusShowsThem) {
    TempFolder folder;
    const std::string url = "sqlite:" + folder.File("line.db");
    folder.Create("twice.txt", "A-1\nB-2\nA-1\n");
    folder.Create("labels.txt", "A-1\r\nB-2\r\n\r\n");
    const std::vector<std::tuple<std::vector<std::string>, int, std::string>> cases = {
        {{"pool", "add", "widget", "--start", "1000", "--step", "10"}, 0, "counter from 1000"},
        {{"pool", "add", "widget", "--start", "5"}, 2, "a pool named widget exists already"},
        {{"pool", "add", "labels", "--list", folder.File("twice.txt")},
         2,
         "line 3 repeats the value A-1"},
        {{"pool", "add", "labels", "--list", folder.File("labels.txt")}, 0, "list of 2 values"},
        {{"pool", "add", "bad/name", "--start", "1"}, 2, "a pool's name is"},
        {{"pool", "add", "huge", "--start", "9223372036854775807"}, 2, "below 2^63"},
        {{"pool", "add", "both", "--start", "1", "--list", folder.File("labels.txt")}, 64, ""},
        {{"pool", "add", "neither"}, 64, ""},
    };
    for (auto [args, status, text] : cases) {
        args.insert(args.end(), {"--db", url});
        const Ran run = Line(folder, args);
        EXPECT_EQ(run.Status, status) << args[2] << ": " << run.Err;
        EXPECT_THAT(run.Out + run.Err, HasSubstr(text)) << args[2];
    }
    const Ran status = Line(folder, {"status", "--db", url});
    EXPECT_EQ(status.Status, 0) << status.Err;
    EXPECT_THAT(status.Out, testing::ContainsRegex("labels +list +next A-1 "));
    EXPECT_THAT(status.Out, testing::ContainsRegex("widget +counter +next 1000 "));
    EXPECT_THAT(status.Out, HasSubstr("stations seen: 0"));
}

// Two servers on one PostgreSQL database, stations on both at once, some of them vanishing
// with a number reserved: no number is held twice or used twice, and the vanished stations'
// numbers are spoiled by whichever server comes first, never given again.
TEST(TwoServersTest, ShareOnePostgresDatabaseWithoutGivingANumberTwice) {
    PostgresCluster& cluster = SharedPostgres();
    ASSERT_TRUE(cluster.Ready()) << cluster.Problem();
    TempFolder folder;
    const std::string url = cluster.NewDatabase();
    auto db = OpenDatabase(url);
    AddCounterPool(*db, "widget", 1000, 1);
    const std::string token = AddToken(*db, "bench", TokenRole::Station);
    LineProcess a(folder.Path().string(), url);
    LineProcess b(folder.Path().string(), url);
    const std::string reserve = "/api/v1/pools/widget/reservations";
    std::vector<std::thread> stations;
    std::mutex mutex;
    std::vector<std::string> kept;
    std::set<std::string> vanished;
    for (int s = 0; s < 8; ++s) {
        stations.emplace_back([&, s] {
            const int port = s % 2 == 0 ? a.Port() : b.Port();
            const Reply lost =
                Request(port, "POST", reserve, R"({"port":"COM1","lease_seconds":1})", token);
            ASSERT_EQ(lost.Status, 201) << lost.Body;
            {
                std::lock_guard lock(mutex);
                vanished.insert(lost.Body["serial"].get<std::string>());
            }
            for (int i = 0; i < 20; ++i) {
                const Reply reply = Request(port, "POST", reserve, R"({"port":"COM2"})", token);
                ASSERT_EQ(reply.Status, 201) << reply.Body;
                const std::string serial = reply.Body["serial"].get<std::string>();
                const std::string end =
                    "/api/v1/reservations/" + std::to_string(reply.Body["id"].get<std::int64_t>());
                const std::string how = i % 3 == 0 ? "released" : i % 3 == 1 ? "used" : "spoiled";
                const std::string body =
                    how == "used" ? Json({{"record", BoardRecord("r" + serial, serial, 0)}}).dump()
                                  : "{}";
                // The other server ends it: both see one database.
                ASSERT_EQ(Request(port == a.Port() ? b.Port() : a.Port(), "POST", end + "/" + how,
                                  body, token)
                              .Status,
                          200);
                if (how != "released") {
                    std::lock_guard lock(mutex);
                    kept.push_back(serial);
                }
            }
        });
    }
    for (std::thread& station : stations) {
        station.join();
    }
    EXPECT_EQ(std::set<std::string>(kept.begin(), kept.end()).size(), kept.size());
    EXPECT_EQ(vanished.size(), 8u);
    for (const std::string& serial : vanished) {
        EXPECT_EQ(std::count(kept.begin(), kept.end(), serial), 0) << serial;
    }
    // The vanished stations' leases end: spoiled by a server, each once.
    std::int64_t open = -1;
    for (int i = 0; i < 200 && open != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        open = Request(a.Port(), "GET", "/api/v1/pools/widget", "", token).Body["open"].get<int>();
    }
    EXPECT_EQ(open, 0);
    db->Read([&](SqlSession& session) {
        EXPECT_EQ(session
                      .Run("SELECT serial FROM reservations WHERE state <> 'released'"
                           " GROUP BY serial HAVING COUNT(*) > 1")
                      .size(),
                  0u);
        EXPECT_EQ(session.Run("SELECT COUNT(*) FROM reservations WHERE spoiled_by = 'lease'")
                      .at(0)
                      .Int(0),
                  8);
        EXPECT_EQ(
            session.Run("SELECT COUNT(*) FROM serial_events WHERE event = 'spoiled'").at(0).Int(0),
            8 + 8 * 6);
    });
}
