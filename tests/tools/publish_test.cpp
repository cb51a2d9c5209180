#include "publish/publish.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/file_system.h"
#include "base/listed_path.h"
#include "common/recording_observer.h"
#include "common/scripted_server.h"
#include "common/temp_dir.h"
#include "common/test_data.h"
#include "net/crypto.h"
#include "net/lists.h"
#include "net/signed_list.h"
#include "net/text_ops.h"
#include "publish/publish_names.h"
#include "publish/publisher_key.h"
#include "sync/chunk_index.h"
#include "sync/fingerprint_cache.h"
#include "sync/program_names.h"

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
                             "console.txt", "aux_file", "lpt", "a+b=c;d&e", "[dat]a", "br["})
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
                            "a#b",
                            "[data]x",
                            "x[/SIG]"})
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

// Windows takes COM and LPT with a superscript digit for devices too: the client refuses
// such a path, and the publisher refuses it, as a name and as a display name, for that reason.
TEST(PublishNames, DeviceNamesAreTheClientsDeviceNames) {
    for (const char* device : {"COM\xC2\xB9", "lpt\xC2\xB3.txt", "Com\xC2\xB2 .log", "NUL", "conin$.x"}) {
        EXPECT_TRUE(IsDeviceName(device)) << device;
        EXPECT_FALSE(IsSafeRelativePath(std::string("data/") + device, kProgramNames)) << device;
        EXPECT_EQ(CheckNameComponent(device), "is a Windows device name") << device;
        EXPECT_NE(CheckListedPath(std::string("data/") + device).find("device name"), std::string::npos) << device;
        EXPECT_EQ(CheckDisplayName(device), "is a Windows device name") << device;
    }
    EXPECT_EQ(CheckDisplayName("COM\xC2\xB9 Deluxe"), "");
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
        EXPECT_TRUE(IsSafeRelativePath(path, kProgramNames)) << path;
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
        {"g/game.txt", "COM\xC2\xB9\n", "device name"},
        // The lists' framing, within a name or across the folders of a path.
        {"g/br[/data]x.txt", "", "path \"br[/data]x.txt\" holds"},
        {"g/x[Sig]/a.txt", "", "x[Sig]"},
        {"g/game.txt", "A [/Data] B\n", "display name"},
        {"x[data]/a.txt", "", "game folder"},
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
    EXPECT_EQ(checked.fields.sizes, (std::vector<int64_t>{19, 200000, 3}));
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

    // For clients that read only the older format: no sizes.
    options.signedFormat = 1;
    ASSERT_TRUE(Publish(options).ok());
    checked = VerifySignedList(ReadFileBytes(temp / "www/alpha/index.html"), HexBytes(publicKey), "/alpha/", now, 0);
    EXPECT_EQ(checked.status, SignedListStatus::kOk);
    EXPECT_EQ(checked.fields.format, 1);
    EXPECT_EQ(checked.fields.sha256.size(), 3u);

    // Without the key the lists are exactly what they were before signing existed.
    options.signer = nullptr;
    ASSERT_TRUE(Publish(options).ok());
    EXPECT_EQ(ReadFileBytes(temp / "www/index.html"), "[data]Alpha Game:alpha|beta:beta[/data]");
}

// ---- Mirrors

TEST(PublishMirrors, EveryFileListNamesThemWhereEachReaderLooks) {
    TempDir temp;
    std::string publicKey, reason;
    ASSERT_EQ(GenerateKey(temp / "key.pem", publicKey), "");
    std::unique_ptr<SigningKey> key = SigningKey::Load(temp / "key.pem", reason);
    ASSERT_TRUE(key) << reason;
    Write(temp / "source/alpha/game.txt", "Alpha Game");
    Write(temp / "source/alpha/readme.txt", "abc");
    PublishOptions options{temp / "source", temp / "www", false, false, {}};
    ASSERT_TRUE(Publish(options).ok());
    const std::string plain = ReadFileBytes(temp / "www/alpha/index.html");

    const std::vector<std::string> mirrors{"https://cdn.example/www/", "http://[::1]:8080/"};
    options.mirrors = mirrors;
    ASSERT_TRUE(Publish(options).ok()) << "over a list it wrote without the line";
    ASSERT_TRUE(Publish(options).ok()) << "over a list it wrote with the line";
    const std::string listed = ReadFileBytes(temp / "www/alpha/index.html");
    EXPECT_EQ(listed, "[mirrors]https://cdn.example/www/|http://[::1]:8080/[/mirrors]\n" + plain);
    EXPECT_EQ(ReadFileBytes(temp / "www/index.html"), "[data]Alpha Game:alpha[/data]") << "the game list names none";

    // Served: today's readers load the same files; this one the mirrors too.
    auto load = [](const std::string& list, const ListTrust& trust, std::vector<std::string>* found) {
        test::ScriptedServer server;
        server.EnqueueReply(test::HttpResponse("HTTP/1.1 200 OK", {}, list));
        test::RecordingObserver observer;
        FileList files;
        EXPECT_EQ(LoadFileList(
                      server.Host(), "alpha", observer, [&files](FileList&& got, bool) { files = std::move(got); },
                      trust, found),
                  ListResult::Loaded)
            << (observer.Lines().empty() ? std::string() : observer.Lines().back());
        std::vector<std::string> records;
        for (const FileEntry& file : files)
            records.push_back(file.path + ":" + file.fingerprint + ":" + file.sha256);
        return records;
    };
    std::vector<std::string> found;
    EXPECT_EQ(load(listed, {}, nullptr), load(plain, {}, nullptr));
    EXPECT_EQ(load(listed, {}, &found).size(), 2u);
    EXPECT_EQ(found, mirrors);

    // Signed: the signature block carries them, and a client with the key takes only
    // those, whatever the line before the block says.
    options.signer = key.get();
    ASSERT_TRUE(Publish(options).ok());
    const std::string signedList = ReadFileBytes(temp / "www/alpha/index.html");
    SignedListFields fields;
    ASSERT_EQ(ParseSignedList(signedList, fields), SignedListStatus::kOk);
    EXPECT_EQ(fields.mirrors, mirrors);
    ListTrust trust;
    trust.publisherKey = HexBytes(publicKey);
    const std::string forged =
        "[mirrors]http://evil.example/[/mirrors]\n" + signedList.substr(signedList.find("[data]"));
    EXPECT_EQ(load(forged, trust, &found).size(), 2u);
    EXPECT_EQ(found, mirrors);
    EXPECT_EQ(load(forged, {}, &found).size(), 2u);
    EXPECT_EQ(found, std::vector<std::string>{"http://evil.example/"}) << "without a key the line is all there is";

    // Refused before anything is written: a mirror no client takes, one named twice,
    // and mirrors in a signed list of format 1, which cannot carry them.
    const std::string before = ReadFileBytes(temp / "www/alpha/index.html");
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"ftp://cdn.example/"}, std::vector<std::string>{"http://a/", "http://a/"}}) {
        options.mirrors = bad;
        PublishResult result = Publish(options);
        EXPECT_TRUE(AnyErrorContains(result, "mirror")) << bad[0];
    }
    options.mirrors = mirrors;
    options.signedFormat = 1;
    EXPECT_TRUE(AnyErrorContains(Publish(options), "format 1"));
    EXPECT_EQ(ReadFileBytes(temp / "www/alpha/index.html"), before);
}

// ---- Fingerprint cache

// Sets the modification time of every file below `folder` to `age` ago.
void SetAge(const std::string& folder, std::chrono::minutes age) {
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - age);
}

std::string ListedMd5(const std::string& list, const std::string& path) {
    size_t at = list.find(path + ":");
    return at == std::string::npos ? std::string() : list.substr(at + path.size() + 1, 32);
}

TEST(PublishCache, ARepublishReadsOnlyTheFilesWhoseStampChanged) {
    TempDir temp;
    const std::string game = temp / "source/g/";
    for (int i = 0; i < 20; ++i)
        Write(game + "f" + std::to_string(i) + ".bin", test::Pattern(1000, static_cast<uint32_t>(i)));
    SetAge(temp / "source", std::chrono::minutes(60));
    // A file whose time is not older than the run is never remembered: it may change again unseen.
    Write(game + "fresh.txt", "written right now");
    fs::last_write_time(game + "fresh.txt", fs::file_time_type::clock::now() + std::chrono::hours(1));
    PublishOptions options{temp / "source", temp / "www", false, false, {}};
    PublishResult result = Publish(options);
    ASSERT_TRUE(result.ok()) << result.errors.front();
    EXPECT_EQ(result.filesRead, 21);
    EXPECT_EQ(result.filesFromCache, 0);
    // Kept beside the web root, where neither a web server nor a copy of the root finds it.
    EXPECT_TRUE(FileExists(temp / "www.zefo-cache/g"));
    std::vector<std::string> served;
    for (const auto& entry : fs::recursive_directory_iterator(temp / "www"))
        if (entry.path().filename().string()[0] == '.')
            served.push_back(entry.path().string());
    EXPECT_EQ(served, std::vector<std::string>{});

    result = Publish(options);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.filesRead, 1) << "the fresh file only";
    EXPECT_EQ(result.filesFromCache, 20);
    EXPECT_EQ(result.filesUnchanged, 22);

    // One file rewritten with the same size: its new time gives it away.
    const std::string changed = test::Pattern(1000, 99);
    Write(game + "f7.bin", changed);
    fs::last_write_time(game + "f7.bin", fs::file_time_type::clock::now() - std::chrono::minutes(30));
    result = Publish(options);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.filesRead, 2);
    EXPECT_EQ(result.filesFromCache, 19);
    EXPECT_EQ(result.filesWritten, 1);
    EXPECT_EQ(ReadFileBytes(temp / "www/g/f7.bin"), changed);
    EXPECT_EQ(ListedMd5(ReadFileBytes(temp / "www/g/index.html"), "f7.bin"), FileFingerprint(game + "f7.bin"));
    EXPECT_EQ(Publish(options).filesRead, 1);

    // Signing needs the SHA-256 the unsigned runs did not take; the signed runs remember it.
    std::string publicKey, reason;
    ASSERT_EQ(GenerateKey(temp / "key.pem", publicKey), "");
    std::unique_ptr<SigningKey> key = SigningKey::Load(temp / "key.pem", reason);
    options.signer = key.get();
    EXPECT_EQ(Publish(options).filesRead, 21);
    EXPECT_EQ(Publish(options).filesRead, 1);
    const std::string signedList = ReadFileBytes(temp / "www/g/index.html");
    SignedListResult checked = VerifySignedList(signedList, HexBytes(publicKey), "/g/", 0, 0);
    ASSERT_EQ(checked.status, SignedListStatus::kOk);
    const auto record = std::count(signedList.begin(), signedList.begin() + signedList.find("|f7.bin:"), '|') + 1;
    EXPECT_EQ(checked.fields.sha256.at(static_cast<size_t>(record)), Sha256Hex(changed));
    // The sizes of files the cache vouched for are their stamps'.
    EXPECT_EQ(checked.fields.sizes.at(static_cast<size_t>(record) + 1), 1000);
    EXPECT_EQ(checked.fields.sizes.at(static_cast<size_t>(record)), 1000);

    // The cache never lies where it would be served or published.
    options.cache = temp / "www/cache";
    EXPECT_TRUE(AnyErrorContains(Publish(options), "outside"));
}

TEST(PublishCache, ADamagedOrForeignCacheIsDroppedAndMadeAnew) {
    TempDir temp;
    for (int i = 0; i < 5; ++i)
        Write(temp / ("source/g/f" + std::to_string(i) + ".bin"), test::Pattern(3000, static_cast<uint32_t>(i)));
    SetAge(temp / "source", std::chrono::minutes(60));
    const PublishOptions options{temp / "source", temp / "www", false, false, {}};
    ASSERT_TRUE(Publish(options).ok());
    const std::string list = ReadFileBytes(temp / "www/g/index.html");
    const std::string cacheFile = temp / "www.zefo-cache/g";
    const std::string cache = ReadFileBytes(cacheFile);
    std::string wrongDigest = cache;
    const std::string md5 = ListedMd5(list, "f3.bin");
    wrongDigest.replace(wrongDigest.find(md5), 32, std::string(32, '0'));

    for (const std::string& damaged :
         {wrongDigest, cache.substr(0, cache.size() / 2), std::string("not a cache at all\n"), std::string()}) {
        Write(cacheFile, damaged);
        PublishResult result = Publish(options);
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result.filesFromCache, 0);
        EXPECT_EQ(result.filesRead, 5 + 6) << "the sources and the published copies";
        EXPECT_EQ(ReadFileBytes(temp / "www/g/index.html"), list);
        EXPECT_TRUE(std::any_of(result.notes.begin(), result.notes.end(),
                                [](const std::string& note) { return note.find("damaged") != std::string::npos; }));
        EXPECT_EQ(Publish(options).filesRead, 0);
    }

    // A cache kept for another source folder tells nothing about this one.
    RememberedFiles files;
    ASSERT_TRUE(ParseFingerprintCache(cache, fs::canonical(temp / "source/g").string(), files));
    EXPECT_EQ(files.size(), 6u);
    EXPECT_FALSE(ParseFingerprintCache(cache, temp / "elsewhere/g", files));
    EXPECT_TRUE(files.empty());
}

// A file rewritten in place with the same size and its time set back keeps its stamp:
// the cache cannot see the change, and --full is the way to make the publisher look.
TEST(PublishCache, AFileChangedWithItsTimeResetNeedsFull) {
    TempDir temp;
    const std::string file = temp / "source/g/a.bin";
    Write(file, "aaaa");
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(60);
    fs::last_write_time(file, old);
    PublishOptions options{temp / "source", temp / "www", false, false, {}};
    ASSERT_TRUE(Publish(options).ok());
    Write(file, "bbbb");
    fs::last_write_time(file, old);

    PublishResult result = Publish(options);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.filesRead, 0);
    EXPECT_EQ(ListedMd5(ReadFileBytes(temp / "www/g/index.html"), "a.bin"), "74b87337454200d4d33f80c4663dc5e5");
    EXPECT_EQ(ReadFileBytes(temp / "www/g/a.bin"), "aaaa");

    options.full = true;
    result = Publish(options);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.filesFromCache, 0);
    EXPECT_EQ(ListedMd5(ReadFileBytes(temp / "www/g/index.html"), "a.bin"), FileFingerprint(file));
    EXPECT_EQ(ReadFileBytes(temp / "www/g/a.bin"), "bbbb");
}

// The names in `folder`, sorted; none when it is missing.
std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator(); it.increment(error))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Checks that the indexes named by `md5` in `folder` are those of `bytes`, as the engine reads them.
void ExpectIndexOf(const std::string& folder, const std::string& md5, const std::string& bytes) {
    SCOPED_TRACE(md5);
    ChunkIndex index;
    ASSERT_TRUE(ParseChunkIndex(ReadFileBytes(folder + md5 + ".zci"), index));
    EXPECT_EQ(index.header.fileSize, bytes.size());
    EXPECT_EQ(HexText(std::string_view(reinterpret_cast<const char*>(index.header.fileMd5.data()), 16)), md5);
    EXPECT_EQ(HexText(std::string_view(reinterpret_cast<const char*>(index.header.fileSha256.data()), 32)),
              Sha256Hex(bytes));
    ASSERT_GT(index.chunks.size(), 4u);
    const Chunk& chunk = index.chunks[2];
    EXPECT_EQ(HexText(std::string_view(reinterpret_cast<const char*>(chunk.sha256.data()), 32)),
              Sha256Hex(bytes.substr(chunk.offset, chunk.length)));
    const std::string blocks = ReadFileBytes(folder + md5 + ".zcb");
    std::vector<BlockRecord> records;
    EXPECT_EQ(blocks.size(), BlockIndexSize(index));
    EXPECT_TRUE(ParseBlockRecords(blocks, blocks.size() / kBlockRecordSize, records));
}

TEST(PublishIndexes, BigFilesGetIndexesThatFollowTheirContent) {
    TempDir temp;
    const std::string game = temp / "source/g/";
    const std::string indexes = temp / "www/g/.zefo/";
    std::string big = test::Pattern(3 << 20, 1);
    const std::string other = test::Pattern(1536 << 10, 2);
    const std::string atLine = test::Pattern(1 << 20, 3);
    Write(game + "big.bin", big);
    Write(game + "other.bin", other);
    Write(game + "sub/same as other.bin", other);
    Write(game + "at line.bin", atLine);
    Write(game + "below line.bin", test::Pattern((1 << 20) - 1, 4));
    Write(game + "small.txt", "abc");
    Write(game + ".zefo/indexes", "hidden in the source, never published\n");
    SetAge(temp / "source", std::chrono::minutes(60));
    PublishOptions options{temp / "source", temp / "www", false, false, {}};
    PublishResult result = Publish(options);
    ASSERT_TRUE(result.ok()) << result.errors.front();
    EXPECT_EQ(result.indexesWritten, 3);

    // The list is what a publish without indexes writes.
    PublishOptions plain{temp / "source", temp / "plain", false, false, {}};
    plain.indexMinSize = -1;
    ASSERT_TRUE(Publish(plain).ok());
    EXPECT_EQ(ReadFileBytes(temp / "www/g/index.html"), ReadFileBytes(temp / "plain/g/index.html"));
    EXPECT_FALSE(FileExists(temp / "plain/g/.zefo"));

    const std::string bigMd5 = test::Md5Of(big), otherMd5 = test::Md5Of(other), lineMd5 = test::Md5Of(atLine);
    std::vector<std::string> expected = {"indexes"};
    for (const std::string& md5 : {bigMd5, otherMd5, lineMd5})
        expected.insert(expected.end(), {md5 + ".zcb", md5 + ".zci"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(NamesIn(indexes), expected);
    std::vector<std::string> lines = {bigMd5 + " 3145728\n", otherMd5 + " 1572864\n", lineMd5 + " 1048576\n"};
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(ReadFileBytes(indexes + "indexes"), lines[0] + lines[1] + lines[2]);
    ExpectIndexOf(indexes, bigMd5, big);
    ExpectIndexOf(indexes, otherMd5, other);
    ExpectIndexOf(indexes, lineMd5, atLine);

    // The big file changes, the file at the line moves; leftovers of a crashed run and
    // an index nothing names go, a file of someone else's stays.
    struct stat before {
    }, movedBefore{};
    ASSERT_EQ(::stat((indexes + otherMd5 + ".zci").c_str(), &before), 0);
    ASSERT_EQ(::stat((indexes + lineMd5 + ".zcb").c_str(), &movedBefore), 0);
    big.replace(1 << 20, 100, std::string(100, 'x'));
    Write(game + "big.bin", big);
    fs::last_write_time(game + "big.bin", fs::file_time_type::clock::now() - std::chrono::minutes(30));
    fs::create_directories(game + "moved");
    fs::rename(game + "at line.bin", game + "moved/at line.bin");
    const std::string unnamed = std::string(32, 'e');
    Write(indexes + unnamed + ".zcb", "stale");
    Write(indexes + "." + unnamed + ".zci.zefo-tmp", "left by a crashed run");
    Write(indexes + "README", "not the publisher's");
    result = Publish(options);
    ASSERT_TRUE(result.ok()) << result.errors.front();
    EXPECT_EQ(result.indexesWritten, 1);
    EXPECT_EQ(result.indexesKept, 2);
    EXPECT_EQ(result.indexesRemoved, 3);
    const std::string newMd5 = test::Md5Of(big);
    expected = {"README", "indexes"};
    for (const std::string& md5 : {newMd5, otherMd5, lineMd5})
        expected.insert(expected.end(), {md5 + ".zcb", md5 + ".zci"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(NamesIn(indexes), expected);
    ExpectIndexOf(indexes, newMd5, big);
    lines = {newMd5 + " 3145728\n", otherMd5 + " 1572864\n", lineMd5 + " 1048576\n"};
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(ReadFileBytes(indexes + "indexes"), lines[0] + lines[1] + lines[2]);
    struct stat after {
    }, movedAfter{};
    ASSERT_EQ(::stat((indexes + otherMd5 + ".zci").c_str(), &after), 0);
    ASSERT_EQ(::stat((indexes + lineMd5 + ".zcb").c_str(), &movedAfter), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "an unchanged file's index is not written again";
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(movedAfter.st_ino, movedBefore.st_ino) << "nor is a moved file's";

    // An index that does not read back as the file's is made again.
    Write(indexes + otherMd5 + ".zci", ReadFileBytes(indexes + otherMd5 + ".zci").substr(0, 500));
    Write(indexes + newMd5 + ".zcb", "short");
    result = Publish(options);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.indexesWritten, 2);
    ExpectIndexOf(indexes, otherMd5, other);
    ExpectIndexOf(indexes, newMd5, big);

    // Without indexes, only what is not the publisher's stays.
    options.indexMinSize = -1;
    ASSERT_TRUE(Publish(options).ok());
    EXPECT_EQ(NamesIn(indexes), std::vector<std::string>{"README"});
    fs::remove(indexes + "README");
    ASSERT_TRUE(Publish(options).ok());
    EXPECT_FALSE(FileExists(indexes)) << "an emptied index folder goes";
}

}  // namespace
}  // namespace zefo::tools
