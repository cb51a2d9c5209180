#include "publish_lib.h"

#include <sys/stat.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file_system.h"
#include "base/listed_path.h"
#include "common/temp_dir.h"
#include "common/test_data.h"
#include "net/crypto.h"
#include "net/server_request.h"
#include "net/signed_list.h"
#include "net/tcp_client.h"
#include "publisher_key.h"
#include "sync/http_download.h"

extern char** environ;

namespace fs = std::filesystem;

namespace zefo::tools {
namespace {

using test::FileExists;
using test::ReadFileBytes;
using test::TempDir;

const char kMd5Abc[] = "900150983cd24fb0d6963f7d28e17f72";
const char kMd5Empty[] = "d41d8cd98f00b204e9800998ecf8427e";
const char kMd5Hello[] = "5d41402abc4b2a76b9719d911017c592";

void Write(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    test::WriteFileBytes(path, bytes);
}

bool AnyErrorContains(const PublishResult& result, const std::string& part) {
    return std::any_of(result.errors.begin(), result.errors.end(),
                       [&](const std::string& e) { return e.find(part) != std::string::npos; });
}

std::vector<std::string> TempFilesBelow(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename().string().find(".zefo-tmp") != std::string::npos)
            found.push_back(entry.path().string());
    return found;
}

TEST(PublishNames, RefusesWhatTheClientOrWindowsCannotUse) {
    for (const char* good : {"readme.txt", "map 1.bin", "Update.exe", " leading blank", "CONSOLE", "COM10",
                             "console.txt", "aux_file", "lpt", "a+b=c;d&e", "[data]x"})
        EXPECT_EQ(CheckNameComponent(good), "") << good;
    for (const char* bad : {"",
                            ".",
                            "..",
                            "a|b",
                            "a:b",
                            "a<b",
                            "a>b",
                            "a\"b",
                            "a\\b",
                            "a?b",
                            "a*b",
                            "a/b",
                            "tab\tx",
                            "trailing.",
                            "trailing ",
                            "CON",
                            "con.txt",
                            "Nul.tar.gz",
                            "COM1",
                            "lpt9.log",
                            "CON .txt",
                            "conout$",
                            "na\xC3\xAFve.txt",
                            "100%.txt",
                            "a#b"})
        EXPECT_NE(CheckNameComponent(bad), "") << bad;
    EXPECT_NE(CheckNameComponent(std::string(256, 'a')), "");

    EXPECT_EQ(CheckListedPath("a/b c/d.txt"), "");
    for (const char* bad :
         {"", "/abs", "a//b", "a/../b", "./a", "a/", "data/CON/x", "x/y:z", "update.bat", "a.zefotmp"})
        EXPECT_NE(CheckListedPath(bad), "") << bad;
    // The client's request buffer bounds the path; blanks count three times once encoded.
    const std::string plain(250, 'a'), blanks = std::string(249, ' ') + "x";
    EXPECT_EQ(CheckListedPath(plain + "/" + plain + "/" + plain), "");
    EXPECT_NE(CheckListedPath(blanks + "/" + blanks + "/" + blanks), "");

    EXPECT_EQ(CheckDisplayName("Zefo Demo"), "");
    EXPECT_EQ(CheckDisplayName("K\xC3\xA4\xC3\xA4pi\xC3\xB6 (2nd edition)"), "");
    for (const char* bad : {"", "A:B", "A|B", "Up/Down", "End.", "Blank ", "NUL", "[/data]"})
        EXPECT_NE(CheckDisplayName(bad), "") << bad;
    EXPECT_NE(CheckDisplayName(std::string(101, 'n')), "");
}

// Whatever the publisher lets through, the client's own path check must accept.
TEST(PublishNames, AcceptedPathsPassTheClientsCheck) {
    std::vector<std::string> candidates = {"a/b",  "a b/c d", "com1", "com\xC2\xB9.txt", "lpt\xC2\xB3", "x/ .y", "a./b",
                                           "a /b", ".hidden", "a\\b", "con .x/y"};
    for (int c = 1; c < 256; ++c) {
        std::string byte(1, static_cast<char>(c));
        candidates.push_back("a" + byte + "b");
        candidates.push_back(byte);
        candidates.push_back("a" + byte);
        candidates.push_back("dir/" + byte + "x");
    }
    int accepted = 0;
    for (const std::string& path : candidates) {
        if (!CheckListedPath(path).empty())
            continue;
        ++accepted;
        EXPECT_TRUE(IsSafeRelativePath(path)) << path;
    }
    EXPECT_GT(accepted, 200);
}

TEST(PublishLists, ExactTexts) {
    EXPECT_EQ(FileListText({}), "[data][/data]");
    EXPECT_EQ(FileListText({{"a.txt", kMd5Abc}, {"sub dir/b.bin", kMd5Empty}}),
              std::string("[data]a.txt:") + kMd5Abc + "|sub dir/b.bin:" + kMd5Empty + "[/data]");
    EXPECT_EQ(GameListText({{"Alpha Game", "alpha"}, {"Beta", "beta"}}), "[data]Alpha Game:alpha|Beta:beta[/data]");
    EXPECT_EQ(GameDatText("Alpha Game", "alpha"), "Alpha Game\r\nalpha\r\n");
}

TEST(Publish, SmallTreeGivesExactListsAndUpdatesInPlace) {
    TempDir temp;
    const std::string source = temp / "source/";
    const std::string root = temp / "www/";
    Write(source + "alpha/game.txt",
          "\xEF\xBB\xBF"
          "Alpha Game\r\nignored second line\r\n");
    Write(source + "alpha/readme.txt", "abc");
    Write(source + "alpha/sub dir/b c.bin", "");
    Write(source + "alpha/.git/config", "hidden, not published");
    Write(source + "beta/data/game.dat", "Beta\r\nbeta\r\n");
    Write(source + "beta/x.txt", "hello");
    Write(source + "notes.txt", "a file beside the games is not a game");

    PublishOptions options{source, root, false, false, {}};
    PublishResult result = Publish(options);
    ASSERT_TRUE(result.ok()) << result.errors.front();
    EXPECT_EQ(ReadFileBytes(root + "index.html"), "[data]Alpha Game:alpha|Beta:beta[/data]");
    EXPECT_EQ(ReadFileBytes(root + "alpha/index.html"),
              std::string("[data]data/game.dat:ffbe66ed812566dc31c5848d34c17faa|readme.txt:") + kMd5Abc +
                  "|sub dir/b c.bin:" + kMd5Empty + "[/data]");
    EXPECT_EQ(ReadFileBytes(root + "beta/index.html"),
              std::string("[data]data/game.dat:4143460e26ae0d7c59b854993f706092|x.txt:") + kMd5Hello + "[/data]");
    EXPECT_EQ(ReadFileBytes(root + "alpha/data/game.dat"), "Alpha Game\r\nalpha\r\n");
    EXPECT_EQ(ReadFileBytes(root + "alpha/readme.txt"), "abc");
    EXPECT_TRUE(FileExists(root + "alpha/sub dir/b c.bin"));
    EXPECT_FALSE(FileExists(root + "alpha/game.txt"));
    EXPECT_FALSE(FileExists(root + "alpha/.git"));
    EXPECT_FALSE(FileExists(root + "notes.txt"));
    EXPECT_FALSE(FileExists(source + "alpha/data")) << "the source is never written";
    EXPECT_EQ(result.filesWritten, 5);

    // Again, unchanged: nothing is written.
    result = Publish(options);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.filesWritten, 0);
    EXPECT_EQ(result.filesUnchanged, 5);

    // A changed, a removed and a new file; the display name now from the command line.
    Write(source + "alpha/readme.txt", "abcd");
    fs::remove_all(source + "alpha/sub dir");
    Write(source + "alpha/new/hello.txt", "hello");
    Write(root + "alpha/.readme.txt.zefo-tmp-1", "left over by a crashed run");
    options.names["alpha"] = "Alpha";
    result = Publish(options);
    ASSERT_TRUE(result.ok()) << result.errors.front();
    EXPECT_EQ(ReadFileBytes(root + "index.html"), "[data]Alpha:alpha|Beta:beta[/data]");
    EXPECT_EQ(ReadFileBytes(root + "alpha/index.html"),
              std::string("[data]data/game.dat:") + "8bd56cc239f1536a45588884210e52c2" + "|new/hello.txt:" + kMd5Hello +
                  "|readme.txt:e2fc714c4727ee9395f324cd2e7f331f[/data]");
    EXPECT_EQ(ReadFileBytes(root + "alpha/data/game.dat"), "Alpha\r\nalpha\r\n");
    EXPECT_EQ(ReadFileBytes(root + "alpha/readme.txt"), "abcd");
    EXPECT_FALSE(FileExists(root + "alpha/sub dir")) << "stale files and their emptied folders are removed";
    EXPECT_EQ(TempFilesBelow(root), std::vector<std::string>{});

    // A game gone from the source is no longer listed; its folder stays.
    fs::remove_all(source + "beta");
    result = Publish(options);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(ReadFileBytes(root + "index.html"), "[data]Alpha:alpha[/data]");
    EXPECT_TRUE(FileExists(root + "beta/x.txt"));
    EXPECT_FALSE(result.notes.empty());
}

TEST(Publish, HardLinksShareTheSourceFiles) {
    TempDir temp;
    Write(temp / "source/g/game.txt", "G");
    Write(temp / "source/g/a.txt", "abc");
    PublishOptions options{temp / "source", temp / "www", true, false, {}};
    ASSERT_TRUE(Publish(options).ok());
    EXPECT_TRUE(fs::equivalent(temp / "source/g/a.txt", temp / "www/g/a.txt"));
    EXPECT_EQ(ReadFileBytes(temp / "www/g/index.html"),
              std::string("[data]a.txt:") + kMd5Abc + "|data/game.dat:618616b5c1bf436c8eef74b124e41aae[/data]");
    // Switching back to copies breaks the links, so that later edits of the source do not leak out.
    options.hardLink = false;
    ASSERT_TRUE(Publish(options).ok());
    EXPECT_FALSE(fs::equivalent(temp / "source/g/a.txt", temp / "www/g/a.txt"));
    EXPECT_EQ(ReadFileBytes(temp / "www/g/a.txt"), "abc");
}

TEST(Publish, HostileTreesAreRefusedAndNothingIsWritten) {
    struct Case {
        const char* file;  // below source/
        const char* content;
        const char* expected;  // part of the error
    };
    const Case cases[] = {
        {"g/x:y.txt", "", "x:y.txt"},
        {"g/a|b.txt", "", "a|b.txt"},
        {"g/CON.txt", "", "device name"},
        {"g/aux/readme.txt", "", "device name"},
        {"g/na\xC3\xAFve.txt", "", "non-ASCII"},
        {"g/trailing.", "", "dot or blank"},
        {"g/back\\slash", "", "back\\slash"},
        {"g/index.html", "", "index.html"},
        {"g/Readme.TXT", "", "letter case"},
        {"g/data/game.dat", "G\r\nother\r\n", "second line"},
        {"g/game.txt", "Bad:Name\n", "display name"},
        {"g/game.txt", "\n", "display name"},
        {"h:x/a.txt", "", "game folder"},
        {"CON/a.txt", "", "game folder"},
        {"index.html/a.txt", "", "game folder"},
        {"h/game.txt", "G\n", "also the name of"},
    };
    for (const Case& c : cases) {
        TempDir temp;
        Write(temp / "source/g/readme.txt", "fine");
        Write(temp / "source/g/game.txt", "G\n");
        Write(temp / "source/" + c.file, c.content);
        PublishResult result = Publish({temp / "source", temp / "www", false, false, {}});
        EXPECT_FALSE(result.ok()) << c.file;
        EXPECT_TRUE(AnyErrorContains(result, c.expected))
            << c.file << ": " << (result.errors.empty() ? "" : result.errors.front());
        EXPECT_FALSE(FileExists(temp / "www")) << c.file;
    }

    TempDir temp;
    Write(temp / "source/g/a.txt", "a");
    fs::create_symlink("/etc/passwd", temp / "source/g/link");
    PublishResult result = Publish({temp / "source", temp / "www", false, false, {}});
    EXPECT_TRUE(AnyErrorContains(result, "symbolic link"));

    // A name for a game that does not exist is a mistake worth stopping for.
    fs::remove(temp / "source/g/link");
    result = Publish({temp / "source", temp / "www", false, false, {{"typo", "Typo"}}});
    EXPECT_TRUE(AnyErrorContains(result, "typo"));

    // The web root inside the source would publish itself.
    result = Publish({temp / "source", temp / "source/www", false, false, {}});
    EXPECT_TRUE(AnyErrorContains(result, "inside"));

    // Someone else's web page and folder are left alone.
    Write(temp / "www/index.html", "<html>welcome</html>");
    result = Publish({temp / "source", temp / "www", false, false, {}});
    EXPECT_TRUE(AnyErrorContains(result, "not a game list"));
    EXPECT_EQ(ReadFileBytes(temp / "www/index.html"), "<html>welcome</html>");
    fs::remove(temp / "www/index.html");
    Write(temp / "www/g/photo.jpg", "mine");
    result = Publish({temp / "source", temp / "www", false, false, {}});
    EXPECT_TRUE(AnyErrorContains(result, "no file list"));
    EXPECT_EQ(ReadFileBytes(temp / "www/g/photo.jpg"), "mine");
    EXPECT_FALSE(FileExists(temp / "www/index.html"));

    // --check reports the same errors and, when clean, writes nothing either.
    fs::remove_all(temp / "www");
    result = Publish({temp / "source", temp / "www", false, true, {}});
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(result.games.size(), 1u);
    EXPECT_FALSE(FileExists(temp / "www"));
}

TEST(Publish, AtomicWriteReplacesAndLeavesNoTemporaryFile) {
    TempDir temp;
    ASSERT_EQ(WriteFileAtomically(temp / "list.html", "[data]one[/data]"), "");
    ASSERT_EQ(WriteFileAtomically(temp / "list.html", "[data]two[/data]"), "");
    EXPECT_EQ(ReadFileBytes(temp / "list.html"), "[data]two[/data]");
    EXPECT_EQ(TempFilesBelow(temp.path()), std::vector<std::string>{});
    EXPECT_NE(WriteFileAtomically(temp / "missing/list.html", "x"), "");
}

// ---- Signing

TEST(PublishSigned, KeygenWritesAPrivateKeyOnceThatSignsForTheClient) {
    TempDir temp;
    std::string publicKey;
    ASSERT_EQ(GenerateKey(temp / "publisher.pem", publicKey), "");
    EXPECT_EQ(publicKey.size(), 130u);
    EXPECT_EQ(publicKey.substr(0, 2), "04");
    struct stat info {};
    ASSERT_EQ(::stat((temp / "publisher.pem").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string pem = ReadFileBytes(temp / "publisher.pem");
    std::string again;
    EXPECT_NE(GenerateKey(temp / "publisher.pem", again), "") << "an existing key is never replaced";
    EXPECT_EQ(ReadFileBytes(temp / "publisher.pem"), pem);

    std::string reason;
    std::unique_ptr<SigningKey> key = SigningKey::Load(temp / "publisher.pem", reason);
    ASSERT_TRUE(key) << reason;
    EXPECT_EQ(key->PublicKeyHex(), publicKey);
    const std::string signature = key->Sign("a message");
    EXPECT_TRUE(VerifyP256(HexBytes(publicKey), "a message", signature));
    EXPECT_FALSE(VerifyP256(HexBytes(publicKey), "a massage", signature));

    Write(temp / "not-a-key.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    EXPECT_FALSE(SigningKey::Load(temp / "not-a-key.pem", reason));
    EXPECT_FALSE(SigningKey::Load(temp / "missing.pem", reason));
}

TEST(PublishSigned, EveryListIsSignedForItsTargetAndVersionsOnlyGrow) {
    TempDir temp;
    std::string publicKey, reason;
    ASSERT_EQ(GenerateKey(temp / "key.pem", publicKey), "");
    std::unique_ptr<SigningKey> key = SigningKey::Load(temp / "key.pem", reason);
    ASSERT_TRUE(key) << reason;
    const std::string binary = test::Pattern(200000, 5);
    Write(temp / "source/alpha/game.txt", "Alpha Game");
    Write(temp / "source/alpha/readme.txt", "abc");
    Write(temp / "source/alpha/maps/m 1.bin", binary);
    Write(temp / "source/beta/x.txt", "hello");
    PublishOptions options{temp / "source", temp / "www", false, false, {}};
    options.signer = key.get();
    options.expiresDays = 2;
    ASSERT_TRUE(Publish(options).ok());

    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string games = ReadFileBytes(temp / "www/index.html");
    SignedListResult checked = VerifySignedList(games, HexBytes(publicKey), "/", now, 0);
    ASSERT_EQ(checked.status, SignedListStatus::kOk) << games;
    EXPECT_NEAR(static_cast<double>(checked.fields.version), static_cast<double>(now), 5);
    EXPECT_NEAR(static_cast<double>(checked.fields.expires), static_cast<double>(now + 2 * 86400), 5);
    EXPECT_EQ(games.substr(0, games.find("[sig]")), "[data]Alpha Game:alpha|beta:beta[/data]");

    const std::string files = ReadFileBytes(temp / "www/alpha/index.html");
    checked = VerifySignedList(files, HexBytes(publicKey), "/alpha/", now, 0);
    ASSERT_EQ(checked.status, SignedListStatus::kOk) << files;
    // List order: data/game.dat, maps/m 1.bin, readme.txt.
    EXPECT_EQ(checked.fields.sha256,
              (std::vector<std::string>{Sha256Hex("Alpha Game\r\nalpha\r\n"), Sha256Hex(binary), Sha256Hex("abc")}));
    EXPECT_EQ(VerifySignedList(files, HexBytes(publicKey), "/beta/", now, 0).status, SignedListStatus::kWrongTarget);
    EXPECT_EQ(
        VerifySignedList(ReadFileBytes(temp / "www/beta/index.html"), HexBytes(publicKey), "/beta/", now, 0).status,
        SignedListStatus::kOk);

    // Published again within the same second: still a newer version.
    const int64_t first = checked.fields.version;
    ASSERT_TRUE(Publish(options).ok());
    checked =
        VerifySignedList(ReadFileBytes(temp / "www/alpha/index.html"), HexBytes(publicKey), "/alpha/", now, first + 1);
    EXPECT_EQ(checked.status, SignedListStatus::kOk);
    EXPECT_GT(checked.fields.version, first);

    // Without the key the lists are exactly what they were before signing existed.
    options.signer = nullptr;
    ASSERT_TRUE(Publish(options).ok());
    EXPECT_EQ(ReadFileBytes(temp / "www/index.html"), "[data]Alpha Game:alpha|beta:beta[/data]");
}

// ---- zefo_serve

TEST(Serve, RequestLinesTargetsAndDecoding) {
    RequestLine line;
    ASSERT_TRUE(ParseRequestLine("GET /my game/ HTTP/1.0", line));
    EXPECT_EQ(line.method, "GET");
    EXPECT_EQ(line.target, "/my game/");
    EXPECT_EQ(line.version, "HTTP/1.0");
    for (const char* bad : {"", "GET", "GET /", " GET / HTTP/1.1", "GET / FTP/1.0", "get / HTTP/1.1"})
        EXPECT_FALSE(ParseRequestLine(bad, line)) << bad;

    std::string decoded;
    ASSERT_TRUE(PercentDecode("/a%20b%2Fc%2e", decoded));
    EXPECT_EQ(decoded, "/a b/c.");
    for (const char* bad : {"%", "%2", "%zz", "a%0", "%00"})
        EXPECT_FALSE(PercentDecode(bad, decoded)) << bad;

    TempDir temp;
    Write(temp / "secret.txt", "outside");
    Write(temp / "www/index.html", "[data]G:game[/data]");
    Write(temp / "www/game/index.html", "[data][/data]");
    Write(temp / "www/game/a b.txt", "ab");
    fs::create_directories(temp / "www/empty");
    fs::create_symlink(temp / "secret.txt", temp / "www/game/link");
    const std::string root = fs::canonical(temp / "www").string();

    Resolved r = ResolveTarget(root, "/game/");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.file, root + "/game/index.html");
    EXPECT_EQ(ResolveTarget(root, "/").file, root + "/index.html");
    EXPECT_EQ(ResolveTarget(root, "/game").file, root + "/game/index.html");
    EXPECT_EQ(ResolveTarget(root, "/game/a%20b.txt").file, root + "/game/a b.txt");
    EXPECT_EQ(ResolveTarget(root, "/game/a b.txt?x=1#top").file, root + "/game/a b.txt");
    EXPECT_EQ(ResolveTarget(root, "//game/./a%20b.txt").status, 200);
    for (const char* escape : {"/../secret.txt", "/game/../../secret.txt", "/%2e%2e/secret.txt", "/game/%2E%2E/x"})
        EXPECT_EQ(ResolveTarget(root, escape).status, 403) << escape;
    EXPECT_EQ(ResolveTarget(root, "/game/link").status, 403) << "a link out of the root";
    for (const char* bad : {"", "game/", "http://host/", "/a%zz", "/a%5Cb", "/a%00"})
        EXPECT_EQ(ResolveTarget(root, bad).status, 400) << bad;
    r = ResolveTarget(root, "/nogame/");
    EXPECT_EQ(r.status, 404);
    EXPECT_TRUE(r.folderRequest);
    EXPECT_EQ(ResolveTarget(root, "/empty/").status, 404);
    EXPECT_FALSE(ResolveTarget(root, "/game/missing.txt").folderRequest);
}

// zefo_serve as a child process on a free port, stopped at the end of the test.
class ServeProcess {
  public:
    explicit ServeProcess(const std::string& root, const std::string& timeout = "10") {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        std::string program = ZEFO_SERVE_PROGRAM;
        std::vector<std::string> args = {program, "--root", root, "--port", "0", "--timeout", timeout};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        output_ = pipeFds[0];
        // The first line names the port.
        std::string first = ReadUntil("\n", std::chrono::seconds(10));
        size_t colon = first.rfind(':');
        if (colon != std::string::npos)
            port_ = std::atoi(first.c_str() + colon + 1);
    }
    ~ServeProcess() {
        Stop();
        if (output_ >= 0)
            ::close(output_);
    }
    int port() const { return port_; }

    // Stops the server and returns everything it printed.
    std::string Stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        ReadUntil("", std::chrono::seconds(5));
        return text_;
    }

  private:
    std::string ReadUntil(const std::string& marker, std::chrono::seconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (output_ >= 0 && (marker.empty() || text_.find(marker) == std::string::npos)) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd wait{output_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0)
                break;
            char block[512];
            ssize_t n = ::read(output_, block, sizeof block);
            if (n <= 0)
                break;
            text_.append(block, static_cast<size_t>(n));
        }
        return text_;
    }

    pid_t pid_ = -1;
    int output_ = -1;
    int port_ = 0;
    std::string text_;
};

// A connected socket to 127.0.0.1:port, or -1.
int ConnectLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends `request` to 127.0.0.1:port and returns everything until the server closes (bounded wait).
std::string Exchange(int port, const std::string& request) {
    int fd = ConnectLoopback(port);
    std::string reply;
    if (fd >= 0 && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd wait{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0)
                break;
            char block[4096];
            ssize_t n = ::recv(fd, block, sizeof block, 0);
            if (n <= 0)
                break;
            reply.append(block, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return reply;
}

std::string Body(const std::string& reply) {
    size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

std::string Get(int port, const std::string& target, const char* version) {
    return Exchange(port, "GET " + target + " " + version + "\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\n\r\n");
}

TEST(Serve, AnswersOverLoopback) {
    TempDir temp;
    std::string binary;
    for (int i = 0; i < 300; ++i)
        binary += static_cast<char>(i % 256);
    Write(temp / "secret.txt", "outside");
    Write(temp / "source/game/game.txt", "Game");
    Write(temp / "source/game/maps/map 1.bin", binary);
    Write(temp / "source/my game/game.txt", "My Game");
    Write(temp / "source/my game/readme.txt", "abc");
    PublishResult published = Publish({temp / "source", temp / "www", false, false, {}});
    ASSERT_TRUE(published.ok());
    EXPECT_FALSE(published.warnings.empty()) << "a folder name with a blank is worth a warning";

    ServeProcess server(temp / "www");
    ASSERT_GT(server.port(), 0) << server.Stop();

    std::string reply = Get(server.port(), "/", "HTTP/1.0");
    EXPECT_EQ(reply.compare(0, 15, "HTTP/1.1 200 OK"), 0) << reply;
    EXPECT_EQ(Body(reply), "[data]Game:game|My Game:my game[/data]");

    const std::string list = ReadFileBytes(temp / "www/game/index.html");
    reply = Get(server.port(), "/game/", "HTTP/1.0");
    EXPECT_NE(reply.find("\r\nContent-Length: " + std::to_string(list.size()) + "\r\n"), std::string::npos) << reply;
    EXPECT_NE(reply.find("\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_EQ(Body(reply), list);

    // Downloads come as HTTP/1.1 with blanks encoded; the list request carries them as they are.
    reply = Get(server.port(), "/game/maps/map%201.bin", "HTTP/1.1");
    EXPECT_NE(reply.find("Content-Length: 300\r\n"), std::string::npos);
    EXPECT_EQ(Body(reply), binary);
    EXPECT_EQ(Body(Get(server.port(), "/my%20game/readme.txt", "HTTP/1.1")), "abc");
    EXPECT_EQ(Body(Get(server.port(), "/my game/", "HTTP/1.0")), ReadFileBytes(temp / "www/my game/index.html"));

    reply = Get(server.port(), "/../secret.txt", "HTTP/1.1");
    EXPECT_EQ(reply.compare(0, 12, "HTTP/1.1 403"), 0) << reply;
    EXPECT_EQ(reply.find("outside"), std::string::npos);
    reply = Get(server.port(), "/game/%2e%2e/%2e%2e/secret.txt", "HTTP/1.1");
    EXPECT_EQ(reply.compare(0, 12, "HTTP/1.1 403"), 0) << reply;
    EXPECT_EQ(Get(server.port(), "/game/nothing.txt", "HTTP/1.1").compare(0, 12, "HTTP/1.1 404"), 0);
    reply = Get(server.port(), "/nogame/", "HTTP/1.0");
    EXPECT_EQ(reply.compare(0, 12, "HTTP/1.1 404"), 0);
    EXPECT_EQ(Body(reply), "[data]error:ERR_GAME[/data]");

    reply = Exchange(server.port(), "HEAD /game/ HTTP/1.1\r\n\r\n");
    EXPECT_EQ(reply.compare(0, 15, "HTTP/1.1 200 OK"), 0);
    EXPECT_EQ(Body(reply), "");
    EXPECT_EQ(Exchange(server.port(), "POST /game/ HTTP/1.1\r\n\r\n").compare(0, 12, "HTTP/1.1 405"), 0);
    EXPECT_EQ(Exchange(server.port(), "GET /game/ HTTP/2.0\r\n\r\n").compare(0, 12, "HTTP/1.1 505"), 0);
    EXPECT_EQ(Exchange(server.port(), "nonsense\r\n\r\n").compare(0, 12, "HTTP/1.1 400"), 0);
    std::string huge = "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n";
    EXPECT_EQ(Exchange(server.port(), huge).compare(0, 12, "HTTP/1.1 431"), 0);

    std::string log = server.Stop();
    EXPECT_NE(log.find("127.0.0.1 \"GET /game/ HTTP/1.0\" 200 " + std::to_string(list.size()) + "\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\"GET /../secret.txt HTTP/1.1\" 403"), std::string::npos) << log;
}

TEST(Serve, SlowAndSilentClientsAreCutOff) {
    TempDir temp;
    Write(temp / "www/index.html", "[data][/data]");
    ServeProcess server(temp / "www", "1");
    ASSERT_GT(server.port(), 0) << server.Stop();
    auto start = std::chrono::steady_clock::now();
    std::string reply = Exchange(server.port(), "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n");
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(reply.compare(0, 12, "HTTP/1.1 408"), 0) << reply;
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::seconds(5));
    // A connection that sends nothing does not hold up the others and is closed without a reply.
    int silent = ConnectLoopback(server.port());
    ASSERT_GE(silent, 0);
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(Body(Get(server.port(), "/", "HTTP/1.0")), "[data][/data]");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    pollfd wait{silent, POLLIN, 0};
    ASSERT_EQ(::poll(&wait, 1, 5000), 1);
    char byte;
    EXPECT_EQ(::recv(silent, &byte, 1, 0), 0);
    ::close(silent);
}

// The client's own list request and download against a published root: every listed
// fingerprint must match what the server sends.
TEST(Serve, TheClientInstallsAPublishedGame) {
    TempDir temp;
    std::string binary(5000, '\0');
    for (size_t i = 0; i < binary.size(); ++i)
        binary[i] = static_cast<char>((i * 31) % 251);
    Write(temp / "source/my game/game.txt", "My Game");
    Write(temp / "source/my game/maps/map 1.bin", binary);
    Write(temp / "source/my game/readme.txt", "abc");
    Write(temp / "source/my game/Update.exe", "MZ not really");
    ASSERT_TRUE(Publish({temp / "source", temp / "www", false, false, {}}).ok());
    ServeProcess server(temp / "www");
    ASSERT_GT(server.port(), 0) << server.Stop();
    SilentObserver observer;
    ASSERT_TRUE(NetworkStartup());
    const std::string host = "127.0.0.1:" + std::to_string(server.port());

    std::string games;
    EXPECT_EQ(RequestResult::Done,
              ServerRequest(host, "/", observer, [&](const std::string& block) { games = block; }));
    EXPECT_EQ(games, "My Game:my game");
    std::string files;
    EXPECT_EQ(RequestResult::Done,
              ServerRequest(host, "/my game/", observer, [&](const std::string& block) { files = block; }));
    EXPECT_EQ("[data]" + files + "[/data]", ReadFileBytes(temp / "www/my game/index.html"));

    int downloaded = 0;
    size_t start = 0;
    while (start < files.size()) {
        size_t end = std::min(files.find('|', start), files.size());
        std::string record = files.substr(start, end - start);
        start = end + 1;
        std::string path = record.substr(0, record.find(':'));
        std::string md5 = record.substr(record.find(':') + 1);
        std::string local = temp / ("installed/" + path);
        fs::create_directories(fs::path(local).parent_path());
        EXPECT_TRUE(HttpDownload(UrlEncodePath("http://" + host + "/my game/" + path), local, md5)) << path;
        EXPECT_EQ(FileFingerprint(local), md5) << path;
        ++downloaded;
    }
    EXPECT_EQ(downloaded, 4);
    EXPECT_EQ(ReadFileBytes(temp / "installed/maps/map 1.bin"), binary);
    EXPECT_EQ(ReadFileBytes(temp / "installed/data/game.dat"), "My Game\r\nmy game\r\n");

    std::string unknown;
    EXPECT_EQ(RequestResult::Done,
              ServerRequest(host, "/nogame/", observer, [&](const std::string& block) { unknown = block; }));
    EXPECT_EQ(unknown, "error:ERR_GAME");
    NetworkShutdown();
}

}  // namespace
}  // namespace zefo::tools
