#include "ServerTestSupport.h"

#include <server/FileRequestHandler.h>

#include <filesystem>

using namespace Lumivex;
using servertest::runCommand;
using servertest::ServerFixture;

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
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(*result, c.expected);
        } else {
            EXPECT_FALSE(result.has_value()) << *result;
        }
    }
}

TEST(StaticPaths, MimeTypes) {
    EXPECT_EQ(getMimeType("/x/app.js"), "application/javascript");
    EXPECT_EQ(getMimeType("/index.html"), "text/html");
    EXPECT_EQ(getMimeType("/a.tgz"), "application/x-tar");
    EXPECT_EQ(getMimeType("/pic.PNG"), "application/octet-stream");
    EXPECT_EQ(getMimeType("/song.mid"), "application/octet-stream");
    EXPECT_EQ(getMimeType("/folder.d/README"), "application/octet-stream");
}

class StaticFiles : public ServerFixture {
protected:
    void SetUp() override {
        root.write("html/index.html", "<html>index</html>");
        root.write("html/app.js", "var x = 1;");
        root.write("html/pic.PNG", "not really a png");
        root.write("html/sub/inner.css", "body{}");
        root.write("html/SongInformationArtwork.img", "on disk");
        root.write("secret.txt", "top secret");
        std::filesystem::create_symlink(root.path() + "/secret.txt", root.path() + "/html/link.txt");
        ServerFixture::SetUp();
    }
    // "<status> <content type>" then the body.
    std::string get(const std::string& path, const std::string& extra = "") {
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
    const std::string headers = curl("-D - -o /dev/null '" + base() + "/pic.PNG'");
    EXPECT_NE(headers.find("X-Content-Type-Options: nosniff"), std::string::npos) << headers;
}

TEST_F(StaticFiles, PathsOutsideTheRootAndNonFilesAreNotFound) {
    for (const char* path : {"/../secret.txt", "/%2e%2e/secret.txt", "/sub/..%2f..%2f..%2fsecret.txt",
                             "/link.txt", "/sub", "/sub/", "/missing.html", "/ws?x=1"}) {
        SCOPED_TRACE(path);
        const std::string response = get(path);
        EXPECT_NE(response.find("404 text/html"), std::string::npos) << response;
        EXPECT_EQ(response.find("top secret"), std::string::npos);
    }
}

TEST_F(StaticFiles, NotFoundPageEscapesThePath) {
    const std::string response = get("/<script>alert(1)</script>.html");
    EXPECT_EQ(response.find("<script"), std::string::npos) << response;
    EXPECT_NE(response.find("<html><head><title>Lumivex</title></head><body>File /&lt;script&gt;alert(1)&lt;/script&gt;"
                            ".html not found.<br /></body></html>"),
              std::string::npos)
        << response;
}

TEST_F(StaticFiles, InMemoryArtworkComesFirst) {
    const std::string bytes("\x89PNG\r\n\x1a\n\0art", 12);
    WebExFileProc::getInstance().putFile(std::string(kSongInformationArtworkPath), bytes.data(), bytes.size());
    WebExFileProc::getInstance().putFile(std::string(kInfoEditorArtworkPath), nullptr, 0);

    const std::string song = runCommand("curl -s '" + base() + "/SongInformationArtwork.img' | od -An -c | tr -s ' '");
    EXPECT_NE(song.find("211 P N G \\r \\n 032 \\n \\0 a r t"), std::string::npos) << song;
    const std::string headers = curl("-D - -o /dev/null '" + base() + "/SongInformationArtwork.img'");
    EXPECT_EQ(headers.find("Content-Type"), std::string::npos) << headers;
    EXPECT_EQ(get(std::string(kInfoEditorArtworkPath)), "\n200 ");

    std::vector<char> out;
    EXPECT_EQ(WebExFileProc::getInstance().getFile("/nothing.img", out), WebExFileProc::Lookup::NotFound);
}
