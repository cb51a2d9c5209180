#include "net/proxy_config.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/environment.h"

#ifdef _WIN32
#include <windows.h>

#include "common/scripted_server.h"
#endif

namespace zefo::test {
namespace {

ProxyServer Parsed(const std::string& text) {
    ProxyServer proxy;
    EXPECT_TRUE(ParseProxyUrl(text, proxy)) << text;
    return proxy;
}

TEST(ProxyConfigTest, ReadsProxyUrlsAsCurlDoes) {
    ProxyServer proxy = Parsed("http://proxy.example:3128");
    EXPECT_EQ(proxy.host, "proxy.example");
    EXPECT_EQ(proxy.port, 3128);
    EXPECT_EQ(proxy.authorization, "");
    // No scheme is HTTP, no port is 1080, and a path is left out.
    proxy = Parsed("Proxy.Example");
    EXPECT_EQ(proxy.host, "Proxy.Example");
    EXPECT_EQ(proxy.port, kDefaultProxyPort);
    EXPECT_EQ(Parsed("HTTP://proxy:8080/path?x").port, 8080);
    EXPECT_EQ(Parsed("http://proxy:/").port, kDefaultProxyPort);
    proxy = Parsed("[::1]:3128");
    EXPECT_EQ(proxy.host, "::1");
    EXPECT_EQ(proxy.port, 3128);

    // Credentials are percent-decoded; the last '@' ends them; a user alone has an
    // empty password.
    EXPECT_EQ(Parsed("http://Aladdin:open%20sesame@proxy:1").authorization, "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    proxy = Parsed("http://us%40er:p:ss@proxy:3128");
    EXPECT_EQ(proxy.authorization, "Basic dXNAZXI6cDpzcw==");
    EXPECT_EQ(proxy.host, "proxy");
    EXPECT_EQ(Parsed("http://us@er:p:ss@proxy").authorization, "Basic dXNAZXI6cDpzcw==");
    EXPECT_EQ(Parsed("user@proxy").authorization, "Basic dXNlcjo=");
    EXPECT_EQ(Parsed("a:b@proxy").authorization, "Basic YTpi");
    EXPECT_EQ(Parsed("@proxy").authorization, "");
    EXPECT_EQ(Parsed("http://u:p%2F%2F@proxy").authorization, "Basic dTpwLy8=");
    EXPECT_EQ(Parsed(" proxy:3128\t").port, 3128);

    for (const char* bad : {"", "http://", "https://proxy:443", "socks5://proxy:1080", "ftp://proxy", "proxy:0",
                            "proxy:65536", "proxy:123456", "proxy:12a", "pro xy:1", "[::1", "[::1]x", "[zz]:1",
                            "::1:3128", "us%zz@proxy", "us%4@proxy", "user@", "proxy\n:1"}) {
        ProxyServer refused;
        EXPECT_FALSE(ParseProxyUrl(bad, refused)) << bad;
    }
}

TEST(ProxyConfigTest, NoProxyFollowsCurlsRules) {
    EXPECT_TRUE(NoProxyMatches("example.com", "example.com"));
    EXPECT_TRUE(NoProxyMatches("example.com", "www.example.com"));
    EXPECT_TRUE(NoProxyMatches("Example.COM.", "WWW.example.com."));
    EXPECT_FALSE(NoProxyMatches("example.com", "nonexample.com"));
    EXPECT_FALSE(NoProxyMatches("example.com", "example.com.org"));
    EXPECT_FALSE(NoProxyMatches("www.example.com", "example.com"));
    EXPECT_TRUE(NoProxyMatches(".example.com", "example.com"));
    EXPECT_TRUE(NoProxyMatches(".example.com", "a.b.example.com"));
    EXPECT_TRUE(NoProxyMatches(" other.org , example.com", "example.com"));
    EXPECT_TRUE(NoProxyMatches("localhost:8080", "localhost"));
    EXPECT_TRUE(NoProxyMatches("other.org,*", "anything.example"));
    EXPECT_FALSE(NoProxyMatches("", "example.com"));
    EXPECT_FALSE(NoProxyMatches(",, ,", "example.com"));

    // Addresses match addresses, with a prefix length where one is written; a name
    // never matches an address by its tail.
    EXPECT_TRUE(NoProxyMatches("127.0.0.1", "127.0.0.1"));
    EXPECT_FALSE(NoProxyMatches("127.0.0.1", "127.0.0.2"));
    EXPECT_FALSE(NoProxyMatches("0.0.1", "127.0.0.1"));
    EXPECT_TRUE(NoProxyMatches("192.168.0.0/16", "192.168.44.5"));
    EXPECT_FALSE(NoProxyMatches("192.168.0.0/16", "192.169.0.1"));
    EXPECT_TRUE(NoProxyMatches("example.com,::1", "[::1]"));
    EXPECT_TRUE(NoProxyMatches("[::1]:80", "::1"));
    EXPECT_TRUE(NoProxyMatches("fd00::/8", "fd12:3456::5"));
    EXPECT_FALSE(NoProxyMatches("fd00::/8", "fe80::1"));
    EXPECT_FALSE(NoProxyMatches("127.0.0.1", "::1"));
}

TEST(ProxyConfigTest, TheEnvironmentIsReadByCurlsPrecedence) {
    std::map<std::string, std::string> variables;
    EnvironmentLookup environment = [&](const char* name) -> std::optional<std::string> {
        auto found = variables.find(name);
        return found == variables.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    EXPECT_EQ(ProxyFromEnvironment(environment, false, "game.example"), "");

    variables = {{"https_proxy", "lower:1"}, {"HTTPS_PROXY", "upper:1"}, {"all_proxy", "all:1"}};
    EXPECT_EQ(ProxyFromEnvironment(environment, true, "game.example"), "lower:1");
    variables.erase("https_proxy");
    EXPECT_EQ(ProxyFromEnvironment(environment, true, "game.example"), "upper:1");
    variables["HTTPS_PROXY"] = "";  // set but empty: as if unset
    EXPECT_EQ(ProxyFromEnvironment(environment, true, "game.example"), "all:1");

    // Upper-case HTTP_PROXY is never read; ALL_PROXY stands in for all_proxy.
    variables = {{"HTTP_PROXY", "upper:1"}, {"ALL_PROXY", "ALL:1"}};
    EXPECT_EQ(ProxyFromEnvironment(environment, false, "game.example"), "ALL:1");
    variables["http_proxy"] = "plain:1";
    EXPECT_EQ(ProxyFromEnvironment(environment, false, "game.example"), "plain:1");
    EXPECT_EQ(ProxyFromEnvironment(environment, true, "game.example"), "ALL:1");

    // no_proxy first, NO_PROXY when it is not set.
    variables["NO_PROXY"] = "game.example";
    EXPECT_EQ(ProxyFromEnvironment(environment, false, "game.example"), "");
    variables["no_proxy"] = "other.example";
    EXPECT_EQ(ProxyFromEnvironment(environment, false, "game.example"), "plain:1");
    EXPECT_EQ(ProxyFromEnvironment(environment, false, "www.other.example"), "");
}

TEST(ProxyConfigTest, ReadsWindowsProxyAndBypassLists) {
    EXPECT_EQ(ProxyForScheme("proxy:3128", false), "proxy:3128");
    EXPECT_EQ(ProxyForScheme("proxy:3128", true), "proxy:3128");
    EXPECT_EQ(ProxyForScheme("http=plain:1;https=secure:2;ftp=f:3", false), "plain:1");
    EXPECT_EQ(ProxyForScheme("http=plain:1; HTTPS=secure:2", true), "secure:2");
    EXPECT_EQ(ProxyForScheme("http=plain:1;socks=s:1080", true), "");
    EXPECT_EQ(ProxyForScheme("first:1; second:2", false), "first:1");
    EXPECT_EQ(ProxyForScheme("", false), "");

    EXPECT_TRUE(BypassListMatches("<local>", "intranet"));
    EXPECT_FALSE(BypassListMatches("<local>", "game.example"));
    EXPECT_TRUE(BypassListMatches("*.lan;10.*", "files.LAN"));
    EXPECT_TRUE(BypassListMatches("*.lan;10.*", "10.1.2.3"));
    EXPECT_FALSE(BypassListMatches("*.lan;10.*", "lan"));
    EXPECT_FALSE(BypassListMatches("*.lan;10.*", "110.1.2.3"));
    EXPECT_TRUE(BypassListMatches("game.example", "Game.Example"));
    EXPECT_FALSE(BypassListMatches("game.example", "www.game.example"));
    EXPECT_TRUE(BypassListMatches("http://game.example:80", "game.example"));
    EXPECT_TRUE(BypassListMatches("g*e.*x*", "game.example"));
    // Loopback hosts go direct unless the list asks otherwise.
    for (const char* loopback : {"localhost", "127.0.0.1", "127.9.9.9", "::1", "[::1]"}) {
        EXPECT_TRUE(BypassListMatches("", loopback)) << loopback;
        EXPECT_FALSE(BypassListMatches("<-loopback>", loopback)) << loopback;
    }
}

TEST(ProxyConfigTest, AnOverrideBeatsTheSystemAndHonoursNoProxy) {
    SetEnvironment("no_proxy", "");
    SetEnvironment("NO_PROXY", "");
    ProxyChoice choice = ChooseProxy("none", false, "game.example", 80);
    EXPECT_EQ(choice.kind, ProxyKind::Direct);
    EXPECT_EQ(ChooseProxy(" NONE ", true, "game.example", 443).kind, ProxyKind::Direct);

    choice = ChooseProxy("http://user:secret@proxy.example:3128", true, "game.example", 443);
    ASSERT_EQ(choice.kind, ProxyKind::Proxy);
    EXPECT_EQ(choice.server.host, "proxy.example");
    EXPECT_EQ(choice.server.port, 3128);
    EXPECT_EQ(choice.server.authorization, "Basic dXNlcjpzZWNyZXQ=");

    choice = ChooseProxy("socks5://proxy.example", false, "game.example", 80);
    EXPECT_EQ(choice.kind, ProxyKind::Invalid);
    EXPECT_EQ(choice.text, "socks5://proxy.example");

    SetEnvironment("NO_PROXY", ".example");
    EXPECT_EQ(ChooseProxy("proxy.example:3128", false, "game.example", 80).kind, ProxyKind::Direct);
    EXPECT_EQ(ChooseProxy("proxy.example:3128", false, "game.other", 80).kind, ProxyKind::Proxy);
    SetEnvironment("NO_PROXY", "");
}

#ifdef _WIN32
// The registry values the Internet Options dialog writes for the user. The test's
// Wine prefix (or Windows user) holds none of its own; they go again at the end.
constexpr wchar_t kSettingsKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr wchar_t kConnectionsKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

class InternetOptions {
  public:
    InternetOptions() = default;
    ~InternetOptions() {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kConnectionsKey, L"DefaultConnectionSettings");
        for (const wchar_t* name : {L"ProxyEnable", L"ProxyServer", L"ProxyOverride", L"AutoConfigURL"})
            RegDeleteKeyValueW(HKEY_CURRENT_USER, kSettingsKey, name);
    }
    InternetOptions(const InternetOptions&) = delete;
    InternetOptions& operator=(const InternetOptions&) = delete;

    // What the dialog stores: the values of the settings key and the connection
    // settings record (flags: 1 direct, 2 proxy, 4 configuration script, 8 detection;
    // then the proxy list, the bypass list and the script's URL, each with its length).
    void Store(uint32_t flags, const std::string& proxy, const std::string& bypass, const std::string& script) {
        std::vector<BYTE> record;
        auto add = [&](uint32_t number) {
            for (int i = 0; i < 4; ++i)
                record.push_back(static_cast<BYTE>(number >> (8 * i)));
        };
        auto text = [&](const std::string& value) {
            add(static_cast<uint32_t>(value.size()));
            record.insert(record.end(), value.begin(), value.end());
        };
        add(0x46);
        add(++counter_);
        add(flags);
        text(proxy);
        text(bypass);
        text(script);
        record.resize(record.size() + 32, 0);
        Set(kConnectionsKey, L"DefaultConnectionSettings", REG_BINARY, record);
        const std::vector<BYTE> enable = {static_cast<BYTE>((flags & 2) ? 1 : 0), 0, 0, 0};
        Set(kSettingsKey, L"ProxyEnable", REG_DWORD, enable);
        Set(kSettingsKey, L"ProxyServer", REG_SZ, Wide(proxy));
        Set(kSettingsKey, L"ProxyOverride", REG_SZ, Wide(bypass));
        Set(kSettingsKey, L"AutoConfigURL", REG_SZ, Wide(script));
    }

  private:
    static std::vector<BYTE> Wide(const std::string& ascii) {
        std::vector<BYTE> bytes;
        for (char c : ascii)
            bytes.insert(bytes.end(), {static_cast<BYTE>(c), 0});
        bytes.insert(bytes.end(), {0, 0});
        return bytes;
    }
    static void Set(const wchar_t* path, const wchar_t* name, DWORD type, const std::vector<BYTE>& bytes) {
        EXPECT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, path, name, type, bytes.data(), static_cast<DWORD>(bytes.size())),
                  ERROR_SUCCESS);
    }

    uint32_t counter_ = 100;
};

std::string SystemProxy(bool tls, const std::string& host) {
    ProxyChoice choice = ChooseProxy("", tls, host, tls ? 443 : 80);
    if (choice.kind == ProxyKind::Invalid)
        return "invalid: " + choice.text;
    return choice.kind == ProxyKind::Direct ? "direct" : choice.server.host + ":" + std::to_string(choice.server.port);
}

TEST(ProxyConfigTest, TheSystemProxyIsWhatInternetOptionsStored) {
    InternetOptions options;
    options.Store(3, "http=plain.example:3128;https=secure.example:3129", "<local>;*.lan", "");
    EXPECT_EQ(SystemProxy(false, "game.example"), "plain.example:3128");
    EXPECT_EQ(SystemProxy(true, "game.example"), "secure.example:3129");
    EXPECT_EQ(SystemProxy(false, "files.lan"), "direct");
    EXPECT_EQ(SystemProxy(false, "intranet"), "direct");
    EXPECT_EQ(SystemProxy(false, "127.0.0.1"), "direct");

    options.Store(3, "one.example:8080", "", "");
    EXPECT_EQ(SystemProxy(true, "game.example"), "one.example:8080");
    EXPECT_EQ(SystemProxy(false, "[::1]"), "direct");
    options.Store(3, "one.example:8080", "<-loopback>", "");
    EXPECT_EQ(SystemProxy(false, "127.0.0.1"), "one.example:8080");

    // Direct connections chosen: the proxy the record still holds is not used.
    options.Store(1, "one.example:8080", "", "");
    EXPECT_EQ(SystemProxy(false, "game.example"), "direct");
}

TEST(ProxyConfigTest, TheSystemProxyComesFromAConfigurationScript) {
    ScriptedServer server;
    const std::string script =
        "function FindProxyForURL(url, host) {\n"
        "  if (host == \"direct.example\") return \"DIRECT\";\n"
        "  return \"PROXY pac.example:3129; DIRECT\";\n"
        "}\n";
    for (int i = 0; i < 4; ++i)
        server.EnqueueReply(
            HttpResponse("HTTP/1.1 200 OK", {"Content-Type: application/x-ns-proxy-autoconfig"}, script));
    InternetOptions options;
    options.Store(5, "", "", server.Url("proxy.pac"));
    EXPECT_EQ(SystemProxy(false, "game.example"), "pac.example:3129");
    EXPECT_EQ(SystemProxy(false, "direct.example"), "direct");
    ASSERT_GE(server.Connections(), 1u);
    EXPECT_NE(server.Request(0).find("GET /proxy.pac "), std::string::npos) << server.Request(0);
}
#else
TEST(ProxyConfigTest, TheSystemProxyComesFromTheEnvironment) {
    SetEnvironment("https_proxy", "http://secure.example:3129");
    SetEnvironment("http_proxy", "plain.example:3128");
    SetEnvironment("no_proxy", "");
    ProxyChoice choice = ChooseProxy("", true, "game.example", 443);
    EXPECT_EQ(choice.kind, ProxyKind::Proxy);
    EXPECT_EQ(choice.server.host, "secure.example");
    EXPECT_EQ(choice.server.port, 3129);
    choice = ChooseProxy("", false, "game.example", 80);
    EXPECT_EQ(choice.kind, ProxyKind::Proxy);
    EXPECT_EQ(choice.server.host, "plain.example");
    SetEnvironment("no_proxy", "game.example");
    EXPECT_EQ(ChooseProxy("", false, "game.example", 80).kind, ProxyKind::Direct);
    for (const char* name : {"https_proxy", "http_proxy", "no_proxy"})
        SetEnvironment(name, "");
    EXPECT_EQ(ChooseProxy("", false, "game.example", 80).kind, ProxyKind::Direct);
}
#endif

}  // namespace
}  // namespace zefo::test
