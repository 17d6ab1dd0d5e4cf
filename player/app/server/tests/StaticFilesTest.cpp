/*
 * Checks how the server turns a request path into an answer: first the path and type functions on
 * their own, then whole requests against the server that the fixture runs. The HTTP tests share
 * one small file tree, written before the base set-up, and ask through curl, a raw socket or a
 * Python script. The artwork tests also go through the in-memory store, which is a single shared
 * instance, so each test puts in the content it needs. The last tests watch many connections at
 * once, with a second system user as the other party, and are skipped unless run as root.
 */
#include <player/app/testsupport/ServerTestSupport.h>

#include <player/app/server/FileRequestHandler.h>

#include <Poco/Net/StreamSocket.h>

#include <filesystem>

#include <unistd.h>

#include <juce_graphics/juce_graphics.h>

using namespace Lumivex;
using servertest::runCommand;
using servertest::ServerFixture;

// Each row is normalised alone. Percent codes are decoded before the dot segments are resolved:
// "/a/..%2f..%2fsecret" becomes "/a/../../secret", which climbs one level above the root and is
// refused, while "/a/../b.css" only takes back "a" and stays inside. A decoded NUL or backslash, a
// broken percent code and a path without a leading slash are refused too.
TEST(StaticPaths, NormaliseRequestPath) {
    struct Case { const char* uri; const char* expected; };  // null: refused
    const Case cases[] = {
        {"/", "/index.html"},
        {"/index.html?x=1#top", "/index.html"},
        {"/a/./b//c.js", "/a/b/c.js"},
        {"/a/../b.css", "/b.css"},
        {"/%61pp.js", "/app.js"},
        {"/../secret", nullptr},
        {"/%2e%2e/secret", nullptr},
        {"/a/..%2f..%2fsecret", nullptr},
        {"/a%00.html", nullptr},
        {"/a%5c..%5csecret", nullptr},
        {"/bad%zz", nullptr},
        {"/cut%4", nullptr},
        {"relative", nullptr},
        {"/..", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        const auto result = normaliseRequestPath(c.uri);
        if (c.expected) {
            // Must be fatal: the next line dereferences the optional, which is undefined when it
            // is empty.
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(*result, c.expected);
        } else {
            // The dereference is evaluated only when the expectation fails, which is just when
            // there is a value to show.
            EXPECT_FALSE(result.has_value()) << *result;
        }
    }
}

TEST(StaticPaths, MimeTypes) {
    EXPECT_EQ(getMimeType("/x/app.js"), "application/javascript");
    EXPECT_EQ(getMimeType("/index.html"), "text/html");
    EXPECT_EQ(getMimeType("/a.tgz"), "application/x-tar");
    // The extension in capitals gets the generic type. The HTTP test below expects the same for
    // the file pic.PNG, so both change together.
    EXPECT_EQ(getMimeType("/pic.PNG"), "application/octet-stream");
    EXPECT_EQ(getMimeType("/song.mid"), "application/octet-stream");
    // The only dot stands in the directory name; the file itself has no extension.
    EXPECT_EQ(getMimeType("/folder.d/README"), "application/octet-stream");
}

// The served directory is html/ under the temporary root. secret.txt lies one level above it, so
// that "/../secret.txt" would name a file that really exists, and a 404 for it means more than a
// missing file.
class StaticFiles : public ServerFixture {
protected:
    void SetUp() override {
        root.write("html/index.html", "<html>index</html>");
        root.write("html/app.js", "var x = 1;");
        root.write("html/pic.PNG", "not really a png");
        root.write("html/sub/inner.css", "body{}");
        // Lies at the path of the in-memory song artwork, with different content, so that a test
        // can tell which of the two was served.
        root.write("html/SongInformationArtwork.img", "on disk");
        root.write("secret.txt", "top secret");
        // The link's own path is inside html/ and only its target is outside, a case that
        // normalising the request path cannot catch.
        std::filesystem::create_symlink(root.path() + "/secret.txt", root.path() + "/html/link.txt");
        ServerFixture::SetUp();
    }
    // "<status> <content type>" then the body.
    std::string get(const std::string& path, const std::string& extra = "") {
        // Without --path-as-is curl would resolve "/../" itself and the server would never see it.
        // The body comes first, then a newline, the status and the type: "/app.js" gives "var x =
        // 1;\n200 application/javascript", and an empty body without a type gives "\n200 ". The
        // path stands in single quotes for the shell, so it must not contain one.
        return curl("--path-as-is " + extra + " -w '\\n%{http_code} %{content_type}' '" + base() + path + "'");
    }
};

TEST_F(StaticFiles, ServesFilesWithTheirTypes) {
    struct Case { const char* path; const char* body; const char* status; };
    const Case cases[] = {
        {"/", "<html>index</html>", "200 text/html"},
        {"/index.html?reload=1", "<html>index</html>", "200 text/html"},
        {"/app.js", "var x = 1;", "200 application/javascript"},
        {"/sub/inner.css", "body{}", "200 text/css"},
        {"/pic.PNG", "not really a png", "200 application/octet-stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(get(c.path), std::string(c.body) + "\n" + c.status);
    }
    // Headers go to the output and the body to /dev/null, so a match can only come from a header.
    const std::string headers = curl("-D - -o /dev/null '" + base() + "/pic.PNG'");
    EXPECT_NE(headers.find("X-Content-Type-Options: nosniff"), std::string::npos) << headers;
    // No other site may show the page in a frame of its own.
    const std::string page = curl("-D - -o /dev/null '" + base() + "/'");
    EXPECT_NE(page.find("Content-Security-Policy: frame-ancestors 'none'"), std::string::npos) << page;
    EXPECT_NE(page.find("X-Frame-Options: DENY"), std::string::npos) << page;
}

TEST_F(StaticFiles, PathsOutsideTheRootAndNonFilesAreNotFound) {
    // After decoding, "/sub/..%2f..%2f..%2fsecret.txt" climbs two levels above html/. "/sub" and
    // "/sub/" name an existing directory, which is answered like a missing file, without a
    // listing.
    for (const char* path : {"/../secret.txt", "/%2e%2e/secret.txt", "/sub/..%2f..%2f..%2fsecret.txt",
                             "/link.txt", "/sub", "/sub/", "/missing.html", "/ws?x=1"}) {
        SCOPED_TRACE(path);
        const std::string response = get(path);
        EXPECT_NE(response.find("404 text/html"), std::string::npos) << response;
        // Checked apart from the status, since a 404 alone would not show that the body is free of
        // the file's text.
        EXPECT_EQ(response.find("top secret"), std::string::npos);
    }
}

TEST_F(StaticFiles, NotFoundPageEscapesThePath) {
    const std::string response = get("/<script>alert(1)</script>.html");
    // Looks for the opening of the tag, not for any "<", because the page has markup of its own.
    EXPECT_EQ(response.find("<script"), std::string::npos) << response;
    EXPECT_NE(response.find("<html><head><title>Lumivex</title></head><body>File /&lt;script&gt;alert(1)&lt;/script&gt;"
                            ".html not found.<br /></body></html>"),
              std::string::npos)
        << response;
}

namespace {

// Encodes a black 4 by 3 picture with one red pixel. The string is built with an explicit length,
// as encoded pictures contain zero bytes. The check is an EXPECT because a fatal assertion cannot
// be used in a function that returns a value.
std::string encodePicture(juce::ImageFileFormat& format) {
    juce::Image image(juce::Image::RGB, 4, 3, true);
    image.setPixelAt(1, 1, juce::Colours::red);
    juce::MemoryOutputStream out;
    EXPECT_TRUE(format.writeImageToStream(image, out));
    return std::string(static_cast<const char*>(out.getData()), out.getDataSize());
}

}  // namespace

TEST_F(StaticFiles, InMemoryArtworkComesFirstWithItsPictureType) {
    juce::PNGImageFormat pngFormat;
    juce::JPEGImageFormat jpegFormat;
    const std::string png = encodePicture(pngFormat), jpeg = encodePicture(jpegFormat);
    auto& store = WebExFileProc::getInstance();
    const std::string song(kSongInformationArtworkPath), editor(kInfoEditorArtworkPath);
    struct Case { std::string bytes; const char* type; };
    const Case cases[] = {{png, "image/png"}, {jpeg, "image/jpeg"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_TRUE(store.putFile(song, c.bytes.data(), c.bytes.size()));
        // cmp exits with 0 for equal input, 1 for different input and 2 when it cannot read a
        // file. Expecting 1 therefore also proves that the disk file exists, without which the
        // test would say nothing about precedence.
        EXPECT_EQ(runCommand("curl -s '" + base() + song + "' | cmp - " + root.path() + "/html" + song +
                             " >/dev/null; echo $?"),
                  "1\n") << "the disk file must not be served";
        const std::string served = runCommand("curl -s '" + base() + song + "'");
        EXPECT_EQ(served, c.bytes);
        const std::string headers = curl("-D - -o /dev/null '" + base() + song + "'");
        EXPECT_NE(headers.find(std::string("Content-Type: ") + c.type), std::string::npos) << headers;
        EXPECT_NE(headers.find("X-Content-Type-Options: nosniff"), std::string::npos) << headers;
    }

    // HTML (even behind a picture signature) and truncated pictures are never
    // published: the entry is left without content.
    const std::string refused[] = {"<html><script>alert(1)</script></html>",
                                   std::string("\x89PNG\r\n\x1a\n<html><script>alert(1)</script>"),
                                   png.substr(0, png.size() / 2), jpeg.substr(0, jpeg.size() - 40),
                                   std::string("\xFF\xD8\xFF<html>", 9)};
    // The first round starts with the JPEG of the loop above still stored. An empty 200 after each
    // refusal shows that the old picture is dropped, not kept, and that the server does not fall
    // back to the file on disk, whose body would be "on disk".
    for (const auto& bytes : refused) {
        EXPECT_FALSE(store.putFile(song, bytes.data(), bytes.size()));
        EXPECT_EQ(get(song), "\n200 ");
    }
    // Null data of size zero leaves an entry without content, which is served as an empty 200,
    // unlike the name below that was never put and is reported as not found.
    store.putFile(editor, nullptr, 0);
    EXPECT_EQ(get(editor), "\n200 ");

    std::vector<char> out;
    EXPECT_EQ(store.getFile("/nothing.img", out), WebExFileProc::Lookup::NotFound);
}

// A page of another site whose DNS name was rebound to 127.0.0.1 names that
// site as its Host: it reads nothing, not even the artwork.
TEST_F(StaticFiles, ForeignOrMissingHostIsRefused) {
    juce::PNGImageFormat pngFormat;
    const std::string png = encodePicture(pngFormat);
    WebExFileProc::getInstance().putFile(std::string(kSongInformationArtworkPath), png.data(), png.size());
    // The local name hides the fixture's member from its own initialiser on, hence the explicit
    // this.
    const std::string port = std::to_string(this->port);
    // [::1] and "localhost" are this server's names only while it holds [::1] too.
    const char* ipv6 = WebEditServer::servesIpv6Loopback() ? "200" : "403";
    struct Case { std::string host; const char* status; };
    const Case cases[] = {
        {"-H 'Host: evil.example:" + port + "'", "403"},
        {"-H 'Host: 127.0.0.1'", "403"},
        {"-H 'Host: 127.0.0.2:" + port + "'", "403"},
        {"-H 'Host: [::1]:" + port + "'", ipv6},
        {"-H 'Host:'", "400"},  // curl then sends no Host at all
        {"-H 'Host: localhost:" + port + "'", ipv6},
        {"", "200"},
    };
    // The missing page shows that Host is checked before the file is looked up: with a foreign
    // Host it answers 403 just like an existing file, and only an accepted Host learns that it is
    // not there.
    for (const char* path : {"/index.html", "/SongInformationArtwork.img", "/missing.html"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(path) + " " + c.host);
            const std::string status = curl(c.host + " -o /dev/null -w '%{http_code}' '" + base() + path + "'");
            // A row that expects 200 becomes 404 for the missing page; the rows with 400 and 403
            // hold for all three paths.
            EXPECT_EQ(status, std::string(path) == "/missing.html" && std::string(c.status) == "200" ? "404" : c.status);
        }
    }
    // The Host as sent, byte for byte: what the request parser would trim counts.
    const auto statusLine = [&](const std::string& hostLines) {
        // "Connection: close" makes the server end the connection after its answer, which ends the
        // read loop below. A server that stays silent for ten seconds makes the read throw instead
        // of hanging the test.
        Poco::Net::StreamSocket client(Poco::Net::SocketAddress("127.0.0.1", this->port));
        const std::string head = "GET /index.html HTTP/1.1\r\n" + hostLines + "Connection: close\r\n\r\n";
        client.sendBytes(head.data(), static_cast<int>(head.size()));
        std::string answer;
        char buffer[1024];
        client.setReceiveTimeout(Poco::Timespan(10, 0));
        for (int n; (n = client.receiveBytes(buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(n));
        return answer.substr(0, answer.find("\r\n"));
    };
    const std::string exact = "Host: 127.0.0.1:" + port + "\r\n";
    EXPECT_EQ(statusLine(exact), "HTTP/1.1 200 OK");
    // A lower-case field name and no space after the colon are still exact: only the value has to
    // match byte for byte.
    EXPECT_EQ(statusLine("host:127.0.0.1:" + port + "\r\n"), "HTTP/1.1 200 OK");
    // In turn: a trailing space, a trailing tab, the same Host twice, a value folded onto a second
    // line, and a space before the port. They are answered 400 as malformed, where a well-formed
    // but foreign name gets 403.
    for (const std::string& inexact : {"Host: 127.0.0.1:" + port + " \r\n", "Host: 127.0.0.1:" + port + "\t\r\n",
                                       exact + exact, "Host: 127.0.0.1:" + port + "\r\n 1\r\n",
                                       "Host: 127.0.0.1: " + port + "\r\n"}) {
        SCOPED_TRACE(inexact);
        EXPECT_EQ(statusLine(inexact), "HTTP/1.1 400 Bad Request");
    }
    EXPECT_TRUE(log.contains("Request refused: Host not exact"));
    EXPECT_TRUE(log.contains("Request refused: foreign Host"));
}

// Slow and silent connections hold no server thread: while 16 clients trickle
// their request heads and then 140 more stay silent (40 of this user's, 100
// of another user's), a page and a WebSocket handshake are served at once; a
// head that is not whole within the deadline ends its connection, and the
// other user's oldest silent connections make way, never this user's, with
// their ports freed though their client holds them open.
TEST_F(StaticFiles, SlowAndSilentConnectionsDoNotShutOutNewRequests) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to act as a second user";
    // The child prints "open" once its 100 connections stand, and looks at them only when told to,
    // after the page and the handshake were served. A peeking, non-blocking read tells the states
    // apart: empty bytes mean closed by the server, "would block" means open. Only the oldest 50
    // and the newest 20 are judged; the 30 between may be either. The trickle goes on for about 30
    // seconds, longer than the 20 allowed for the close, so those clients never fall silent first.
    const std::string output = python(R"(
import asyncio, http.client, socket, subprocess, sys, time
OTHER_USERS_SILENT = """
import os, re, socket, subprocess, sys
def closed_by_server(s):
    try:
        return s.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) == b''
    except BlockingIOError:
        return False
    except OSError:
        return True
silent = [socket.create_connection(('127.0.0.1', int(sys.argv[1]))) for _ in range(100)]
print('open', flush=True)
sys.stdin.readline()
closed = [closed_by_server(s) for s in silent]
# A connection the server closed holds its client's port no longer, though
# the client keeps its socket: ss lists none of those sockets (by inode; a
# newer one may have the same port) in any state.
listed = subprocess.run(['ss', '-Htane'], capture_output=True, text=True).stdout
inodes = set(re.findall(r'ino:([0-9]+)', listed))
print('newest silent open', not any(closed[-20:]), 'oldest silent closed', all(closed[:50]),
      'their ports free', not any(str(os.fstat(s.fileno()).st_ino) in inodes for s, c in zip(silent, closed) if c),
      flush=True)
"""
def page(port):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    c.request("GET", "/index.html")
    return c.getresponse().status
def closed_by_server(s):
    try:
        return s.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True
async def main(port):
    loop = asyncio.get_running_loop()
    trickling = []
    for i in range(16):
        # From another loopback address: a peer of its own.
        s = socket.create_connection(("127.0.0.1", port), source_address=("127.0.0.2", 0))
        s.sendall(f"GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n".encode())
        trickling.append(s)
    async def trickle():
        # One header line a second, each well inside any per-read timeout.
        for n in range(30):
            for s in trickling:
                try:
                    s.sendall(f"X-Slow-{n}: x\r\n".encode())
                except OSError:
                    pass
            await asyncio.sleep(1)
    trickler = asyncio.create_task(trickle())
    await asyncio.sleep(1.5)
    print("page while trickling", await loop.run_in_executor(None, page, port))
    async with connect(port, open_timeout=5) as ws:
        await send(ws, "gettype", "none")
        print("handshake while trickling", ws.open)
    # 40 silent connections of this user's, then 100 of another user's.
    own = [socket.create_connection(("127.0.0.1", port)) for _ in range(40)]
    other = subprocess.Popen(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", sys.executable, "-c",
                              OTHER_USERS_SILENT, str(port)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    other.stdout.readline()
    print("page while silent", await loop.run_in_executor(None, page, port))
    async with connect(port, open_timeout=5) as ws:
        print("handshake while silent", ws.open)
    other.stdin.write("look\n")
    other.stdin.flush()
    print(other.stdout.readline().strip(), "own silent open", not any(closed_by_server(s) for s in own))
    # The trickling heads end at the deadline for the whole head.
    start = time.monotonic()
    while not all(closed_by_server(s) for s in trickling) and time.monotonic() - start < 20:
        await asyncio.sleep(0.2)
    print("trickling closed", all(closed_by_server(s) for s in trickling))
    trickler.cancel()
run(main)
)");
    EXPECT_EQ(output,
              "page while trickling 200\n"
              "handshake while trickling True\n"
              "page while silent 200\n"
              "handshake while silent True\n"
              "newest silent open True oldest silent closed True their ports free True own silent open True\n"
              "trickling closed True\n");
    EXPECT_TRUE(log.contains("too slow; connection closed"));
}

// Another user's connections that have been answered count against its
// bound until its client closes them: a client that keeps every answered
// connection open gets each answer whole and ended in order, and past the
// bound its oldest give way with their ports freed, so that holding them
// never takes every port for connecting to the server. Half are answered
// by a server thread (a page), half without one (a wrong code).
TEST_F(StaticFiles, AnotherUsersAnsweredConnectionsHeldOpenAreBounded) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to act as a second user";
    // Backslashes are doubled because the inner program sits in a Python string: the outer script
    // reduces them once, the inner one then reads CR and LF. An answer counts as whole only if
    // reading ends in an orderly close; a reset yields None. The wrong code may get any 4xx
    // status.
    const std::string output = python(R"(
import subprocess, sys
OTHER_USER = """
import os, re, socket, subprocess, sys
port = sys.argv[1]
def answer(s):
    data = b''
    while True:
        try:
            chunk = s.recv(65536)
        except OSError:
            return None
        if not chunk:
            return data
        data += chunk
held, whole = [], 0
for i in range(100):
    # From an address of its own.
    s = socket.create_connection(('127.0.0.1', int(port)), source_address=('127.0.0.5', 0))
    if i % 2:
        s.sendall(f'GET /index.html HTTP/1.1\\r\\nHost: 127.0.0.1:{port}\\r\\n\\r\\n'.encode())
        expected = (b'HTTP/1.1 200 OK', b'<html>index</html>')
    else:
        s.sendall(f'POST /session HTTP/1.1\\r\\nHost: 127.0.0.1:{port}\\r\\nX-Lumivex-Code: {i:032}\\r\\n'
                  f'Content-Length: 0\\r\\n\\r\\n'.encode())
        expected = (b'HTTP/1.1 4', b'')
    data = answer(s)
    whole += data is not None and data.startswith(expected[0]) and data.endswith(expected[1])
    held.append(s)
# ss lists the sockets that hold a port; by inode, as a newer one may have the same port.
inodes = set(re.findall(r'ino:([0-9]+)', subprocess.run(['ss', '-Htane'], capture_output=True, text=True).stdout))
print('answers whole and ended in order', whole,
      'oldest ports free', not any(str(os.fstat(s.fileno()).st_ino) in inodes for s in held[:50]), flush=True)
"""
print(subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", sys.executable, "-c", OTHER_USER,
                      sys.argv[1]], capture_output=True, text=True, timeout=120).stdout.strip())
)");
    // All 100 must count, the late ones included. If a connection could not be opened, the child
    // would end before printing and the output would not match.
    EXPECT_EQ(output, "answers whole and ended in order 100 oldest ports free True\n");
}

TEST_F(StaticFiles, ParameterNamesAreListedForTheConsole) {
    registry->createIntParameter("Group/First", 0, 1, 0);
    registry->createEventParameter("Group/Second");
    // No such file is in the tree, so the answer is made from the registry at request time. The
    // names are searched for, not compared as a whole, so other registered parameters may be
    // listed too.
    const std::string answer = get("/parameter-names.txt");
    EXPECT_NE(answer.find("Group/First\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("Group/Second\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("200 text/plain; charset=utf-8"), std::string::npos) << answer;
}
