// The engine between real clients (curl, raw sockets) and a real Squid with Basic auth, in front of a
// local origin.
#include "proxy_fixture.h"
#include "tests/support/squid_instance.h"

#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace tavonix::testing {
namespace {

using namespace std::chrono_literals;

// Runs the proxy engine against a real Squid and real clients: curl over plain HTTP, HTTPS CONNECT
// and SOCKS5, and ab for load. One Squid, one plain origin, one self-signed certificate and one
// TLS origin are built once per suite and shared through static pointers. Each test's SetUp then
// starts the proxy against Squid's port. Bodies are checked against a byte pattern derived from
// the offset, or against the origin's length-and-hash summary, so large transfers need not be
// echoed back.
char patternByte(std::size_t i) { return static_cast<char>((i * 31 + 7) & 0xff); }

// Byte i is patternByte(i). For example, i=0 gives 7 and i=9 gives 286 & 0xff = 30, so any slice
// can be rebuilt from its offset alone.
std::string pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = patternByte(i);
    return bytes;
}

// This is 32-bit FNV-1a: the start value is its offset basis and the multiplier its prime. Each
// char is widened through unsigned char, so bytes above 127 hash the same whether char is signed
// or not.
std::uint32_t fnv1a(std::string_view bytes)
{
    std::uint32_t hash = 2166136261u;
    for (char c : bytes)
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return hash;
}

// /echo answers with this summary and the tests compare against it, so matching length and hash is
// taken as matching bodies.
std::string describe(std::string_view body)
{
    return "len=" + std::to_string(body.size()) + " sum=" + std::to_string(fnv1a(body));
}

// A self-signed certificate for the HTTPS origin, made with the openssl tool.
class Certificate {
public:
    // mkdtemp fills in the XXXXXX in place and creates the directory. ok_ is true only when
    // openssl exited with 0, which the HTTPS test asserts before it uses the files.
    Certificate()
    {
        char pattern[] = "/tmp/tavonix-cert.XXXXXX";
        directory_ = ::mkdtemp(pattern);
        int status = -1;
        runCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -keyout " + key() + " -out "
                       + cert() + " 2>&1",
                   &status);
        ok_ = status == 0;
    }
    ~Certificate() { std::filesystem::remove_all(directory_); }
    bool ok() const { return ok_; }
    std::string cert() const { return directory_ + "/cert.pem"; }
    std::string key() const { return directory_ + "/key.pem"; }

private:
    std::string directory_;
    bool ok_ = false;
};

// An HTTP or HTTPS origin on a free loopback port: /hello, /big?size=N (a known pattern), /echo (body
// summary).
class Origin {
public:
    // A certificate selects httplib::SSLServer and the https scheme. Both kinds are held through
    // the base Server pointer, so routes and shutdown are shared.
    explicit Origin(const Certificate* certificate = nullptr)
        : server_(certificate
                      ? std::make_unique<httplib::SSLServer>(certificate->cert().c_str(), certificate->key().c_str())
                      : std::make_unique<httplib::Server>()),
          scheme_(certificate ? "https" : "http")
    {
        httplib::Server& server = *server_;
        server.Get("/hello", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("hello", "text/plain");
        });
        server.Get("/big", [](const httplib::Request& request, httplib::Response& response) {
            const std::size_t size = std::stoul(request.get_param_value("size"));
            response.set_content_provider(size, "application/octet-stream",
                                          [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                              // Each call writes at most 64 KiB, computed from the
                                              // absolute offset, so chunk boundaries never change
                                              // the bytes. A 48 MiB + 13 download therefore gives
                                              // 768 full chunks and a last one of 13 bytes.
                                              std::string chunk(std::min<std::size_t>(length, 65536), '\0');
                                              for (std::size_t i = 0; i < chunk.size(); ++i)
                                                  chunk[i] = patternByte(offset + i);
                                              return sink.write(chunk.data(), chunk.size());
                                          });
        });
        server.Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(describe(request.body), "text/plain");
        });
        // Binding before listening means the port is known at once and url() works immediately.
        // The listen loop runs on thread_.
        port_ = static_cast<std::uint16_t>(server.bind_to_any_port("127.0.0.1"));
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        // Polls in 5 ms steps, so a test's first request cannot race the start of the listen loop.
        while (!server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~Origin()
    {
        // stop() is what makes listen_after_bind return. Joining first would therefore block
        // forever.
        server_->stop();
        thread_.join();
    }
    std::string url(const std::string& path) const { return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path; }

private:
    std::unique_ptr<httplib::Server> server_;
    std::string scheme_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// Labels the --data-binary posts as raw bytes instead of curl's default form content type.
const std::string kBinary = "-H 'Content-Type: application/octet-stream' ";

class SquidIntegrationTest : public ProxyFixture {
protected:
    // Runs once for the whole suite. The TLS origin reads the certificate files when it is built,
    // so the certificate is created before it and deleted after it.
    static void SetUpTestSuite()
    {
        squid = new SquidInstance("alice", "s3cr3t");
        origin = new Origin();
        certificate = new Certificate();
        tlsOrigin = new Origin(certificate);
    }
    static void TearDownTestSuite()
    {
        delete tlsOrigin;
        delete certificate;
        delete origin;
        delete squid;
    }
    void SetUp() override
    {
        ASSERT_TRUE(squid->started()) << "Squid did not start";
        startProxy(squid->port());
    }

    // -sS hides progress but keeps error text, and 2>&1 folds that text into the returned string,
    // so a failed transfer explains itself in the assertion output. status receives curl's exit
    // code.
    std::string curl(const std::string& arguments, int* status = nullptr)
    {
        return runCommand(
            "curl -sS --max-time 60 -x http://127.0.0.1:" + std::to_string(port) + " " + arguments + " 2>&1", status);
    }

    std::string writeTempFile(const std::string& content)
    {
        char path[] = "/tmp/tavonix-body.XXXXXX";
        // mkstemp creates a unique empty file; its descriptor is closed and the content is written
        // through a binary ofstream. The path is recorded so TearDown removes it before the
        // fixture's own teardown.
        const int fd = ::mkstemp(path);
        ::close(fd);
        std::ofstream(path, std::ios::binary) << content;
        tempFiles_.push_back(path);
        return path;
    }

    void TearDown() override
    {
        for (const auto& file : tempFiles_)
            std::remove(file.c_str());
        ProxyFixture::TearDown();
    }

    static SquidInstance* squid;
    static Origin* origin;
    static Certificate* certificate;
    static Origin* tlsOrigin;

private:
    std::vector<std::string> tempFiles_;
};

SquidInstance* SquidIntegrationTest::squid = nullptr;
Origin* SquidIntegrationTest::origin = nullptr;
Certificate* SquidIntegrationTest::certificate = nullptr;
Origin* SquidIntegrationTest::tlsOrigin = nullptr;

TEST_F(SquidIntegrationTest, CarriesALargeHttpsDownloadThroughAConnectTunnelByteExact)
{
    ASSERT_TRUE(certificate->ok());
    // 48 MiB plus 13 bytes, so the last provider chunk is a 13-byte tail rather than a full 64
    // KiB.
    constexpr std::size_t kSize = 48 * 1024 * 1024 + 13;
    int status = -1;
    const std::string body =
        curl("--cacert " + certificate->cert() + " " + tlsOrigin->url("/big?size=" + std::to_string(kSize)), &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(body.size(), kSize);
    // Compares with == inside EXPECT_TRUE, so a mismatch does not print two 48 MiB strings.
    EXPECT_TRUE(body == pattern(kSize));
    ASSERT_TRUE(waitForTunnelsClosed());
    // Received bytes include the upstream's CONNECT reply and the TLS framing besides the payload,
    // so they must exceed kSize.
    EXPECT_GT(server->getBytesReceived(), static_cast<std::int64_t>(kSize));
    EXPECT_TRUE(log.waitFor("CONNECT请求成功，隧道已建立"));
}

TEST_F(SquidIntegrationTest, CarriesSocks5ClientsOnTheSamePort)
{
    // A name that Squid resolves, handed on as a name; and an address that curl resolved itself.
    const std::string url = origin->url("/echo");
    const std::string byName = "http://localhost" + url.substr(url.rfind(':'));
    // Both SOCKS5 variants connect to the same port that serves HTTP proxying.
    const std::pair<std::string, std::string> clients[] = {{"--socks5-hostname", byName}, {"--socks5", url}};
    const std::string content = pattern(200000);
    const std::string file = writeTempFile(content);
    for (const auto& [option, target] : clients) {
        int status = -1;
        const std::string body = curl(option + " 127.0.0.1:" + std::to_string(port) + " " + kBinary + "--data-binary @"
                                          + file + " " + target,
                                      &status);
        EXPECT_EQ(status, 0) << option << ": " << body;
        EXPECT_EQ(body, describe(content)) << option;
    }
    EXPECT_TRUE(log.waitFor("] SOCKS5 CONNECT localhost:"));
    EXPECT_TRUE(log.waitFor("] SOCKS5 CONNECT 127.0.0.1:"));
    ASSERT_TRUE(waitForTunnelsClosed());
    // Both 200000-byte uploads went upstream, so sent bytes must exceed twice the content size.
    EXPECT_GT(server->getBytesSent(), static_cast<std::int64_t>(2 * content.size()));
}

TEST_F(SquidIntegrationTest, ForwardsPlainRequestBodiesWhateverTheirFraming)
{
    const std::string content = pattern(300000);
    const std::string file = writeTempFile(content);
    // With the empty framing curl sends Content-Length; the other forces chunked coding. In both
    // cases the origin's summary must match.
    const std::string framings[] = {"", "-H 'Transfer-Encoding: chunked' "};
    for (const auto& framing : framings) {
        EXPECT_EQ(curl(framing + kBinary + "--data-binary @" + file + " " + origin->url("/echo")), describe(content))
            << framing;
    }
}

TEST_F(SquidIntegrationTest, ServesSeveralRequestsOnOneKeptAliveConnection)
{
    const std::string file = writeTempFile("posted");
    // Every group after --next names the proxy again: --next resets the options.
    const std::string status =
        " -x http://127.0.0.1:" + std::to_string(port) + " -w '|%{http_code} %{num_connects}\\n' ";
    // -w prints the status and num_connects after each transfer. That count is 1 for the transfer
    // that opened the connection and 0 for reuse, so 1, 0, 0 means all three used one connection,
    // which the single client-connection log line confirms.
    const std::string out = curl(status + origin->url("/hello") + " --next" + status + kBinary + "--data-binary @"
                                 + file + " " + origin->url("/echo") + " --next" + status + origin->url("/hello"));
    EXPECT_EQ(out, "hello|200 1\n" + describe("posted") + "|200 0\nhello|200 0\n");
    EXPECT_EQ(log.count("新客户端连接"), 1);
}

TEST_F(SquidIntegrationTest, EndsTheConnectionWhenCurlAsksToCloseAndKeepsItOtherwise)
{
    const std::string url = origin->url("/hello");
    const std::string twice = " -w '|%{num_connects}\\n' " + url + " " + url;
    struct Case {
        const char* options;
        const char* expected;
    };
    // The empty Proxy-Connection header removes the one curl would send, leaving a bare HTTP/1.0
    // request. In the closing cases each of the two transfers opens its own connection, so
    // num_connects is 1 twice.
    const Case cases[] = {
        {"--http1.0 -H 'Proxy-Connection:'", "hello|1\nhello|1\n"},
        {"-H 'Connection: close'", "hello|1\nhello|1\n"},
        // curl asks its proxy to keep the connection, HTTP/1.0 or not
        {"--http1.0", "hello|1\nhello|0\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(curl(std::string(c.options) + twice), c.expected) << c.options;
}

TEST_F(SquidIntegrationTest, ServesApacheBenchWithoutKeepAlive)
{
    // ab without -k sends HTTP/1.0 requests and waits for the end of each connection.
    int status = -1;
    // -X names the proxy, and -s 20 bounds each request, so a connection the proxy leaves open
    // fails rather than hangs.
    const std::string report = runCommand(
        "ab -n 200 -c 8 -s 20 -X 127.0.0.1:" + std::to_string(port) + " " + origin->url("/hello") + " 2>&1", &status);
    EXPECT_EQ(status, 0) << report;
    // The padded spacing follows ab's report layout. 200 complete and 0 failed means every
    // connection was ended.
    EXPECT_NE(report.find("Complete requests:      200"), std::string::npos) << report;
    EXPECT_NE(report.find("Failed requests:        0"), std::string::npos) << report;
    EXPECT_TRUE(waitForTunnelsClosed());
}

}  // namespace
}  // namespace tavonix::testing
