// The plant's database as a station meets it on a plant network: a server of
// the test's own that takes only TLS on 127.0.0.1, checked against its
// authority; a server that is killed and comes back; several stations
// writing at once; a password that comes from the password file and shows
// nowhere. Stations run the tool in place on simulated lines and virtual
// time; the rows are read back with the tests' own SQL over the socket.
#include <libpq-fe.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/PlantDatabase.h"
#include "common/PostgresServer.h"
#include "tests/cli/RecordFixture.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Variables of the environment set for one test, each put back as it was.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment()
    {
        for (const auto& [name, value] : kept_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    void Set(const std::string& name, const std::string& value)
    {
        if (!kept_.count(name)) {
            const char* was = std::getenv(name.c_str());
            kept_[name] = was ? std::optional<std::string>(was) : std::nullopt;
        }
        ::setenv(name.c_str(), value.c_str(), 1);
    }

private:
    std::map<std::string, std::optional<std::string>> kept_;
};

// Whether the process `pid` still runs (a zombie does not).
bool ProcessRuns(int pid)
{
    const std::string stat = FileBytes("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t name = stat.rfind(") ");
    return name != std::string::npos && stat[name + 2] != 'Z' && stat[name + 2] != 'X';
}

// A server of the test's own with TLS, a database on it with the record's
// tables, and libpq's client files, the password file and the station's
// state all in the test's folder: the home's are never read.
class PlantServer : public LineTest {
protected:
    void SetUp() override
    {
        HXR_REQUIRE_POSTGRES(server);
        for (const char* variable :
             {"PGSSLCERT", "PGSSLKEY", "PGSSLROOTCERT", "PGSSLCRL", "PGSSLCRLDIR", "PGPASSFILE", "PGSERVICEFILE"})
            environment.Set(variable, dir.Path() + "/none-" + variable);
        environment.Set("XDG_STATE_HOME", dir.Path() + "/state");
        database = server.NewDatabase();
        address = server.TlsAddress(database, server.Authority());
        const CliRun init = Run({"record", "init", "--record", address});
        ASSERT_EQ(init.code, CliDone) << init.err;
    }

    Rows Sql(const std::string& sql) { return server.Sql(database, sql); }

    PostgresServer server{PostgresOptions{true}};
    ScopedEnvironment environment;
    std::string database;
    std::string address;
};

// What the other tests of the record need of the server itself: a row it
// took is there after a kill and the crash recovery of the restart, no
// process of the killed server is left (else it would not start on the
// same data), and the same address works again after a kill and a stop.
TEST_F(PlantServer, AKilledServerComesBackWithItsRowsAtTheSameAddress)
{
    PlugSensor();
    const CliRun calibrated = Run({"calibrate", "--offset", "5", "--record", address});
    ASSERT_EQ(calibrated.code, CliDone) << calibrated.err;

    // A client's backend, which dies with the server.
    PGconn* client = PQconnectdb(("host=" + server.Folder() + " port=" + std::to_string(server.TcpPort()) +
                                  " user=" + PostgresServer::Superuser + " dbname=" + database)
                                     .c_str());
    ASSERT_EQ(PQstatus(client), CONNECTION_OK) << PQerrorMessage(client);
    const int backend = PQbackendPID(client);
    ASSERT_TRUE(ProcessRuns(backend));

    server.Kill();
    EXPECT_FALSE(server.Running());
    EXPECT_FALSE(ProcessRuns(backend));
    PGresult* lost = PQexec(client, "SELECT 1");
    EXPECT_NE(PQresultStatus(lost), PGRES_TUPLES_OK);
    PQclear(lost);
    PQfinish(client);

    for (const char* how : {"killed", "stopped"}) {
        SCOPED_TRACE(how);
        const CliRun away = Run({"history", "SIM0001", "--record", address});
        EXPECT_EQ(away.code, CliFailed);
        EXPECT_TRUE(Has(away.err, "hxr820b: " + address + ": ")) << away.err;
        ASSERT_TRUE(server.Start()) << server.Problem();
        const CliRun back = Run({"history", "SIM0001", "--record", address});
        EXPECT_EQ(back.code, CliDone) << back.err;
        EXPECT_EQ(Lines(back.out), 2) << back.out;
        EXPECT_TRUE(Has(back.out, "calibrate")) << back.out;
        if (std::string(how) == "killed") {
            EXPECT_TRUE(server.Stop());
        }
    }
    EXPECT_EQ(Sql("SELECT command, serial, calibration_offset::text FROM hxr820b_record"),
              (Rows{{"calibrate", "SIM0001", "5"}}));
}

// A station of 20 units whose server goes in the middle and comes back: a
// fast shutdown, and a kill (every server process at once, as a power cut)
// while the server is inside the insert of a unit's row. Afterwards each
// unit's row is there once, in the station's order, and the journal holds
// none.
TEST_F(PlantServer, AServerStoppedOrKilledInTheMiddleLosesNoRowAndDoublesNone)
{
    constexpr int Units = 20;
    // The fifth unit's insert waits inside its transaction, so that the kill
    // finds it there.
    Sql("CREATE FUNCTION slow_fifth() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "IF NEW.serial = 'SIM0005' THEN PERFORM pg_sleep(0.5); END IF; RETURN NEW; END $$");
    Sql("CREATE TRIGGER slow_fifth BEFORE INSERT ON hxr820b_record FOR EACH ROW EXECUTE FUNCTION slow_fifth()");
    const std::string sleeping = "SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'";
    for (const char* how : {"stopped", "killed"}) {
        SCOPED_TRACE(how);
        const bool kill = std::string(how) == "killed";
        Sql("TRUNCATE hxr820b_record");
        auto line = Line(std::vector<SimLineUnit>(Units));
        std::thread killer;
        if (kill) {
            killer = std::thread([&] {
                // Bounded, so that a station that never gets there fails the
                // test rather than hanging it.
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                for (std::string error; std::chrono::steady_clock::now() < end;
                     std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
                    const auto rows = server.Query("postgres", sleeping, error);
                    if (rows && rows->size() == 1 && rows->front().front() == "1") {
                        server.Kill();
                        return;
                    }
                }
            });
        }
        int seen = -1;
        const CliRun run = RunUntil({"provision", "--record", address, "--station", "S1"}, [&](const std::string& out) {
            const int lines = Lines(out);
            if (std::exchange(seen, lines) != lines) {
                if (!kill && lines == 7) {
                    EXPECT_TRUE(server.Stop());
                }
                if (lines == 14) {
                    if (killer.joinable()) killer.join();
                    EXPECT_TRUE(server.Start()) << server.Problem();
                }
            }
            return lines >= Units && line->Left() >= Units;
        });
        EXPECT_EQ(run.code, CliDone) << run.err;
        EXPECT_TRUE(Has(run.out, kill ? "not yet in the database 10" : "not yet in the database 7")) << run.out;
        EXPECT_TRUE(Has(run.err, "hxr820b: the plant's database is reached again: ")) << run.err;
        Rows expected;
        for (int i = 1; i <= Units; ++i)
            expected.push_back({"SIM00" + std::string(i < 10 ? "0" : "") + std::to_string(i)});
        EXPECT_EQ(Sql("SELECT serial FROM hxr820b_record ORDER BY arrived"), expected);
        EXPECT_EQ(Sql("SELECT count(DISTINCT id) FROM hxr820b_record"), Rows{{"20"}});
        std::size_t left = 0;
        for (const auto& item : std::filesystem::recursive_directory_iterator(dir.Path() + "/state"))
            left += item.path().extension() == ".csv" ? 1 : 0;
        EXPECT_EQ(left, 0u);
        transport.Clock().Advance(10000000);
    }
}

// A station over TLS that checks the server's name against its
// certificate, by name and by address: init, a unit's row and its history.
TEST_F(PlantServer, AStationRecordsAndReadsOverTlsThatChecksTheServer)
{
    PlugSensor();
    for (const char* host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        database = server.NewDatabase();
        address = server.TlsAddress(database, server.Authority(), host);
        const CliRun init = Run({"record", "init", "--record", address});
        ASSERT_EQ(init.code, CliDone) << init.err;
        const CliRun calibrated = Run({"calibrate", "--offset", "5", "--record", address});
        ASSERT_EQ(calibrated.code, CliDone) << calibrated.err;
        EXPECT_EQ(Sql("SELECT command, serial, calibration_offset::text, result::text FROM hxr820b_record"),
                  (Rows{{"calibrate", "SIM0001", "5", "ok"}}));
        const CliRun history = Run({"--json", "history", "SIM0001", "--record", address});
        ASSERT_EQ(history.code, CliDone) << history.err;
        const QJsonArray rows = Json(history.out)["rows"].toArray();
        ASSERT_EQ(rows.size(), 1) << history.out;
        EXPECT_EQ(rows[0].toObject()["command"].toString(), "calibrate");
        EXPECT_EQ(rows[0].toObject()["calibrationOffset"].toInt(), 5);
    }
}

// A server whose certificate the station's authority did not sign, and a
// connection without TLS, are each refused as an unreachable database is:
// libpq's reason in the message, and no row sent there. A station keeps its
// row on the station then, unless it must reach the database.
TEST_F(PlantServer, AServerOfAnotherAuthorityOrNoTlsIsRefused)
{
    TempDir other;
    ASSERT_EQ(PostgresServer::MakeAuthority(other.Path()), "");
    TempDir empty;
    const std::string nowhere = "postgresql:///production?host=" + empty.Path() + "&port=5432";
    const std::string port = std::to_string(server.TcpPort());
    const struct {
        const char* what;
        std::string address;
        std::vector<std::string> reasons; // libpq's and the server's words, which the message must hold
    } cases[] = {
        {"another authority", server.TlsAddress(database, other.Path() + "/ca.crt"), {"certificate verify failed"}},
        {"another authority, by address",
         server.TlsAddress(database, other.Path() + "/ca.crt", "127.0.0.1"),
         {"certificate verify failed"}},
        {"no TLS",
         "postgresql://localhost:" + port + "/" + database + "?user=hxr_admin&sslmode=disable",
         {"pg_hba.conf rejects connection", "no encryption"}},
        {"unreachable", nowhere, {}},
    };
    auto memory = PlugSensor();
    const auto offset = memory->calibration.CurrentOffset;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"record", "init", "--record", c.address},
              {"calibrate", "--offset", "5", "--record", c.address, "--require-db"},
              {"history", "SIM0001", "--record", c.address}}) {
            SCOPED_TRACE(args[0]);
            const CliRun run = Run(args);
            EXPECT_EQ(run.code, CliFailed);
            EXPECT_EQ(run.err.rfind("hxr820b: " + c.address + ": ", 0), 0u) << run.err;
            for (const std::string& reason : c.reasons) EXPECT_TRUE(Has(run.err, reason)) << run.err;
        }
        EXPECT_EQ(memory->calibration.CurrentOffset, offset) << "the unit was touched";
    }
    // Without --require-db the unit's row stays on the station instead.
    const CliRun kept = Run({"calibrate", "--offset", "5", "--record", cases[0].address});
    EXPECT_EQ(kept.code, CliDone) << kept.err;
    EXPECT_EQ(kept.err.rfind("hxr820b: the plant's database cannot be reached: " + cases[0].address + ": ", 0), 0u)
        << kept.err;
    EXPECT_TRUE(Has(kept.err, "certificate verify failed")) << kept.err;
    EXPECT_TRUE(Has(kept.err, "hxr820b: recorded locally, not yet in the database\n")) << kept.err;
    EXPECT_EQ(Sql("SELECT count(*) FROM hxr820b_record"), Rows{{"0"}});
}

// Three stations, each a process of its own on a line of 20 units, write to
// one database at the same time: each unit's row is there once, and each
// station's rows arrived in its own order.
TEST_F(PlantServer, ThreeStationsAtOnceEachRowOnceInItsStationsOrder)
{
    constexpr int Units = 20;
    const std::vector<std::string> stations = {"S1", "S2", "S3"};
    std::vector<pid_t> children;
    for (const std::string& station : stations) {
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::setenv("XDG_STATE_HOME", (dir.Path() + "/state-" + station).c_str(), 1);
            auto line = Line(std::vector<SimLineUnit>(Units));
            const CliRun run = RunFor(line, Units, {"provision", "--record", address, "--station", station});
            if (run.code != CliDone)
                std::fprintf(stderr, "%s: %s%s", station.c_str(), run.out.c_str(), run.err.c_str());
            ::_exit(run.code);
        }
        children.push_back(child);
    }
    for (std::size_t i = 0; i < children.size(); ++i) {
        int status = 0;
        while (::waitpid(children[i], &status, 0) < 0 && errno == EINTR) {}
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == CliDone) << stations[i] << ": status " << status;
    }
    EXPECT_EQ(Sql("SELECT count(*), count(DISTINCT id), count(DISTINCT (station, serial)), count(*) FILTER (WHERE "
                  "result = 'ok' AND command = 'provision') FROM hxr820b_record"),
              (Rows{{"60", "60", "60", "60"}}));
    std::vector<std::vector<std::string>> expected;
    for (int unit = 1; unit <= Units; ++unit) {
        char serial[8];
        std::snprintf(serial, sizeof serial, "SIM%04d", unit);
        expected.push_back({serial});
    }
    for (const std::string& station : stations) {
        SCOPED_TRACE(station);
        EXPECT_EQ(Sql("SELECT serial FROM hxr820b_record WHERE station = '" + station + "' ORDER BY arrived"),
                  expected);
    }
}

// A station's role that logs in with a password from the password file
// over TLS: its unit is recorded, and neither that password nor a wrong
// one shows in the output, the JSON, an error, the command line or the
// environment of the process that runs the tool, or in what the server
// shows of the station's connection.
TEST_F(PlantServer, APasswordFromThePasswordFileShowsNowhere)
{
    constexpr char Password[] = "Kode-42-hemmelig";
    constexpr char WrongPassword[] = "Forkert-7-hemmelig";
    Sql("CREATE ROLE pw_station LOGIN PASSWORD '" + std::string(Password) + "' IN ROLE " +
        PostgresServer::PasswordGroup);
    for (const std::string& grant : StationGrants(database, "pw_station")) Sql(grant);
    const std::string station = server.TlsAddress(database, server.Authority(), "localhost", "pw_station");
    // What the server shows of the station's connections: who, the program,
    // the last statement, and whether it is TLS.
    const std::string activity =
        "SELECT usename, application_name, query, coalesce(client_addr::text, ''), ssl::text FROM pg_stat_activity "
        "JOIN pg_stat_ssl USING (pid) WHERE usename = 'pw_station'";
    const struct {
        const char* what;
        std::string file; // the password file's line
        int code;
        const char* rows; // the station's rows after it
    } cases[] = {
        {"the right password",
         "localhost:" + std::to_string(server.TcpPort()) + ":" + database + ":pw_station:" + Password + "\n", CliDone,
         "1"},
        // Refused at the login: the row stays on the station, as it does
        // while the server cannot be reached.
        {"a wrong one", "*:*:*:pw_station:" + std::string(WrongPassword) + "\n", CliDone, "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        environment.Set("PGPASSFILE", dir.Write("pgpass", c.file));
        const std::string said = dir.Path() + "/said.txt";
        const ChildRun child = RunInChild([&](std::string&) {
            auto line = Line({SimLineUnit{}});
            // The environment only as a verdict: the test's log is no place for it.
            const std::string variables = FileBytes("/proc/self/environ");
            std::string seen = "cmdline: " + FileBytes("/proc/self/cmdline") + "\nenviron: " +
                               (Has(variables, Password) || Has(variables, WrongPassword) ? "a password" : "none") +
                               "\n";
            int sampled = -1;
            const CliRun run =
                RunUntil({"--json", "provision", "--record", station, "--station", "S9"}, [&](const std::string& out) {
                    // Once connected, and again after the unit's row.
                    if (std::exchange(sampled, Lines(out)) != Lines(out)) {
                        std::string error;
                        const auto rows = server.Query("postgres", activity, error);
                        for (const auto& row : rows ? *rows : Rows{{"failed: " + error}}) {
                            seen += "activity:";
                            for (const std::string& value : row) seen += " " + value;
                            seen += "\n";
                        }
                    }
                    return Lines(out) >= 1 && line->Left() >= 1;
                });
            dir.Write("said.txt", "out: " + run.out + "\nerr: " + run.err + "\n" + seen);
            return run.code;
        });
        EXPECT_EQ(child.status, c.code);
        const std::string text = FileBytes(said);
        EXPECT_FALSE(Has(text, Password)) << text;
        EXPECT_FALSE(Has(text, WrongPassword)) << text;
        EXPECT_TRUE(Has(text, "\nenviron: none\n")) << text;
        if (c.what == std::string("the right password")) {
            // The station's own connection was seen, and it was TLS.
            EXPECT_TRUE(Has(text, "activity: pw_station hxr820b ")) << text;
            EXPECT_TRUE(Has(text, " 127.0.0.1/32 true\n")) << text;
            EXPECT_TRUE(Has(text, "\"recorded\":true")) << text;
        } else {
            EXPECT_TRUE(Has(text, "password authentication failed for user \"pw_station\"")) << text;
            EXPECT_TRUE(Has(text, "\"recordedLocally\":true")) << text;
        }
        EXPECT_EQ(Sql("SELECT count(*) FROM hxr820b_record WHERE station = 'S9'"), Rows{{c.rows}});
    }
}

} // namespace
