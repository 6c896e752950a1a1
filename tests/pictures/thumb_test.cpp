#include "pictures/thumb.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "core/state.h"
#include "fixtures/pictures.h"
#include "fixtures/support.h"

namespace tarnfeld {
namespace {

namespace fs = std::filesystem;
using testing::pattern_image;
using testing::read_file;
using testing::write_file;

// The span points into the string, so the string must outlive its use.
std::span<const uint8_t> span_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A library of one folder with a cache folder beside it.
struct Library {
  // Must stay ahead of photos, which is initialised from it in declaration order.
  testing::TempDir dir;
  std::shared_ptr<Inner> inner = std::make_shared<Inner>();
  fs::path photos = dir / "photos";

  // The cache folder lies outside the only root, so previews are not themselves library files.
  Library() {
    fs::create_directories(photos);
    fs::create_directories(dir / "thumbs2");
    inner->thumbs_dir = dir / "thumbs2";
    inner->roots = {photos.string()};
  }
  std::string add(const std::string& name, const std::string& bytes) {
    write_file(photos / name, bytes);
    return (photos / name).string();
  }
  // Lists whatever is in the folder, so a temporary file left behind would raise the counts the
  // tests compare.
  std::vector<fs::path> cache_files() const {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(inner->thumbs_dir)) files.push_back(e.path());
    return files;
  }
  // Dereferences the result unchecked, so call it while the photo still exists; the offline tests
  // do so before removing it.
  FileStat stat_of(const std::string& path) const { return *file_size_and_mtime(path); }
};

// Uses EXPECT because gtest's ASSERT works only in functions returning void. A failed decode marks
// the test as failed and returns an empty image, so the caller runs on.
Image decoded(const std::string& jpeg) {
  Result<Image> image = decode_image(span_of(jpeg));
  EXPECT_TRUE(image.ok()) << (image.ok() ? "" : image.error());
  return image.ok() ? *image : Image{};
}

// Encodes slashes too, so "/a b" becomes "%2Fa%20b". The loop variable is unsigned because a
// negative char would break both isalnum and the two-digit hex form for UTF-8 bytes from 0x80 up.
std::string percent_encode(const std::string& path) {
  std::string out;
  for (unsigned char c : path) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%%%02X", c);
    out += std::isalnum(c) || c == '.' || c == '-' || c == '_' ? std::string(1, static_cast<char>(c)) : buf;
  }
  return out;
}

// The slash put in front belongs to the URL, not to the photo's path: "/a.png" is sent as
// "/%2Fa.png".
SchemeRequest request_for(const std::string& path, const std::string& query) {
  SchemeRequest r;
  r.method = "GET";
  r.path = "/" + percent_encode(path);
  r.query = query;
  r.uri = "thumb://localhost" + r.path + (query.empty() ? "" : "?" + query);
  return r;
}

std::string header(const SchemeResponse& r, const std::string& name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return "";
}

TEST(PreviewCachePath, DependsOnComponentsStampAndEdge) {
  Inner inner;
  inner.thumbs_dir = "/cache";
  auto name = [&](std::string_view path, uint64_t size, uint64_t ms, int32_t edge) {
    return preview_cache_path(inner, path, size, ms, edge);
  };
  fs::path base = name("/Users/a/b.jpg", 10, 20, 400);
  EXPECT_EQ(base.parent_path(), "/cache");
  // Sixteen characters of name and the four of ".jpg".
  EXPECT_EQ(base.filename().string().size(), 20u);
  EXPECT_EQ(base.extension(), ".jpg");
  // Doubled slashes, "." and a trailing slash do not change the components, so the name is the
  // same.
  EXPECT_EQ(name("/Users//a/./b.jpg/", 10, 20, 400), base);
  // Both paths have the same letters in the same order; only the place of the separator differs,
  // so it must count in the name.
  EXPECT_NE(name("/ab/c.jpg", 10, 20, 400), name("/a/bc.jpg", 10, 20, 400));
  EXPECT_NE(name("/Users/a/b.jpg", 11, 20, 400), base);
  EXPECT_NE(name("/Users/a/b.jpg", 10, 21, 400), base);
  EXPECT_NE(name("/Users/a/b.jpg", 10, 20, 1600), base);
  // Negative edges mark full-size entries, -1 for a TIFF and -2 for a RAW file, and must not share
  // a name.
  EXPECT_NE(name("/Users/a/b.jpg", 10, 20, -1), name("/Users/a/b.jpg", 10, 20, -2));
}

// Sizes are clamped to 64 through 2400, and one that can't be read as a number, or overflows,
// gives the default of 400 instead of a limit. The first s decides even when it is bad:
// "s=abc&s=300" gives 400. Only the exact value 1 turns full on, and a stamp needs both b (size)
// and v (time).
TEST(ThumbQuery, ReadsSizeFullAndStamp) {
  struct Case {
    const char* query;
    uint32_t size;
    bool full;
    bool stamp;
  } cases[] = {
      {"", 400, false, false},         {"s=10", 64, false, false},      {"s=5000", 2400, false, false},
      {"s=abc", 400, false, false},    {"s=+300", 300, false, false},   {"s=abc&s=300", 400, false, false},
      {"s=", 400, false, false},       {"s=+", 400, false, false},      {"s=99999999999", 400, false, false},
      {"s=-5", 400, false, false},     {"full=true", 400, false, false}, {"full=1x", 400, false, false},
      {"x=1&full=1", 400, true, false}, {"b=5&v=6", 400, false, true},  {"b=5", 400, false, false},
      {"v=6&b=+5&s=1600", 1600, false, true},
  };
  for (const auto& c : cases) {
    ThumbQuery q = parse_thumb_query(c.query);
    EXPECT_EQ(q.size, c.size) << c.query;
    EXPECT_EQ(q.full, c.full) << c.query;
    EXPECT_EQ(q.known.has_value(), c.stamp) << c.query;
  }
  ThumbQuery q = parse_thumb_query("b=5&v=6");
  EXPECT_EQ(q.known->size, 5u);
  EXPECT_EQ(q.known->modified_ms, 6u);
}

TEST(MakePreviewJpeg, FitsTurnsAndCachesPerSize) {
  Library lib;
  // Stored 400 x 600 with orientation 6: fitted to 67 x 100, then turned.
  std::string path = lib.add("portrait.tif", testing::tiff_bytes(pattern_image(400, 600, 3), 6));
  Result<std::string> small = make_preview_jpeg(*lib.inner, path, 100, 85, std::nullopt);
  ASSERT_TRUE(small.ok()) << small.error();
  // 400 x 100 / 600 is 66.7, rounded to 67, which the quarter turn makes the height.
  Image image = decoded(*small);
  EXPECT_EQ(image.width, 100u);
  EXPECT_EQ(image.height, 67u);
  ASSERT_TRUE(make_preview_jpeg(*lib.inner, path, 400, 85, std::nullopt).ok());
  EXPECT_EQ(lib.cache_files().size(), 2u) << "one cache file per size, no temporary left";
  // A picture smaller than the edge is not enlarged.
  std::string png = lib.add("small.png", testing::png_bytes(pattern_image(300, 200, 4, SampleType::u16)));
  Image small_png = decoded(*make_preview_jpeg(*lib.inner, png, 400, 85, std::nullopt));
  EXPECT_EQ(small_png.width, 300u);
  EXPECT_EQ(small_png.height, 200u);
}

TEST(MakePreviewJpeg, AnswersFromTheCacheWithoutDecoding) {
  Library lib;
  std::string path = lib.add("a.png", testing::png_bytes(pattern_image(120, 80, 3)));
  ASSERT_TRUE(make_preview_jpeg(*lib.inner, path, 400, 85, std::nullopt).ok());
  FileStat st = lib.stat_of(path);
  fs::path cache = preview_cache_path(*lib.inner, path, st.size, st.modified_ms, 400);
  // A different but complete JPEG is planted under the entry's name. Getting it back proves that
  // the photo was not decoded again; a broken file would be rebuilt, as the next test shows.
  std::string other = *encode_jpeg(pattern_image(10, 10, 3), 50);
  write_file(cache, other);
  EXPECT_EQ(*make_preview_jpeg(*lib.inner, path, 400, 85, std::nullopt), other);
}

TEST(MakePreviewJpeg, RebuildsAnIncompleteCacheFile) {
  Library lib;
  std::string path = lib.add("a.png", testing::png_bytes(pattern_image(120, 80, 3)));
  std::string good = *make_preview_jpeg(*lib.inner, path, 400, 85, std::nullopt);
  FileStat st = lib.stat_of(path);
  fs::path cache = preview_cache_path(*lib.inner, path, st.size, st.modified_ms, 400);
  // An empty file, one that starts correctly but is cut in half, and one that is no JPEG at all.
  // Each pass damages the entry that the pass before repaired.
  for (const std::string& broken : {std::string(), good.substr(0, good.size() / 2), std::string("garbage")}) {
    write_file(cache, broken);
    Result<std::string> again = make_preview_jpeg(*lib.inner, path, 400, 85, std::nullopt);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(decoded(*again).width, 120u);
    EXPECT_EQ(read_file(cache), *again) << "the cache file is written anew";
  }
}

TEST(MakePreviewJpeg, ChangedPhotoGetsANewEntryAndTheOldStays) {
  Library lib;
  std::string path = lib.add("a.png", testing::png_bytes(pattern_image(120, 80, 3)));
  ASSERT_TRUE(make_preview_jpeg(*lib.inner, path, 400, 85, std::nullopt).ok());
  // Moves only the modification time; path, size and content stay the same, so the time alone must
  // lead to a new name.
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
  ASSERT_TRUE(make_preview_jpeg(*lib.inner, path, 400, 85, std::nullopt).ok());
  EXPECT_EQ(lib.cache_files().size(), 2u);
}

TEST(MakePreviewJpeg, OfflineServesTheNearestCachedEdge) {
  Library lib;
  std::string path = lib.add("a.png", testing::png_bytes(pattern_image(3000, 2000, 3)));
  // Taken before the photo is removed, since the cache names can't be worked out later without it.
  FileStat st = lib.stat_of(path);
  std::map<int, std::string> cached;
  for (int edge : {320, 960, 1600}) cached[edge] = *make_preview_jpeg(*lib.inner, path, edge, 85, std::nullopt);
  fs::remove(path);
  // Any asked size finds the nearest edge that holds a picture; of two
  // equally near ones the larger; a full-size request the largest.
  for (const auto& [asked, served] : std::vector<std::pair<int, int>>{
           {64, 320}, {160, 320}, {320, 320}, {400, 320}, {640, 960}, {1280, 1600}, {2400, 1600}, {-1, 1600},
           {1000, 960}, {480, 320}}) {
    // 640 is 320 away from both 320 and 960 and gets 960; 480 is 160 from 320 but 480 from 960 and
    // gets 320.
    Result<std::string> r = make_preview_jpeg(*lib.inner, path, asked, 85, st);
    ASSERT_TRUE(r.ok()) << asked << ": " << r.error();
    EXPECT_EQ(*r, cached[served]) << asked;
  }
  // Without a stamp there is no cache name to look for, so a missing photo is simply not found,
  // although previews of it exist.
  EXPECT_EQ(make_preview_jpeg(*lib.inner, path, 400, 85, std::nullopt).error(), "找不到这个文件");
  const std::string offline = "照片所在的文件夹没有连接，也没有缓存过的缩略图";
  // One byte more in the size matches no cached name, so the previews of the other version are not
  // served.
  FileStat other{st.size + 1, st.modified_ms};
  EXPECT_EQ(make_preview_jpeg(*lib.inner, path, 400, 85, other).error(), offline);
}

TEST(MakePreviewJpeg, OfflineFallsBackToTheFullSizePicture) {
  Library lib;
  std::string tif = lib.add("a.tif", testing::tiff_bytes(pattern_image(30, 20, 3)));
  FileStat st = lib.stat_of(tif);
  std::string full = *make_preview_jpeg(*lib.inner, tif, -1, 92, std::nullopt);
  fs::remove(tif);
  // The picture made at quality 92 answers a request for 85 byte for byte: quality is not part of
  // the cache name.
  EXPECT_EQ(*make_preview_jpeg(*lib.inner, tif, 240, 85, st), full);
}

TEST(MakePreviewJpeg, OfflineFindsTheFullSizeRawPreviewItStored) {
  Library lib;
  std::string path = lib.add("a.dng", testing::dng_bytes(64, 48, 6));
  std::string tif = lib.add("a.tif", testing::tiff_bytes(pattern_image(30, 20, 3)));
  FileStat st = lib.stat_of(path);
  std::string full = *make_preview_jpeg(*lib.inner, path, -1, 92, std::nullopt);
  // The caller asked for -1, but a RAW file's full-size picture is stored under -2. The offline
  // lookup for -1 must therefore try that name as well.
  EXPECT_TRUE(fs::exists(preview_cache_path(*lib.inner, path, st.size, st.modified_ms, -2)));
  FileStat tst = lib.stat_of(tif);
  ASSERT_TRUE(make_preview_jpeg(*lib.inner, tif, -1, 92, std::nullopt).ok());
  EXPECT_TRUE(fs::exists(preview_cache_path(*lib.inner, tif, tst.size, tst.modified_ms, -1)));
  fs::remove(path);
  Result<std::string> offline = make_preview_jpeg(*lib.inner, path, -1, 92, st);
  ASSERT_TRUE(offline.ok()) << offline.error();
  EXPECT_EQ(*offline, full);
}

TEST(MakePreviewJpeg, ConcurrentRequestsLeaveOneCompleteFile) {
  Library lib;
  std::string path = lib.add("a.png", testing::png_bytes(pattern_image(900, 600, 3)));
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized, so each thread writes its own slot without a
  // lock.
  std::vector<std::string> results(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { results[i] = make_preview_jpeg(*lib.inner, path, 400, 85, std::nullopt).value(); });
  for (auto& t : threads) t.join();
  auto files = lib.cache_files();
  // All eight requests share one name; a second file would be a leftover temporary.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(decoded(read_file(files[0])).width, 400u);
}

TEST(MakePreviewJpeg, DamagedPhotosGiveTheLoadersMessage) {
  Library lib;
  std::string png = testing::png_bytes(pattern_image(50, 50, 3));
  // Covers a cut PNG, a JPEG with only its first bytes, an empty file, text named as a RAW file
  // and a cut TIFF.
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"cut.png", png.substr(0, 60)}, {"junk.jpg", "\xFF\xD8\xFF\xE0junk"}, {"empty.webp", ""},
           {"junk.nef", "not a raw"}, {"cut.tif", testing::tiff_bytes(pattern_image(50, 50, 3)).substr(0, 40)}}) {
    Result<std::string> r = make_preview_jpeg(*lib.inner, lib.add(name, bytes), 400, 85, std::nullopt);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_FALSE(r.error().empty()) << name;
  }
  // A failed load must store nothing, or later requests would be answered from a bad entry.
  EXPECT_TRUE(lib.cache_files().empty());
}

TEST(ServeThumb, AnswersPreviewsWithTheImmutableHeader) {
  Library lib;
  std::string path = lib.add("a.png", testing::png_bytes(pattern_image(900, 600, 3)));
  // This stamp does not match the real file, but while the photo is there the preview is made all
  // the same.
  SchemeResponse r = serve_thumb(lib.inner, request_for(path, "s=100&v=1&b=2"));
  EXPECT_EQ(r.status, 200);
  ASSERT_EQ(r.headers.size(), 2u);
  EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"Content-Type", "image/jpeg"}));
  // 365 x 86400 seconds, one year. A client may reuse the answer for that long without asking
  // again, so a changed photo needs a different address to be seen.
  EXPECT_EQ(r.headers[1], (std::pair<std::string, std::string>{"Cache-Control", "max-age=31536000, immutable"}));
  EXPECT_EQ(decoded(r.body).width, 100u);
}

TEST(ServeThumb, FullSizeSendsJpegPngAndWebpAsTheyAre) {
  Library lib;
  std::string png = testing::png_bytes(pattern_image(90, 60, 3));
  std::string webp = testing::webp_bytes(pattern_image(90, 60, 3), true);
  std::string jpeg = *encode_jpeg(pattern_image(90, 60, 3), 90);
  struct Case {
    std::string name, bytes, type;
  } cases[] = {{"a.png", png, "image/png"},
               {"b.webp", webp, "image/webp"},
               {"c.jpg", jpeg, "image/jpeg"},
               {"png-named.jpg", png, "image/png"}};
  // The type follows the content, not the extension: a PNG named .jpg is sent as image/png.
  for (const auto& c : cases) {
    SchemeResponse r = serve_thumb(lib.inner, request_for(lib.add(c.name, c.bytes), "full=1"));
    EXPECT_EQ(r.status, 200) << c.name;
    EXPECT_EQ(header(r, "Content-Type"), c.type) << c.name;
    EXPECT_EQ(r.body, c.bytes) << c.name;
  }
  // A TIFF and a RAW file are made into full-size JPEGs.
  SchemeResponse tif = serve_thumb(lib.inner, request_for(lib.add("d.tif", testing::tiff_bytes(pattern_image(90, 60, 3))), "full=1&s=64"));
  EXPECT_EQ(header(tif, "Content-Type"), "image/jpeg");
  // The query also holds s=64; full=1 wins, so the width stays 90.
  EXPECT_EQ(decoded(tif.body).width, 90u);
  SchemeResponse raw = serve_thumb(lib.inner, request_for(lib.add("e.dng", testing::dng_bytes(64, 48, 6)), "full=1"));
  EXPECT_EQ(raw.status, 200) << raw.body;
  EXPECT_EQ(decoded(raw.body).height, 64u) << "upright";
}

TEST(ServeThumb, FailuresAreTextAnswersWithoutCacheHeader) {
  Library lib;
  std::string inside = (lib.photos / "gone.jpg").string();
  // Inside the library a missing photo gives 500, and the offline text needs a complete stamp, so
  // b alone is not enough. Paths outside the root give 403, also when they leave it through "..".
  // Bytes that are not valid UTF-8 give 400, among them C0 AF, an overlong slash. EF BF BD is the
  // valid encoding of the replacement character itself, so it must pass as a name and fail only as
  // a missing file.
  struct Case {
    SchemeRequest request;
    int status;
    std::string body;
  } cases[] = {
      {request_for(inside, ""), 500, "找不到这个文件"},
      {request_for(inside, "b=10"), 500, "找不到这个文件"},
      {request_for(inside, "full=1&b=10&v=20"), 500, "照片所在的文件夹没有连接，也没有缓存过的缩略图"},
      {request_for((lib.dir / "outside.jpg").string(), ""), 403, "不在已导入的文件夹内"},
      {request_for(lib.photos.string() + "/../x.jpg", ""), 403, "不在已导入的文件夹内"},
      {SchemeRequest{"GET", "thumb://localhost/%FF", "/%FF", "", {}, ""}, 400, "路径编码无效"},
      {request_for(lib.photos.string() + "/\xC0\xAF.jpg", ""), 400, "路径编码无效"},
      {request_for(lib.photos.string() + "/\xEF\xBF\xBD.jpg", ""), 500, "找不到这个文件"},
      {SchemeRequest{"GET", "thumb://localhost", "", "", {}, ""}, 403, "不在已导入的文件夹内"},
      {request_for(lib.add("bad.png", "\x89PNG\r\n\x1A\nbroken"), ""), 500, ""},
  };
  for (const auto& c : cases) {
    SchemeResponse r = serve_thumb(lib.inner, c.request);
    EXPECT_EQ(r.status, c.status) << c.request.path;
    // An empty body in the table means that the text is not compared, only the status and headers.
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body) << c.request.path;
    }
    // Exactly one header, so a failure can't carry the year-long cache time of a good answer.
    ASSERT_EQ(r.headers.size(), 1u) << c.request.path;
    EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"Content-Type", "text/plain; charset=utf-8"}));
  }
}

TEST(ServeThumb, DecodesPercentEncodedPaths) {
  Library lib;
  // A three-byte character and a space: the name travels as "%E9%B8%9F%201.png" and must be
  // decoded to the same bytes to find the file.
  std::string path = lib.add("鸟 1.png", testing::png_bytes(pattern_image(90, 60, 3)));
  SchemeResponse r = serve_thumb(lib.inner, request_for(path, ""));
  EXPECT_EQ(r.status, 200) << r.body;
}

}  // namespace
}  // namespace tarnfeld
