// SPDX-License-Identifier: Apache-2.0
// kest-testgw and kest-testproxy as programs: they print their port when
// ready, serve, log request paths without secrets and end cleanly on SIGTERM.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "GatewayDriver.h"

using namespace testbed_test;

namespace {

struct Child {
    pid_t pid = -1;
    uint16_t port = 0;

    // Starts the program and reads the port line from its standard output.
    bool Start(std::vector<std::string> args) {
        int out[2];
        if (pipe(out) != 0) return false;
        pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        port = static_cast<uint16_t>(std::atoi(line.c_str()));
        return port != 0;
    }

    // SIGTERM, then the exit status (-1 when it did not exit normally).
    int Stop() {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    ~Child() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

TEST(TestGatewayProgram, ServesTheScenarioFromItsOptionsAndLogsPathsOnly) {
    char dir[] = "/tmp/kest-testgw-prog.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string log = std::string(dir) + "/requests.log";
    Child gw;
    ASSERT_TRUE(gw.Start({KEST_TESTGW_PROGRAM, "--account", "carol:c-pass:carol@example.com", "--challenge", "sms",
                          "--vpn-version", "020merge", "--tls", "tls10", "--request-log", log}));

    TlsTestClient c;
    ASSERT_TRUE(c.Connect(gw.port));
    EXPECT_NE(Body(c.Exchange(AuthParamRequest())).find("020merge"), std::string::npos);
    c.Close();
    TlsTestClient d;
    ASSERT_TRUE(d.Connect(gw.port));
    EXPECT_EQ(Result(d.Exchange(PasswordLoginRequest("U=carol&P=c%2Dpass"))), Code(kest::testbed::code::kChallenge));
    d.Close();
    TlsTestClient e;
    ASSERT_TRUE(e.Connect(gw.port));
    EXPECT_EQ(Result(e.Exchange(LogoutRequest("0123456789ABCDEF"))), Code(kest::testbed::code::kSessionInvalid));
    e.Close();
    TlsTestClient modern;
    ClientOptions o;
    o.minVersion = o.maxVersion = TLS1_2_VERSION;
    o.ciphers = "DEFAULT";
    EXPECT_FALSE(modern.Connect(gw.port, o));
    modern.Close();
    EXPECT_EQ(gw.Stop(), 0);

    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "POST /zent/login/auth_param\nPOST /zent/login/user_pswd\nPOST /zent/login/logout\n");
    std::remove(log.c_str());
    rmdir(dir);
}

TEST(TestGatewayProgram, RefusesUnknownOptions) {
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 2);
        execl(KEST_TESTGW_PROGRAM, KEST_TESTGW_PROGRAM, "--no-such-option", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

TEST(TestProxyProgram, SocksRelaysToTheGateway) {
    Child gw;
    ASSERT_TRUE(gw.Start({KEST_TESTGW_PROGRAM}));
    Child proxy;
    ASSERT_TRUE(proxy.Start({KEST_TESTPROXY_PROGRAM, "--socks", "--user", "u", "--password", "p"}));
    int fd = ConnectLoopback(proxy.port);
    ASSERT_GE(fd, 0);
    const std::string hello = std::string("\x05\x01\x02", 3) + std::string("\x01\x01u\x01p", 5) +
                              std::string("\x05\x01\x00\x01\x7f\x00\x00\x01", 8) + char(gw.port >> 8) +
                              char(gw.port & 0xff);
    // Greeting, credentials and request in one go; the proxy reads them in order.
    ASSERT_EQ(send(fd, hello.data(), hello.size(), MSG_NOSIGNAL), ssize_t(hello.size()));
    char reply[14];
    size_t got = 0;
    while (got < sizeof reply) {
        ssize_t n = recv(fd, reply + got, sizeof reply - got, 0);
        ASSERT_GT(n, 0);
        got += static_cast<size_t>(n);
    }
    EXPECT_EQ(std::string(reply, 6), std::string("\x05\x02\x01\x00\x05\x00", 6));
    TlsTestClient c;
    ASSERT_TRUE(c.Handshake(fd));
    EXPECT_NE(Body(c.Exchange(AuthParamRequest())).find("pswd:"), std::string::npos);
    c.Close();
    EXPECT_EQ(proxy.Stop(), 0);
    EXPECT_EQ(gw.Stop(), 0);
}

}  // namespace
