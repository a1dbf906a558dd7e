// The plant's database as a station meets it on a plant network: a server of
// the test's own that takes only TLS on 127.0.0.1, checked against its
// authority; a server that is killed and comes back; several stations
// writing at once; a password that comes from the password file and shows
// nowhere. Stations run the tool in place on simulated lines and virtual
// time; the rows are read back with the tests' own SQL over the socket.
#include <libpq-fe.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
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

} // namespace
