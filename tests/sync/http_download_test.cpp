#include "sync/http_download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/md5.h"
#include "common/scripted_server.h"
#include "common/temp_dir.h"
#include "net/clock.h"
#include "net/tcp_client.h"

namespace zefo::test {
namespace {

class HttpDownloadTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(NetworkStartup()); }
    static void TearDownTestSuite() { NetworkShutdown(); }
    void TearDown() override { SetTestClock(nullptr); }

    // Everything in the folder, so that a left-over temporary file shows.
    std::vector<std::string> FolderContents() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(dir.path())))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Downloads into "file.bin" over an existing "old" content; the file's content afterwards.
    std::string Fetch(const std::string& reply, bool expected, const std::string& md5 = {}) {
        WriteFileBytes(target, "old");
        server.EnqueueReply(reply);
        EXPECT_EQ(HttpDownload(server.Url("file.bin"), target, md5), expected);
        EXPECT_EQ(FolderContents(), std::vector<std::string>{"file.bin"});
        return ReadFileBytes(target);
    }

    static std::string Ok(const std::vector<std::string>& headers, const std::string& body) {
        return HttpResponse("HTTP/1.1 200 OK", headers, body);
    }

    TempDir dir;
    std::string target = dir / "file.bin";
    ScriptedServer server;
};

TEST_F(HttpDownloadTest, SendsTheExactRequest) {
    server.EnqueueReply(Ok({"Content-Length: 2"}, "hi"));
    server.EnqueueReply(Ok({"Content-Length: 0"}, ""));
    server.EnqueueReply(Ok({"Content-Length: 0"}, ""));
    ASSERT_TRUE(HttpDownload(server.Url("game/data/a%20b.pak?x=1#f"), target));
    EXPECT_EQ(ReadFileBytes(target), "hi");
    // Nothing after the host: the root is requested.
    ASSERT_TRUE(HttpDownload("http://127.0.0.1:" + std::to_string(server.port()), target));
    // User information is skipped and never sent.
    ASSERT_TRUE(HttpDownload("http://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/x", target));
    ASSERT_TRUE(server.WaitForFinished(2, 10000));
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
    EXPECT_EQ(server.Request(0),
              "GET /game/data/a%20b.pak?x=1#f HTTP/1.1\r\nAccept: */*\r\n" + host + "Connection: close\r\n\r\n");
    EXPECT_EQ(server.Request(1), "GET / HTTP/1.1\r\nAccept: */*\r\n" + host + "Connection: close\r\n\r\n");
    EXPECT_EQ(server.Request(2), "GET /x HTTP/1.1\r\nAccept: */*\r\n" + host + "Connection: close\r\n\r\n");
}

TEST_F(HttpDownloadTest, PortEightyIsLeftOutOfTheHostLine) {
    ScriptedServer port80(80);
    if (!port80.listening())
        GTEST_SKIP() << "port 80 of 127.0.0.1 is not available here";
    port80.EnqueueReply(Ok({"Content-Length: 1"}, "a"));
    port80.EnqueueReply(Ok({"Content-Length: 1"}, "b"));
    EXPECT_TRUE(HttpDownload("http://127.0.0.1/f", target));
    EXPECT_TRUE(HttpDownload("http://127.0.0.1:80/f", target));
    ASSERT_TRUE(port80.WaitForFinished(1, 10000));
    const std::string request = "GET /f HTTP/1.1\r\nAccept: */*\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(port80.Request(0), request);
    EXPECT_EQ(port80.Request(1), request);
}

TEST_F(HttpDownloadTest, UnusableUrlsFailWithoutTouchingTheFile) {
    WriteFileBytes(target, "old");
    EXPECT_FALSE(HttpDownload("127.0.0.1/file", target));
    EXPECT_FALSE(HttpDownload("http:///file", target));
    EXPECT_FALSE(HttpDownload("http://:8080/file", target));
    EXPECT_FALSE(HttpDownload("http://user@/file", target));
    EXPECT_FALSE(HttpDownload("http://127.0.0.1:" + std::to_string(server.port()) + "/a\r\nX: y", target));
    EXPECT_FALSE(HttpDownload(std::string("http://127.0.0.1/\xFF"), target));
    // A request that does not fit its buffer is refused before connecting.
    const std::string base = server.Url("");
    const size_t port = 1 + std::to_string(server.port()).size();  // ":" and the digits
    const size_t room =
        2048 - std::string("GET / HTTP/1.1\r\nAccept: */*\r\nHost: \r\nConnection: close\r\n\r\n").size() - port - 1;
    EXPECT_FALSE(HttpDownload(base + std::string(room + 1, 'a'), target));
    uint16_t unused;
    {
        ScriptedServer gone;
        unused = gone.port();
    }
    EXPECT_FALSE(HttpDownload("http://127.0.0.1:" + std::to_string(unused) + "/file", target));
    EXPECT_EQ(server.Connections(), 0u);
    EXPECT_EQ(ReadFileBytes(target), "old");

    // The longest target that fits is sent.
    server.EnqueueReply(Ok({"Content-Length: 1"}, "x"));
    EXPECT_TRUE(HttpDownload(base + std::string(room, 'a'), target));
    EXPECT_EQ(ReadFileBytes(target), "x");
    EXPECT_EQ(FolderContents(), std::vector<std::string>{"file.bin"});
}

TEST_F(HttpDownloadTest, StatusDecidesWhetherTheBodyIsTaken) {
    EXPECT_EQ(Fetch(HttpResponse("HTTP/1.1 404 Not Found", {"Content-Length: 4"}, "nope"), false), "old");
    EXPECT_EQ(Fetch(HttpResponse("HTTP/1.1 500 Error", {}, "x"), false), "old");
    // Only the status code counts, not a "200" elsewhere on the line; a redirect's body
    // is no file either.
    EXPECT_EQ(Fetch(HttpResponse("HTTP/1.1 404 Not Found (ref 2001)", {"Content-Length: 4"}, "nope"), false), "old");
    EXPECT_EQ(Fetch(HttpResponse("HTTP/1.1 2000 OK", {"Content-Length: 4"}, "nope"), false), "old");
    EXPECT_EQ(Fetch(HttpResponse("HTTP/1.1 302 Found", {"Location: /else", "Content-Length: 5"}, "moved"), false),
              "old");
    EXPECT_EQ(Fetch(HttpResponse("HTTP/1.1 200", {"Content-Length: 2"}, "ok"), true), "ok");
    EXPECT_EQ(Fetch(HttpResponse("HTTP/1.0 200 OK", {"content-length: 3"}, "abcdef"), true), "abc");
    EXPECT_EQ(Fetch(Ok({"CONTENT-LENGTH:    0"}, ""), true), "");
}

TEST_F(HttpDownloadTest, BadLengthsAreRefused) {
    EXPECT_EQ(Fetch(Ok({"Content-Length: -5"}, "abc"), false), "old");
    EXPECT_EQ(Fetch(Ok({"Content-Length: 2147483648"}, "abc"), false), "old");
    EXPECT_EQ(Fetch(Ok({"Content-Length: 99999999999999999999"}, "abc"), false), "old");
    EXPECT_EQ(Fetch(Ok({"Content-Length: none"}, "abc"), false), "old");
    EXPECT_EQ(Fetch(Ok({"Content-Length: 3; junk"}, "abcd"), true), "abc");
}

TEST_F(HttpDownloadTest, ChunkedBodiesAreDecoded) {
    // Small chunks and the end all in the first read; the name in capitals.
    std::string body = ChunkedBody({"Hello", ", ", "world"});
    EXPECT_EQ(Fetch(Ok({"TRANSFER-ENCODING: Chunked"}, body), true), "Hello, world");
    // Extensions after the size are ignored, trailers are not read.
    EXPECT_EQ(Fetch(Ok({"Transfer-Encoding: chunked"}, "3;ext=1\r\nabc\r\n0\r\nTrailer: x\r\n\r\n"), true), "abc");
    // A trailer line too long to take does not undo the body before it.
    EXPECT_EQ(
        Fetch(Ok({"Transfer-Encoding: chunked"}, "3\r\nabc\r\n0\r\nX-Long: " + std::string(2000, 'x') + "\r\n\r\n"),
              true),
        "abc");
    // With a length as well, the length rules.
    EXPECT_EQ(Fetch(Ok({"Transfer-Encoding: chunked", "Content-Length: 4"}, body), true), body.substr(0, 4));

    // Across many reads, chunks larger than a read.
    std::string big;
    for (int i = 0; i < 20000; ++i)
        big += static_cast<char>('a' + i % 26);
    std::string chunked = ChunkedBody({big.substr(0, 7000), big.substr(7000, 1), big.substr(7001)});
    WriteFileBytes(target, "old");
    server.Enqueue(Script()
                       .AwaitRequest()
                       .Send(HttpResponse("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}, ""))
                       .SendInPieces(chunked, 999, 5)
                       .Close());
    EXPECT_TRUE(HttpDownload(server.Url("big"), target));
    EXPECT_EQ(ReadFileBytes(target), big);
}

TEST_F(HttpDownloadTest, BrokenChunkedBodiesFail) {
    const std::string head = "Transfer-Encoding: chunked";
    EXPECT_EQ(Fetch(Ok({head}, ChunkedBody({"abc", "def"}, false)), false), "old");
    EXPECT_EQ(Fetch(Ok({head}, "3\r\nabcXY0\r\n\r\n"), false), "old");
    EXPECT_EQ(Fetch(Ok({head}, "80000000\r\nabc"), false), "old");
    EXPECT_EQ(Fetch(Ok({head}, "zz\r\nabc\r\n0\r\n\r\n"), false), "old");
    EXPECT_EQ(Fetch(Ok({head}, "3\r\nab"), false), "old");
    EXPECT_EQ(Fetch(Ok({head}, std::string(5000, '1')), false), "old");
}

TEST_F(HttpDownloadTest, AChunkedBodyEndsAsAFailureOnceItWouldPassItsBound) {
    // A chunk that announces more than a body without a length may hold fails before
    // its bytes arrive, instead of filling the disk first.
    WriteFileBytes(target, "old");
    server.Enqueue(Script()
                       .AwaitRequest()
                       .Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3B9ACA01\r\nabc")
                       .StaySilent());
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(HttpDownload(server.Url("file.bin"), target));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(ReadFileBytes(target), "old");
    EXPECT_EQ(FolderContents(), std::vector<std::string>{"file.bin"});
}

TEST_F(HttpDownloadTest, ABodyWithoutLengthRunsToTheClose) {
    EXPECT_EQ(Fetch(Ok({"Content-Type: application/octet-stream"}, "until the close"), true), "until the close");
    // Pauses below a second do not end it.
    WriteFileBytes(target, "old");
    server.Enqueue(
        Script().AwaitRequest().Send(HttpResponse("HTTP/1.1 200 OK", {}, "one ")).Pause(300).Send("two").Close());
    EXPECT_TRUE(HttpDownload(server.Url("f"), target));
    EXPECT_EQ(ReadFileBytes(target), "one two");
}

TEST_F(HttpDownloadTest, ABodyWithoutLengthEndsAtTheFirstSilentSecond) {
    ManualClock clock;
    SetTestClock(&clock);
    WriteFileBytes(target, "old");
    server.Enqueue(Script().AwaitRequest().Send(HttpResponse("HTTP/1.1 200 OK", {}, "body")).StaySilent());
    auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(HttpDownload(server.Url("f"), target));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_EQ(ReadFileBytes(target), "body");
    EXPECT_EQ(clock.WaitedMilliseconds() % 1000, 0u);
    EXPECT_GE(clock.WaitedMilliseconds(), 1000u);
}

TEST_F(HttpDownloadTest, AnIncompleteBodyFailsAndKeepsTheOldFile) {
    // Closed before the length was reached.
    EXPECT_EQ(Fetch(Ok({"Content-Length: 10"}, "short"), false), "old");
    // Reset in the middle.
    WriteFileBytes(target, "old");
    server.Enqueue(Script().AwaitRequest().Send(Ok({"Content-Length: 10"}, "short")).Pause(100).Reset());
    EXPECT_FALSE(HttpDownload(server.Url("f"), target));
    EXPECT_EQ(ReadFileBytes(target), "old");
    EXPECT_EQ(FolderContents(), std::vector<std::string>{"file.bin"});

    // Silent for ten seconds.
    ManualClock clock;
    SetTestClock(&clock);
    server.Enqueue(Script().AwaitRequest().Send(Ok({"Content-Length: 10"}, "short")).StaySilent());
    EXPECT_FALSE(HttpDownload(server.Url("f"), target));
    EXPECT_EQ(ReadFileBytes(target), "old");
    EXPECT_EQ(FolderContents(), std::vector<std::string>{"file.bin"});
}

TEST_F(HttpDownloadTest, TheHeadMayArriveInPiecesUpToItsLimit) {
    WriteFileBytes(target, "old");
    server.Enqueue(Script()
                       .AwaitRequest()
                       .Send("HTTP/1.1 200 OK\r")
                       .Pause(100)
                       .Send("\nContent-Length: 4\r\nX: ")
                       .Pause(100)
                       .Send(std::string(3000, 'x') + "\r\n\r")
                       .Pause(100)
                       .Send("\nbody")
                       .Close());
    EXPECT_TRUE(HttpDownload(server.Url("f"), target));
    EXPECT_EQ(ReadFileBytes(target), "body");

    // Lines ended by a bare line feed never end the head.
    EXPECT_EQ(Fetch("HTTP/1.1 200 OK\nContent-Length: 2\n\nab", false), "old");
    // A head of more than 64 KiB is refused.
    std::string huge = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 70; ++i)
        huge += "X-Filler: " + std::string(1000, 'f') + "\r\n";
    EXPECT_EQ(Fetch(huge + "Content-Length: 1\r\n\r\nz", false), "old");
    // Nothing at all, or a head cut off by the close.
    EXPECT_EQ(Fetch("", false), "old");
    EXPECT_EQ(Fetch("HTTP/1.1 200 OK\r\nContent-Len", false), "old");
    // A head whose last line end is cut after its carriage return by the close: an empty body.
    EXPECT_EQ(Fetch("HTTP/1.1 200 OK\r\n\r", true), "");
}

TEST_F(HttpDownloadTest, TheReadTimeLimitIsTenWholeSeconds) {
    for (bool answer : {true, false}) {
        SCOPED_TRACE(answer);
        ManualClock clock;
        SetTestClock(&clock);
        int gate = answer ? 1 : 2;
        // The first wait is shifted by 999 ms so that the last one is 1 ms long
        // and begins 9999 ms after the wait began.
        bool first = true;
        clock.OnWait([&](uint32_t milliseconds) {
            if (first) {
                first = false;
                clock.Advance(999);
            }
            if (milliseconds == 1 && answer) {
                server.OpenGate(gate);
                ASSERT_TRUE(server.WaitForMark(gate, 5000));
                // Let the bytes cross the loopback before the 1 ms wait looks.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        WriteFileBytes(target, "old");
        server.Enqueue(Script().AwaitRequest().AwaitGate(gate).Send(Ok({"Content-Length: 2"}, "ok")).Mark(gate));
        EXPECT_EQ(HttpDownload(server.Url("f"), target), answer);
        EXPECT_EQ(ReadFileBytes(target), answer ? "ok" : "old");
        if (!answer) {
            EXPECT_EQ(clock.WaitedMilliseconds(), 10000u);
        }
        SetTestClock(nullptr);
        server.OpenGate(gate);
    }
}

TEST_F(HttpDownloadTest, AWallClockSetBackDoesNotStretchTheWait) {
    ManualClock clock;
    int waits = 0;
    clock.OnWait([&](uint32_t) {
        if (++waits == 3)
            clock.SetWallMilliseconds(clock.WallMilliseconds() - 3'600'000);
    });
    SetTestClock(&clock);
    WriteFileBytes(target, "old");
    server.Enqueue(Script().AwaitRequest().StaySilent());
    EXPECT_FALSE(HttpDownload(server.Url("f"), target));
    EXPECT_LE(waits, 12);
}

TEST_F(HttpDownloadTest, TheMd5IsCheckedInAnyLetterCase) {
    std::string body(100000, 'z');
    Md5 md5;
    md5.Update(body.data(), body.size());
    std::string digest = md5.FinalHex();
    std::string upper = digest;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(Fetch(Ok({"Content-Length: 100000"}, body), true, upper), body);
    std::string wrong = digest;
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    EXPECT_EQ(Fetch(Ok({"Content-Length: 100000"}, body), false, wrong), "old");
    // Anything but 32 hexadecimal digits is no expectation.
    EXPECT_EQ(Fetch(Ok({"Content-Length: 1"}, "q"), true, "not a digest"), "q");
}

TEST_F(HttpDownloadTest, AFolderThatDoesNotExistCannotTakeTheFile) {
    server.EnqueueReply(Ok({"Content-Length: 3"}, "new"));
    EXPECT_FALSE(HttpDownload(server.Url("n"), dir / "missing/x.bin"));
}

}  // namespace
}  // namespace zefo::test
