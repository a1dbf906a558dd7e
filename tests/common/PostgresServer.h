// A PostgreSQL server of the tests' own: made with initdb in a folder under
// /tmp, run as an unprivileged user (PostgreSQL refuses to run as root, and
// the tests run as root in CI), listening only on a socket in that folder,
// and gone with the folder when the test binary ends. One server serves a
// whole test binary; each test takes a database of its own on it.
//
// The server is the postmaster itself, a child of the test process that
// the kernel ends (SIGQUIT) should the test process die, so that a crashed
// test leaves no server behind.
//
// Roles that are members of PasswordGroup log in with a password (SCRAM);
// every other role of the socket is trusted.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/Unprivileged.h"

class PostgresServer {
public:
    static constexpr char Superuser[] = "hxr_admin";
    static constexpr char PasswordGroup[] = "hxr_password";

    // The test binary's server, started the first time it is asked for.
    static PostgresServer& Shared()
    {
        static PostgresServer server;
        return server;
    }

    bool Running() const { return pid_ > 0; }
    // Why it is not running.
    const std::string& Problem() const { return problem_; }
    const std::string& Folder() const { return folder_; }

    // A libpq URI for `database` as `user` over the server's socket.
    std::string Address(const std::string& database, const std::string& user = Superuser) const
    {
        return "postgresql:///" + database + "?host=" + folder_ + "&port=" + Port + "&user=" + user;
    }

    // Runs `sql` (no parameters: the tests' own statements) as `user`; the
    // rows of the last statement, each value as text ("" for NULL), or
    // nothing with `error` set (and `state`, the SQLSTATE, when the server
    // refused it).
    std::optional<std::vector<std::vector<std::string>>> Query(const std::string& database, const std::string& sql,
                                                               std::string& error, const std::string& user = Superuser,
                                                               std::string* state = nullptr) const
    {
        PGconn* conn = PQconnectdb(("host=" + folder_ + " port=" + Port + " user=" + user + " dbname=" + database +
                                    " client_encoding=UTF8 options='-c TimeZone=UTC'")
                                       .c_str());
        std::optional<std::vector<std::vector<std::string>>> rows;
        if (PQstatus(conn) != CONNECTION_OK) {
            error = PQerrorMessage(conn);
        } else {
            PGresult* result = PQexec(conn, sql.c_str());
            const ExecStatusType status = PQresultStatus(result);
            if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
                rows.emplace();
                for (int row = 0; row < PQntuples(result); ++row) {
                    rows->emplace_back();
                    for (int column = 0; column < PQnfields(result); ++column)
                        rows->back().push_back(PQgetvalue(result, row, column));
                }
            } else {
                error = PQerrorMessage(conn);
                const char* code = PQresultErrorField(result, PG_DIAG_SQLSTATE);
                if (state) *state = code ? code : "";
            }
            PQclear(result);
        }
        PQfinish(conn);
        return rows;
    }

    // Runs `sql`; its failure fails the test.
    std::vector<std::vector<std::string>> Sql(const std::string& database, const std::string& sql) const
    {
        std::string error;
        auto rows = Query(database, sql, error);
        EXPECT_TRUE(rows) << sql << ": " << error;
        return rows ? *rows : std::vector<std::vector<std::string>>{};
    }

    // A new, empty database; its name.
    std::string NewDatabase()
    {
        const std::string name = "test_" + std::to_string(++databases_);
        Sql("postgres", "CREATE DATABASE " + name);
        return name;
    }

    ~PostgresServer()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGINT); // a fast shutdown: the data is not kept anyway
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        }
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

private:
    // Only the socket's name: it is in a folder of its own.
    static constexpr char Port[] = "5432";

    PostgresServer() { problem_ = Start(); }

    // The folder of initdb and postgres: pg_config's, else Debian's.
    static std::string BinFolder()
    {
        std::string folder;
        if (FILE* pipe = ::popen("pg_config --bindir 2>/dev/null", "r")) {
            char line[4096];
            if (std::fgets(line, sizeof line, pipe)) folder = line;
            ::pclose(pipe);
        }
        while (!folder.empty() && (folder.back() == '\n' || folder.back() == '\r')) folder.pop_back();
        if (folder.empty() || ::access((folder + "/initdb").c_str(), X_OK) != 0) folder = "/usr/lib/postgresql/15/bin";
        return folder;
    }

    // The child's part of running a server program: as the unprivileged
    // user, its output into `log`. Does not return.
    [[noreturn]] static void Exec(const std::vector<std::string>& command, const std::string& log, bool server)
    {
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(UnprivilegedGid()) != 0 || ::setuid(UnprivilegedUid()) != 0))
            ::_exit(126);
        // Set after the change of user, which clears it.
        if (server && ::prctl(PR_SET_PDEATHSIG, SIGQUIT) != 0) ::_exit(126);
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        std::vector<char*> argv;
        for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }

    static pid_t Spawn(const std::vector<std::string>& command, const std::string& log, bool server)
    {
        std::fflush(nullptr);
        const pid_t parent = ::getpid();
        const pid_t child = ::fork();
        if (child == 0) {
            if (server && ::getppid() != parent) ::_exit(126); // the parent went before the death signal was set
            Exec(command, log, server);
        }
        return child;
    }

    std::string LogTail(const std::string& log) const
    {
        std::ifstream file(log);
        std::stringstream text;
        text << file.rdbuf();
        const std::string all = text.str();
        return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
    }

    // Empty when the server runs; else why it does not.
    std::string Start()
    {
        const std::string bin = BinFolder();
        if (::access((bin + "/initdb").c_str(), X_OK) != 0 || ::access((bin + "/postgres").c_str(), X_OK) != 0)
            return "no PostgreSQL server programs in " + bin + " (Debian's postgresql package)";
        char pattern[] = "/tmp/hxr-pg-XXXXXX";
        if (!::mkdtemp(pattern)) return std::string("no folder for the server: ") + std::strerror(errno);
        folder_ = pattern;
        if (::geteuid() == 0 && ::chown(folder_.c_str(), UnprivilegedUid(), UnprivilegedGid()) != 0)
            return "cannot give " + folder_ + " to the unprivileged user: " + std::strerror(errno);
        const std::string data = folder_ + "/data";
        const std::string log = folder_ + "/server.log";

        const pid_t initdb = Spawn({bin + "/initdb", "-D", data, "-A", "trust", "-U", Superuser, "-E", "UTF8",
                                    "--locale=C", "--no-sync", "--no-instructions"},
                                   log, false);
        int status = 0;
        if (initdb < 0) return std::string("cannot run initdb: ") + std::strerror(errno);
        while (::waitpid(initdb, &status, 0) < 0 && errno == EINTR) {}
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "initdb failed:\n" + LogTail(log);

        // Password roles first: pg_hba takes the first line that matches.
        const std::string hba = data + "/pg_hba.conf";
        const std::string trusted = FileText(hba);
        {
            std::ofstream file(hba, std::ios::trunc);
            file << "local all +" << PasswordGroup << " scram-sha-256\n" << trusted;
            if (!file) return "cannot write " + hba;
        }

        pid_ = Spawn({bin + "/postgres", "-D", data, "-k", folder_, "-c", "listen_addresses=", "-c",
                      std::string("port=") + Port, "-c", "fsync=off", "-c", "synchronous_commit=off", "-c",
                      "full_page_writes=off"},
                     log, true);
        if (pid_ < 0) {
            pid_ = 0;
            return std::string("cannot start postgres: ") + std::strerror(errno);
        }
        const std::string ping = "host=" + folder_ + " port=" + Port + " user=" + Superuser + " dbname=postgres";
        // A real server on a shared machine: give it time, but not for ever.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (PQping(ping.c_str()) != PQPING_OK) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                return "postgres ended at start-up:\n" + LogTail(log);
            }
            if (std::chrono::steady_clock::now() > end) return "postgres did not start in 60 s:\n" + LogTail(log);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::string error;
        if (!Query("postgres", std::string("CREATE ROLE ") + PasswordGroup, error)) return error;
        return "";
    }

    static std::string FileText(const std::string& path)
    {
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    std::string folder_;
    std::string problem_;
    pid_t pid_ = 0;
    int databases_ = 0;
};

// Whether the tests run in CI, where a test that cannot start its server
// fails rather than skips.
inline bool InContinuousIntegration()
{
    const char* ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}

// In a fixture's SetUp: the shared server, or the test fails (CI) or is
// skipped (elsewhere) with the reason.
#define HXR_REQUIRE_POSTGRES(server)                                                                                   \
    do {                                                                                                               \
        if (!(server).Running()) {                                                                                     \
            if (InContinuousIntegration()) FAIL() << "no PostgreSQL server: " << (server).Problem();                   \
            GTEST_SKIP() << "no PostgreSQL server: " << (server).Problem();                                            \
        }                                                                                                              \
    } while (0)
