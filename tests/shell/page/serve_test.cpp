// Serving the embedded page, checked against the page's real build output.
#include "shell/page/serve.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/page/assets.h"

namespace {

namespace fs = std::filesystem;
using namespace dorv_shell;

// Follows a request from its raw path to the bytes and headers the page receives. Page_Path cleans
// the request, Page_Candidates lists the keys to try, and Page_Serve returns the key found with
// its content type and policy. The expected values come from the build folder DORV_WEB_DIST, read
// from disk while the tests run, so the page must be built first and the embedded assets must come
// from that same build.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

dorv_lib::appContext_t Context() { return dorv_lib::Sys_MakeContext(Sys_Assets()); }

TEST(PagePath, CutsDecodesAndFallsBackToThePage) {
  struct row_t {
    std::string_view request;
    std::string_view path;
  };
  // Query and fragment are cut before decoding, so the "%41" after "#" never shows up. An
  // unfinished escape such as "%2" stays as written, and a byte that is not valid UTF-8 becomes
  // the replacement character EF BF BD. Just one leading slash goes: "//x" gives "/x".
  for (const row_t& row : {
           row_t{"", "index.html"},
           row_t{"/", "index.html"},
           row_t{"/index.html?x=1#top", "index.html"},
           row_t{"/activity/", "activity"},
           row_t{"/a%20b", "a b"},
           row_t{"/a%2", "a%2"},
           row_t{"/%ff", "\xEF\xBF\xBD"},
           row_t{"/assets/x.js#%41", "assets/x.js"},
           row_t{"//", "index.html"},
           row_t{"//x", "/x"},
       }) {
    EXPECT_EQ(Page_Path(row.request), row.path) << row.request;
  }
  // The order matters: the exact name comes first and the page itself last, which is how an
  // unknown route still opens the page.
  EXPECT_EQ(Page_Candidates("activity"),
            (std::vector<std::string>{"/activity", "/activity.html", "/activity/index.html",
                                      "/index.html"}));
}

TEST(PageServe, AnswersEachRequestWithTheRightFileTypeAndPolicy) {
  auto context = Context();
  struct row_t {
    std::string_view request;
    std::string_view key;
    bool policy;
  };
  std::string script, style;
  // The script and style names are looked up in the build folder, so the test holds when a build
  // names them differently.
  for (const auto& entry : fs::directory_iterator(fs::path(DORV_WEB_DIST) / "assets")) {
    std::string name = "/assets/" + entry.path().filename().string();
    if (name.ends_with(".js")) script = name;
    if (name.ends_with(".css")) style = name;
  }
  // A missing script also gets the page, with the page's policy. The real script and style sheet
  // carry none.
  for (const row_t& row : {
           row_t{"/", "/index.html", true},
           row_t{"/activity", "/index.html", true},
           row_t{"/index.html?q=1#f", "/index.html", true},
           row_t{"/assets/missing.js", "/index.html", true},
           row_t{script, script, false},
           row_t{style, style, false},
       }) {
    auto served = Page_Serve(context, row.request);
    ASSERT_TRUE(served) << row.request;
    EXPECT_EQ(served->key, row.key) << row.request;
    EXPECT_EQ(served->policy.has_value(), row.policy) << row.request;
  }
  EXPECT_EQ(Page_Serve(context, script)->contentType, "text/javascript");
  EXPECT_EQ(Page_Serve(context, "/")->contentType, "text/html");
  EXPECT_EQ(Page_ContentType("/assets/a.woff2"), "font/woff2");
}

TEST(PageAssets, EveryFileDecodesToTheBuildOutput) {
  auto assets = Sys_Assets();
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(DORV_WEB_DIST)) {
    if (!entry.is_regular_file()) continue;
    // Keys start with a slash and use forward slashes, so the relative path is brought into that
    // form before the lookup.
    std::string key = "/" + fs::relative(entry.path(), DORV_WEB_DIST).generic_string();
    const dorv_lib::asset_t* asset = Page_Find(assets, key);
    ASSERT_NE(asset, nullptr) << key;
    auto plain = Page_Decode(*asset);
    ASSERT_TRUE(plain) << key;
    EXPECT_EQ(*plain, ReadFile(entry.path())) << key;
    ++files;
  }
  // Without a lower bound, an empty build folder would pass, because the loop would compare
  // nothing.
  EXPECT_GE(files, 10u) << "the page, its script, its style sheet and seven fonts";
  EXPECT_EQ(Page_Find(assets, "/nothing.html"), nullptr);
}

TEST(PageAssets, ADamagedStreamCountsAsMissing) {
  const unsigned char garbage[] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_FALSE(Page_Decode({"/x", garbage, sizeof garbage, 8}));
  auto assets = Sys_Assets();
  const dorv_lib::asset_t* page = Page_Find(assets, "/index.html");
  ASSERT_NE(page, nullptr);
  // Halving the size in a copy leaves the table's entry as it was and gives the decoder a real
  // stream that stops midway.
  dorv_lib::asset_t cut = *page;
  cut.size /= 2;
  EXPECT_FALSE(Page_Decode(cut));
}

TEST(PagePolicy, NamesTheScriptsSha256) {
  auto context = Context();
  std::string script;
  for (const auto& entry : fs::directory_iterator(fs::path(DORV_WEB_DIST) / "assets")) {
    if (entry.path().extension() == ".js") script = ReadFile(entry.path());
  }
  ASSERT_FALSE(script.empty());
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(script.data()), script.size());
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(sum, digest, &length);
  g_checksum_free(sum);
  gchar* base64 = g_base64_encode(digest, length);
  std::string source = std::string("'sha256-") + base64 + "'";
  g_free(base64);

  // A SHA-256 digest is 32 bytes, which is 44 characters in base64. With the 8 of 'sha256- and its
  // opening quote, plus the closing quote, that makes 53.
  EXPECT_EQ(source.size(), 53u);
  EXPECT_EQ(context.assets.scriptHash, source);
  auto page = Page_Serve(context, "/");
  ASSERT_TRUE(page && page->policy);
  EXPECT_EQ(*page->policy,
            "default-src 'self'; script-src 'self' " + source +
                "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src ipc: "
                "http://ipc.localhost");
  // This finds a script tag without attributes; one that loads its code through src passes.
  EXPECT_EQ(page->body.find("<script>"), std::string::npos) << "no inline script";
  EXPECT_EQ(page->body.find("<style"), std::string::npos) << "no inline style";
}

}  // namespace
