// SPDX-License-Identifier: Apache-2.0
// Tunnels to the test gateway through real proxy servers, each started by the
// test on a loopback port of its choosing: squid for HTTPS CONNECT (open, and
// with Basic credentials) and dante for SOCKS5 (no authentication, and user
// name and password). The stand-ins cover the faults real proxies never make.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pwd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackPorts.h"
#include "gateway/ProxyInfo.h"
#include "gateway/SessionExchanges.h"
#include "test_transport_support.h"

namespace {

using gwtest::GatewayTest;
using gwtest::Session;
using namespace std::chrono_literals;

const char* kProxyUser = "kestproxy";
const char* kProxyPassword = "p w:1";

bool Accepts(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

std::string Shell(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
    pclose(p);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A proxy server in its own process group and scratch folder; stopped and
// removed at the end of the test.
class RealProxy {
public:
    RealProxy() {
        char pattern[] = "/tmp/kest-real-proxy-XXXXXX";
        dir_ = mkdtemp(pattern);
        chmod(dir_.c_str(), 0755);
        port_ = testsupport::UnusedLoopbackPort();
    }
    ~RealProxy() {
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
        // squid names its shared memory in /dev/shm after its service name
        // and leaves it behind when killed.
        for (const auto& e : std::filesystem::directory_iterator("/dev/shm", ignored)) {
            if (e.path().filename().string().rfind(serviceName() + "-", 0) == 0) std::filesystem::remove(e, ignored);
        }
    }
    const std::string& dir() const { return dir_; }
    uint16_t port() const { return port_; }
    // Unique per proxy, so that proxies of runs side by side never share
    // anything outside their folders.
    std::string serviceName() const { return "kestproxy" + std::to_string(getpid()) + "x" + std::to_string(port_); }

    // Starts the command line (through sh) and waits until the port accepts.
    bool start(const std::string& command) {
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            int log = open((dir_ + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 400; ++i) {
            if (Accepts(port_)) return true;
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    std::string output() const { return Read(dir_ + "/stdout"); }

private:
    std::string dir_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
};

// squid in the foreground; with credentials it asks for Basic authentication
// checked against an htpasswd-style file of its own.
bool StartSquid(RealProxy& proxy, bool withCredentials) {
    const std::string& d = proxy.dir();
    std::string conf = "http_port 127.0.0.1:" + std::to_string(proxy.port()) + "\n" +
                       "pid_filename " + d + "/squid.pid\n" + "cache_log " + d + "/cache.log\n" +
                       "access_log stdio:" + d + "/access.log\n" + "coredump_dir " + d + "\n" +
                       "cache deny all\nshutdown_lifetime 0 seconds\nnetdb_filename none\npinger_enable off\n"
                       "acl CONNECT method CONNECT\n";
    if (withCredentials) {
        Write(d + "/users", std::string(kProxyUser) + ":" +
                                Shell(std::string("openssl passwd -apr1 '") + kProxyPassword + "'") + "\n");
        conf += "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + d + "/users\n" +
                "acl authed proxy_auth REQUIRED\nhttp_access allow CONNECT authed\n";
    } else {
        conf += "http_access allow CONNECT\n";
    }
    conf += "http_access deny all\n";
    Write(d + "/squid.conf", conf);
    // As root, squid runs as its own user, which must reach its folder.
    if (geteuid() == 0) Shell("chown -R proxy " + d);
    return proxy.start("exec squid -N -n " + proxy.serviceName() + " -f " + d + "/squid.conf");
}

// Whether this process may open a user namespace of its own.
bool CanMapRootInAUserNamespace() {
    return Shell("unshare --user --map-root-user --mount true >/dev/null 2>&1 && echo yes") == "yes";
}

// dante; user and password are checked against the system's user table, so
// for that case it runs in a mount namespace of its own where a copy of the
// table with one extra user is mounted over /etc/passwd and /etc/shadow. A
// normal user gets that namespace inside a user namespace of its own, where
// dante runs as its root and reads the copies it owns.
bool StartDante(RealProxy& proxy, bool withCredentials) {
    const std::string& d = proxy.dir();
    const bool root = geteuid() == 0;
    Write(d + "/danted.conf", "logoutput: " + d + "/danted.log\n" + "internal: 127.0.0.1 port = " +
                                  std::to_string(proxy.port()) + "\n" + "external: 127.0.0.1\n" +
                                  "socksmethod: " + (withCredentials ? "username" : "none") + "\n" +
                                  (root ? "user.privileged: root\nuser.unprivileged: nobody\n" : "") +
                                  "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                                  "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n");
    const std::string danted = "danted -p " + d + "/danted.pid -f " + d + "/danted.conf";
    if (!withCredentials) return proxy.start("exec " + danted);
    Write(d + "/passwd", Read("/etc/passwd") + kProxyUser + ":x:64999:64999::/nonexistent:/usr/sbin/nologin\n");
    // The copy holds the system's password hashes (for root): never readable by others.
    close(open((d + "/shadow").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    Write(d + "/shadow", Read("/etc/shadow") + kProxyUser + ":" +
                             Shell(std::string("openssl passwd -6 '") + kProxyPassword + "'") + ":19000:0:99999:7:::\n");
    return proxy.start(std::string("exec unshare ") + (root ? "" : "--user --map-root-user ") +
                       "--mount --propagation private sh -c 'mount --bind " + d + "/passwd /etc/passwd && mount --bind " +
                       d + "/shadow /etc/shadow && exec " + danted + "'");
}

_PROXY_INFO Record(int32_t type, uint16_t port, const char* user, const char* password) {
    _PROXY_INFO p{};
    p.nProxyType = type;
    char portText[8];
    snprintf(portText, sizeof portText, "%u", static_cast<unsigned>(port));
    if (type == kProxyTypeHttps) {
        strcpy(p.Https_Proxy_Name, "127.0.0.1");
        strcpy(p.Https_Proxy_Port, portText);
        strcpy(p.HttpsUserName, user);
        strcpy(p.HttpsPassword, password);
    } else {
        strcpy(p.Socks_Proxy_Name, "127.0.0.1");
        strcpy(p.Socks_Proxy_Port, portText);
        strcpy(p.SocksUserName, user);
        strcpy(p.SocksPassword, password);
    }
    return p;
}

struct Case {
    const char* what;
    bool proxyWantsCredentials;
    const char* user;
    const char* password;
    bool connects;
};

const Case kCases[] = {
    {"open proxy", false, "", "", true},
    {"credentials", true, kProxyUser, kProxyPassword, true},
    {"wrong password", true, kProxyUser, "wrong", false},
    {"no credentials where they are wanted", true, "", "", false},
};

class RealProxyTest : public GatewayTest {
protected:
    // Runs every case; those where the proxy wants credentials only when
    // credentialsPossible, else the test ends skipped after the others.
    void run(int32_t type, bool (*startProxy)(RealProxy&, bool), bool credentialsPossible = true) {
        auto gw = Start();
        for (const Case& c : kCases) {
            SCOPED_TRACE(c.what);
            if (c.proxyWantsCredentials && !credentialsPossible) continue;
            RealProxy proxy;
            ASSERT_TRUE(startProxy(proxy, c.proxyWantsCredentials)) << proxy.output();
            gw->clearRecords();
            _PROXY_INFO record = Record(type, proxy.port(), c.user, c.password);
            Session s;
            int32_t ret = GetLoginParam("127.0.0.1", gw->port(), s.get(), &record);
            if (c.connects) {
                EXPECT_EQ(ret, 0);
                EXPECT_EQ(gw->requestsTo("/zent/login/auth_param").size(), 1u);
            } else {
                EXPECT_NE(ret, 0);
                EXPECT_EQ(gw->requestsTo("/zent/login/auth_param").size(), 0u);
            }
        }
    }
};

TEST_F(RealProxyTest, SquidCarriesTheTunnelWithAndWithoutBasicCredentials) {
    run(kProxyTypeHttps, StartSquid);
}

TEST_F(RealProxyTest, DanteCarriesTheTunnelWithoutAuthenticationAndWithUserAndPassword) {
    const bool credentialsPossible = geteuid() == 0 || CanMapRootInAUserNamespace();
    run(kProxyTypeSocks5, StartDante, credentialsPossible);
    if (!credentialsPossible) {
        GTEST_SKIP() << "the user and password cases mount a user table over /etc/passwd: this needs root or a "
                        "user namespace, and this system gives this user neither";
    }
}

}  // namespace
