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
//
// A test may also make a server of its own (PostgresOptions): one that
// takes TLS on 127.0.0.1 as well, with an authority and a certificate made
// for it with the openssl command line, and one that it stops, kills (as a
// power cut or the OOM killer would) and starts again on the same data.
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

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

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

// What a test's own server takes besides the socket.
struct PostgresOptions {
    // TLS on 127.0.0.1 at a free port: only TLS, the certificate of
    // Authority() for 127.0.0.1 and localhost; a plain connection there is
    // refused.
    bool tls = false;
    // Every commit on the disk before it is confirmed (fsync on), as a
    // plant's server runs: for benchmarks; tests need not wait for a disk.
    bool durable = false;
};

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

    // A server of the test's own, started here (Running, Problem). Unlike
    // the shared one it waits for each commit to reach the kernel, so that
    // a row the server confirmed outlives Kill() as it outlives a crash of
    // a real server; fsync stays off, as only the processes die.
    explicit PostgresServer(const PostgresOptions& options) : options_(options), own_(true)
    {
        problem_ = Make();
        if (problem_.empty()) problem_ = Launch(true);
    }

    bool Running() const { return pid_ > 0; }
    // Why it is not running.
    const std::string& Problem() const { return problem_; }
    const std::string& Folder() const { return folder_; }
    // The TCP port on 127.0.0.1 (0 without TLS); it names the socket too.
    int TcpPort() const { return options_.tls ? port_ : 0; }
    // The certificate of the authority that signed the server's (for
    // sslrootcert); empty without TLS.
    std::string Authority() const { return options_.tls ? folder_ + "/ca.crt" : ""; }

    // A libpq URI for `database` as `user` over the server's socket.
    std::string Address(const std::string& database, const std::string& user = Superuser) const
    {
        return "postgresql:///" + database + "?host=" + folder_ + "&port=" + std::to_string(port_) + "&user=" + user;
    }

    // A libpq URI for `database` as `user` over TLS to `host` ("localhost"
    // or "127.0.0.1"), the server checked against `authority`'s certificate.
    std::string TlsAddress(const std::string& database, const std::string& authority,
                           const std::string& host = "localhost", const std::string& user = Superuser) const
    {
        return "postgresql://" + (host == "127.0.0.1" ? "" : host + ":" + std::to_string(port_)) + "/" + database +
               "?" + (host == "127.0.0.1" ? "host=127.0.0.1&port=" + std::to_string(port_) + "&" : "") +
               "user=" + user + "&sslmode=verify-full&sslrootcert=" + authority;
    }

    // A fast shutdown, waited for; false when the server did not end by it.
    bool Stop()
    {
        if (pid_ <= 0) return false;
        ::kill(pid_, SIGINT);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        pid_ = 0;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // SIGKILL to the postmaster and to every process of it, as a power cut
    // or the OOM killer ends them; returns once all of them are gone. The
    // backends make sessions of their own, so a process group would not
    // hold them: the postmaster is stopped first (it starts no more) and
    // its children are found by their parent.
    void Kill()
    {
        if (pid_ <= 0) return;
        // The orphans come to this process, which reaps them, rather than
        // to init, which in a container may leave them as zombies.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        ::kill(pid_, SIGSTOP);
        const std::vector<std::pair<pid_t, std::string>> children = ChildrenOf(pid_);
        for (const auto& child : children) ::kill(child.first, SIGKILL);
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        pid_ = 0;
        for (const auto& child : children) {
            if (::waitpid(child.first, &status, 0) == child.first) continue;
            // Not this process's after all: gone once a zombie or reaped.
            while (Alive(child.first, child.second)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // The server again on the same data, socket and port, after Stop or
    // Kill (then with crash recovery); false with Problem() set when it
    // did not come up.
    bool Start()
    {
        if (pid_ > 0) return true;
        problem_ = Launch(false);
        return problem_.empty();
    }

    // An authority of the tests' own in `folder`: ca.crt and ca.key; empty
    // when made, else why not. Every one has the same name, so that only
    // its key tells two apart.
    static std::string MakeAuthority(const std::string& folder)
    {
        const std::string config = folder + "/openssl.cnf";
        {
            // Its own configuration: the machine's is not read.
            std::ofstream file(config, std::ios::trunc);
            file << "[req]\ndistinguished_name = name\n[name]\n";
            if (!file) return "cannot write " + config;
        }
        return OpenSsl(folder, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                                "-keyout", folder + "/ca.key", "-out", folder + "/ca.crt", "-days", "30", "-subj",
                                "/CN=HXR820B test authority", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                                "keyUsage=critical,keyCertSign,cRLSign"});
    }

    // Runs `sql` (no parameters: the tests' own statements) as `user`; the
    // rows of the last statement, each value as text ("" for NULL), or
    // nothing with `error` set (and `state`, the SQLSTATE, when the server
    // refused it).
    std::optional<std::vector<std::vector<std::string>>> Query(const std::string& database, const std::string& sql,
                                                               std::string& error, const std::string& user = Superuser,
                                                               std::string* state = nullptr) const
    {
        PGconn* conn = PQconnectdb(("host=" + folder_ + " port=" + std::to_string(port_) + " user=" + user +
                                    " dbname=" + database + " client_encoding=UTF8 options='-c TimeZone=UTC'")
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
    // The shared server's socket name: it is in a folder of its own.
    static constexpr int SocketPort = 5432;

    PostgresServer()
    {
        problem_ = Make();
        if (problem_.empty()) problem_ = Launch(true);
    }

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

    // The child's part of running a program: as the unprivileged user when
    // `unprivileged`, its output into `log`. Does not return.
    [[noreturn]] static void Exec(const std::vector<std::string>& command, const std::string& log, bool server,
                                  bool unprivileged = true)
    {
        if (unprivileged && ::geteuid() == 0 &&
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
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }

    static pid_t Spawn(const std::vector<std::string>& command, const std::string& log, bool server,
                       bool unprivileged = true)
    {
        std::fflush(nullptr);
        const pid_t parent = ::getpid();
        const pid_t child = ::fork();
        if (child == 0) {
            if (server && ::getppid() != parent) ::_exit(126); // the parent went before the death signal was set
            Exec(command, log, server, unprivileged);
        }
        return child;
    }

    // Runs the openssl command line in `folder` with the configuration
    // there; empty when it succeeded, else its output.
    static std::string OpenSsl(const std::string& folder, std::vector<std::string> arguments)
    {
        const std::string log = folder + "/openssl.log";
        arguments.insert(arguments.begin(), "openssl");
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            ::setenv("OPENSSL_CONF", (folder + "/openssl.cnf").c_str(), 1);
            ::setenv("RANDFILE", (folder + "/openssl.rnd").c_str(), 1);
            Exec(arguments, log, false, false);
        }
        if (child < 0) return std::string("cannot run openssl: ") + std::strerror(errno);
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
        return "openssl " + arguments[1] + " failed:\n" + FileText(log);
    }

    static std::string LogTail(const std::string& log)
    {
        const std::string all = FileText(log);
        return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
    }

    // The server's own certificate, signed by a new authority, in the
    // folder: its key the server user's alone, as postgres demands.
    std::string MakeCertificates()
    {
        if (std::string failed = MakeAuthority(folder_); !failed.empty()) return failed;
        const std::string extensions = folder_ + "/server.ext";
        {
            std::ofstream file(extensions, std::ios::trunc);
            file << "subjectAltName = IP:127.0.0.1, DNS:localhost\nbasicConstraints = CA:FALSE\n"
                    "keyUsage = critical, digitalSignature\nextendedKeyUsage = serverAuth\n";
            if (!file) return "cannot write " + extensions;
        }
        const std::string key = folder_ + "/server.key";
        if (std::string failed =
                OpenSsl(folder_, {"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                                  "-keyout", key, "-out", folder_ + "/server.csr", "-subj", "/CN=localhost"});
            !failed.empty())
            return failed;
        if (std::string failed =
                OpenSsl(folder_, {"x509", "-req", "-in", folder_ + "/server.csr", "-CA", folder_ + "/ca.crt", "-CAkey",
                                  folder_ + "/ca.key", "-set_serial", "1", "-days", "30", "-extfile", extensions,
                                  "-out", folder_ + "/server.crt"});
            !failed.empty())
            return failed;
        if (::chmod(key.c_str(), 0600) != 0 ||
            (::geteuid() == 0 && ::chown(key.c_str(), UnprivilegedUid(), UnprivilegedGid()) != 0))
            return "cannot give " + key + " to the server's user: " + std::strerror(errno);
        return "";
    }

    // A TCP port of 127.0.0.1 that nothing listens on now.
    static int FreePort()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return 0;
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        int port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        ::close(fd);
        return port;
    }

    // The children of `parent` (with the start time of each, which tells
    // one from a later process of the same id).
    static std::vector<std::pair<pid_t, std::string>> ChildrenOf(pid_t parent)
    {
        std::vector<std::pair<pid_t, std::string>> children;
        DIR* proc = ::opendir("/proc");
        if (!proc) return children;
        while (const dirent* entry = ::readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            if (pid <= 0 || *end) continue;
            std::vector<std::string> fields = StatFields(static_cast<pid_t>(pid));
            if (fields.size() > 19 && fields[1] == std::to_string(parent))
                children.emplace_back(static_cast<pid_t>(pid), fields[19]);
        }
        ::closedir(proc);
        return children;
    }

    // /proc/PID/stat from the state on (state, ppid, ...): the name before
    // it may hold spaces and parentheses.
    static std::vector<std::string> StatFields(pid_t pid)
    {
        const std::string stat = FileText("/proc/" + std::to_string(pid) + "/stat");
        std::vector<std::string> fields;
        const std::size_t name = stat.rfind(')');
        if (name == std::string::npos) return fields;
        std::istringstream words(stat.substr(name + 1));
        for (std::string word; words >> word;) fields.push_back(word);
        return fields;
    }

    static bool Alive(pid_t pid, const std::string& started)
    {
        const std::vector<std::string> fields = StatFields(pid);
        return fields.size() > 19 && fields[19] == started && fields[0] != "Z" && fields[0] != "X";
    }

    // The data folder, its access rules and, with TLS, the certificates;
    // empty when made, else why not.
    std::string Make()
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
            file << "local all +" << PasswordGroup << " scram-sha-256\n";
            if (options_.tls) {
                // Only TLS over the network; initdb's lines for it go.
                file << "local all all trust\n"
                     << "hostssl all +" << PasswordGroup << " 127.0.0.1/32 scram-sha-256\n"
                     << "hostssl all all 127.0.0.1/32 trust\n"
                     << "hostnossl all all 127.0.0.1/32 reject\n";
            } else {
                file << trusted;
            }
            if (!file) return "cannot write " + hba;
        }
        if (options_.tls) return MakeCertificates();
        return "";
    }

    // Starts the postmaster on the data folder and waits until it takes
    // connections; the first time (`first`) it also makes the password
    // group, and takes another port should another program have taken the
    // one it chose. Empty when it runs, else why it does not.
    std::string Launch(bool first)
    {
        const std::string bin = BinFolder();
        const std::string data = folder_ + "/data";
        const std::string log = folder_ + "/server.log";
        for (int attempt = 0;; ++attempt) {
            if (first && options_.tls && !(port_ = FreePort())) return "no free TCP port on 127.0.0.1";
            std::vector<std::string> command = {bin + "/postgres",
                                                "-D",
                                                data,
                                                "-k",
                                                folder_,
                                                "-c",
                                                "port=" + std::to_string(port_),
                                                "-c",
                                                options_.durable ? "fsync=on" : "fsync=off",
                                                "-c",
                                                std::string("synchronous_commit=") + (own_ ? "on" : "off"),
                                                "-c",
                                                options_.durable ? "full_page_writes=on" : "full_page_writes=off"};
            if (own_) {
                // Its dynamic shared memory in the data folder, not /dev/shm,
                // where a killed server would leave it.
                command.insert(command.end(), {"-c", "dynamic_shared_memory_type=mmap"});
            }
            if (options_.tls) {
                command.insert(command.end(), {"-c", "listen_addresses=127.0.0.1", "-c", "ssl=on", "-c",
                                               "ssl_cert_file=" + folder_ + "/server.crt", "-c",
                                               "ssl_key_file=" + folder_ + "/server.key"});
            } else {
                command.insert(command.end(), {"-c", "listen_addresses="});
            }
            const std::size_t logged = FileText(log).size();
            pid_ = Spawn(command, log, true);
            if (pid_ < 0) {
                pid_ = 0;
                return std::string("cannot start postgres: ") + std::strerror(errno);
            }
            const std::string ping =
                "host=" + folder_ + " port=" + std::to_string(port_) + " user=" + Superuser + " dbname=postgres";
            // A real server on a shared machine: give it time, but not for ever.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            int status = 0;
            bool ended = false;
            while (PQping(ping.c_str()) != PQPING_OK) {
                if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                    pid_ = 0;
                    ended = true;
                    break;
                }
                if (std::chrono::steady_clock::now() > end) return "postgres did not start in 60 s:\n" + LogTail(log);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (ended) {
                const std::string said = FileText(log).substr(logged);
                if (first && options_.tls && attempt < 5 && said.find("could not bind") != std::string::npos) continue;
                return "postgres ended at start-up:\n" + LogTail(log);
            }
            break;
        }
        std::string error;
        if (first && !Query("postgres", std::string("CREATE ROLE ") + PasswordGroup, error)) return error;
        return "";
    }

    static std::string FileText(const std::string& path)
    {
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    PostgresOptions options_;
    bool own_ = false; // not the shared server
    std::string folder_;
    std::string problem_;
    pid_t pid_ = 0;
    int port_ = SocketPort;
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
