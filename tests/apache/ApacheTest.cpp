// pkgalias.conf as the web server reads it: Debian's apache2, started from a configuration of the
// test's own on a free port of 127.0.0.1 (its own server root, pid file, logs and modules; a
// <Directory /> that denies everything; an Include of the generated file), serves a package's
// folders under their aliases after activation and embedding, and no longer after uninstall.
// The server root holds a blank, as default Windows locations do.
#include "support/TestServer.h"

#include "packaging/CPackage.h"
#include "tessaly/kxOrvDir.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

extern char** environ;

namespace tessaly {
namespace {

using test::W;

const char* const Apache = "/usr/sbin/apache2";
const char* const Modules = "/usr/lib/apache2/modules";
// What the blocks need: Alias, Require, directory listings (and the redirect of a folder to its
// name with a "/"), content types, MultiViews; and a process model.
const char* const NeededModules[][2] = {
    {"mpm_prefork_module", "mod_mpm_prefork.so"},
    {"authz_core_module", "mod_authz_core.so"},
    {"alias_module", "mod_alias.so"},
    {"autoindex_module", "mod_autoindex.so"},
    {"dir_module", "mod_dir.so"},
    {"mime_module", "mod_mime.so"},
    {"negotiation_module", "mod_negotiation.so"},
};

bool isFile(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

int freePort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t n = sizeof a;
    int port = -1;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

struct Response {
    int status = 0; // 0: no answer
    std::string body;
};

// One GET over HTTP/1.0; the server closes the connection after the answer.
Response get(int port, const std::string& path) {
    Response r;
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return r;
    }
    std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(s, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) {
        ::close(s);
        return r;
    }
    std::string answer;
    char buffer[4096];
    ssize_t got;
    while ((got = ::recv(s, buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, static_cast<size_t>(got));
    ::close(s);
    size_t blank = answer.find("\r\n\r\n");
    if (answer.compare(0, 5, "HTTP/") != 0 || blank == std::string::npos)
        return r;
    r.status = std::atoi(answer.c_str() + answer.find(' ') + 1);
    r.body = answer.substr(blank + 4);
    return r;
}

// Runs a program to its end; its exit status, or -1.
int run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// The web server in the foreground, stopped by its own pid when the object goes, whatever the
// outcome of the test.
class WebServer {
public:
    WebServer(const std::string& config, const std::string& errorLog)
        : m_config(config), m_errorLog(errorLog) {}
    ~WebServer() { stop(); }

    bool start() {
        std::vector<std::string> args = {Apache, "-f", m_config, "-DFOREGROUND"};
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // A process group of its own: the server signals its whole group on restart and stop.
        posix_spawnattr_t attributes;
        ::posix_spawnattr_init(&attributes);
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        ::posix_spawnattr_setpgroup(&attributes, 0);
        bool started =
            ::posix_spawn(&m_pid, Apache, nullptr, &attributes, argv.data(), environ) == 0;
        ::posix_spawnattr_destroy(&attributes);
        return started;
    }
    // Rereads the configuration (the included alias file with it) once the running requests
    // are served.
    void reload() const {
        if (m_pid > 0)
            ::kill(m_pid, SIGUSR1);
    }
    bool running() {
        if (m_pid <= 0)
            return false;
        int status;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        return true;
    }
    std::string log() const {
        std::ifstream in(m_errorLog);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void stop() {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            int status;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    std::string m_config;
    std::string m_errorLog;
    pid_t m_pid = -1;
};

// Asks until the answer is what is wanted or ten seconds have passed; the last answer.
Response await(int port, const std::string& path, const std::function<bool(const Response&)>& ok) {
    Response r;
    for (int i = 0; i < 200; ++i) {
        r = get(port, path);
        if (ok(r))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return r;
}

class ApacheServes : public test::ServerTest {
protected:
    void SetUp() override {
        if (!isFile(Apache))
            GTEST_SKIP() << Apache << " is not installed (.ci/apache.sh installs apache2)";
        for (const auto& m : NeededModules)
            if (!isFile(std::string(Modules) + "/" + m[1]))
                GTEST_SKIP() << "the module " << m[1] << " is missing in " << Modules;
    }

    // Files the library writes with the root as given, "/" or "\" alike; the test's own files
    // by native path.
    void write(const std::string& path, const std::string& text) { server.writeFile(path, text); }
};

TEST_F(ApacheServes, TheAliasesOfAnInstalledPackage) {
    // The server root, with a blank in its path.
    const std::string root = "server root";
    server.makeFolder(root + "/apps/acme/site/files");
    server.makeFolder(root + "/apps/acme/site/docs");
    write(root + "/apps/acme/site/package.conf",
          "name Site\n<web browsable>\nsite-files $(package)/files\n</web>\n"
          "<web>\nsite-docs $(package)/docs\n</web>\n");
    const std::string listed = "listed bytes\n";
    const std::string plain = "plain bytes\n";
    write(root + "/apps/acme/site/files/listed.txt", listed);
    write(root + "/apps/acme/site/docs/page.txt", plain);
    kxOrvDir::SetDirectory(kxOrvDir::ServerRoot, W(server.nativePath(root)).text());

    // The web server's own folder.
    server.makeFolder("httpd/run");
    server.makeFolder("httpd/htdocs");
    const std::string httpd = server.nativePath("httpd");
    const int port = freePort();
    ASSERT_GT(port, 0);
    std::string config = "ServerRoot \"" + httpd + "\"\n" + "PidFile \"" + httpd +
                         "/httpd.pid\"\n" + "DefaultRuntimeDir \"" + httpd + "/run\"\n" +
                         "ErrorLog \"" + httpd + "/error.log\"\n" + "LogLevel warn\n" +
                         "Listen 127.0.0.1:" + std::to_string(port) + "\n" +
                         "ServerName 127.0.0.1\n";
    for (const auto& m : NeededModules)
        config += std::string("LoadModule ") + m[0] + " " + Modules + "/" + m[1] + "\n";
    if (isFile("/etc/mime.types"))
        config += "TypesConfig /etc/mime.types\n";
    if (::geteuid() == 0) {
        // Apache does not serve as root: its children run as an unprivileged user.
        const char* user = ::getpwnam("www-data") ? "www-data" : "nobody";
        config += std::string("User ") + user + "\nGroup #" +
                  std::to_string(::getpwnam(user)->pw_gid) + "\n";
    }
    config += "StartServers 1\nMinSpareServers 1\nMaxSpareServers 2\n"
              "<Directory />\n    Require all denied\n    AllowOverride None\n"
              "    Options None\n</Directory>\n"
              // An empty document root that may be read, so that a missing alias is 404.
              "DocumentRoot \"" +
              httpd + "/htdocs\"\n<Directory \"" + httpd +
              "/htdocs\">\n    Require all granted\n</Directory>\n"
              "Include \"" +
              server.nativePath(root + "/apps/pkgalias.conf") + "\"\n";
    write("httpd/httpd.conf", config);

    CPackage site(TY_WIDE("acme/site"));
    site.OnActivatePackage();
    const std::string alias = server.readFile(root + "/apps/pkgalias.conf");
    ASSERT_EQ(run({Apache, "-t", "-f", httpd + "/httpd.conf"}), 0) << config << alias;

    WebServer web(httpd + "/httpd.conf", httpd + "/error.log");
    ASSERT_TRUE(web.start());
    auto answered = [](const Response& r) { return r.status != 0; };
    auto status = [](int s) { return [s](const Response& r) { return r.status == s; }; };

    Response r = await(port, "/site-files/listed.txt", answered);
    ASSERT_TRUE(web.running()) << web.log();
    EXPECT_EQ(r.status, 200) << alias << web.log();
    EXPECT_EQ(r.body, listed);
    r = get(port, "/site-docs/page.txt");
    EXPECT_EQ(r.status, 200) << alias << web.log();
    EXPECT_EQ(r.body, plain);
    // The browsable folder is listed, the other is not.
    r = get(port, "/site-files/");
    EXPECT_EQ(r.status, 200) << web.log();
    EXPECT_NE(r.body.find("listed.txt"), std::string::npos) << r.body;
    r = get(port, "/site-docs/");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body.find("page.txt"), std::string::npos) << r.body;
    // Outside the aliases nothing of the server root is served.
    EXPECT_EQ(get(port, "/apps/pkgalias.conf").status, 404);

    site.OnUninstallPackage();
    web.reload();
    // After a graceful reload an old child may still answer once: every check waits for the
    // new configuration.
    EXPECT_EQ(await(port, "/site-files/listed.txt", status(404)).status, 404) << web.log();
    EXPECT_EQ(await(port, "/site-docs/page.txt", status(404)).status, 404);

    site.OnEmbedPackage();
    web.reload();
    r = await(port, "/site-files/listed.txt", status(200));
    EXPECT_EQ(r.status, 200) << web.log();
    EXPECT_EQ(r.body, listed);
    r = await(port, "/site-docs/page.txt", status(200));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, plain);

    web.stop();
    EXPECT_FALSE(web.running());
}

} // namespace
} // namespace tessaly
