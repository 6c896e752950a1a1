// sync_xmp over a folder whose photos already have sidecars written by
// another program: the first full write, a second call with the same marks
// (digests current: no file is touched), and a forced call; beside exiftool
// rewriting the same sidecars in one process.
//
//   bench_xmp          10,000 photos
//   bench_xmp N        N photos
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "db/db.h"
#include "fixtures/support.h"
#include "marks/xmp_sync.h"

using namespace tarnfeld;
namespace fs = std::filesystem;

namespace {

// The sidecar another photo manager left beside each photo.
constexpr char kForeignSidecar[] = R"(<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>
<x:xmpmeta xmlns:x='adobe:ns:meta/' x:xmptk='Image::ExifTool 12.57'>
<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>

 <rdf:Description rdf:about=''
  xmlns:dc='http://purl.org/dc/elements/1.1/'>
  <dc:creator>
   <rdf:Seq>
    <rdf:li>Alice</rdf:li>
   </rdf:Seq>
  </dc:creator>
  <dc:subject>
   <rdf:Bag>
    <rdf:li>Lake</rdf:li>
    <rdf:li>Spring</rdf:li>
   </rdf:Bag>
  </dc:subject>
 </rdf:Description>

 <rdf:Description rdf:about=''
  xmlns:xmp='http://ns.adobe.com/xap/1.0/'>
  <xmp:CreatorTool>OtherApp 3.1</xmp:CreatorTool>
  <xmp:Label>Red</xmp:Label>
  <xmp:Rating>2</xmp:Rating>
 </rdf:Description>
</rdf:RDF>
</x:xmpmeta>
<?xpacket end='w'?>)";

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The index alone decides the marks, so every run writes the same mix, repeating after 60 photos.
// Photo 0 gets rating 1, a pick and a species; photo 1 gets only rating 2; photo 12 gets 12 % 5 +
// 1 = 3 with both.
Marks marks_for(size_t i) {
  Marks m;
  m.rating = static_cast<uint8_t>(i % 5 + 1);
  if (i % 4 == 0) m.flag = "pick";
  if (i % 3 == 0) m.species = Species{"Ardea cinerea", "苍鹭", "鹭", "ai", false, 4242, true};
  return m;
}

void make_folder(const fs::path& folder, size_t n) {
  fs::create_directories(folder);
  for (size_t i = 0; i < n; ++i)
    testing::write_file(folder / ("IMG_" + std::to_string(i) + ".jpg.xmp"), kForeignSidecar);
}

// The clock stops before the result is checked or copied, so secs covers the sync_xmp call alone.
// A failed call ends the program with status 1 before any figure is printed.
XmpSyncResult timed_sync(Db& db, const std::vector<XmpItem>& items, bool force, double& secs) {
  auto start = std::chrono::steady_clock::now();
  Result<XmpSyncResult> r = sync_xmp(db, items, true, force);
  secs = seconds_since(start);
  if (!r) {
    std::fprintf(stderr, "sync_xmp failed: %s\n", r.error().c_str());
    std::exit(1);
  }
  return *r;
}

}  // namespace

int main(int argc, char** argv) {
  size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
  auto setup_start = std::chrono::steady_clock::now();
  testing::TempDir dir;
  fs::path ours = dir.path() / "ours";
  fs::path theirs = dir.path() / "exiftool";
  make_folder(ours, n);
  // exiftool gets its own copy because sync_xmp rewrites the sidecars in ours.
  make_folder(theirs, n);

  auto db = open_library_db(dir.path() / "library.db");
  std::vector<ScannedPhoto> rows;
  std::vector<XmpItem> items;
  for (size_t i = 0; i < n; ++i) {
    Photo p;
    p.path = (ours / ("IMG_" + std::to_string(i) + ".jpg")).string();
    p.file_name = "IMG_" + std::to_string(i) + ".jpg";
    p.folder = ours.string();
    // The path is copied before the next line moves p away; with the two lines swapped the item
    // would get a moved-from path.
    items.push_back({p.path, marks_for(i)});
    rows.push_back({std::move(p), "1:1"});
  }
  if (!replace_folder_photos(*db, ours.string(), rows)) return 1;

  double setup = seconds_since(setup_start);
  double first = 0, noop = 0, forced = 0;
  // The order matters: the first call must meet the foreign sidecars, and the second measures the
  // unchanged case only because the first has just written the same marks.
  XmpSyncResult r1 = timed_sync(*db, items, false, first);
  XmpSyncResult r2 = timed_sync(*db, items, false, noop);
  XmpSyncResult r3 = timed_sync(*db, items, true, forced);

  // exiftool sets the same kind of marks on every sidecar of its copy of the
  // folder in one process (its fastest mode).
  std::string command = "exiftool -q -q -overwrite_original -ext xmp -XMP-xmp:Rating=4 -XMP-dc:Subject+=苍鹭 "
                        "'-XMP-lr:HierarchicalSubject+=鹭|苍鹭' '" +
                        theirs.string() + "'";
  // This time includes starting the shell and exiftool. The command's single quotes keep the shell
  // from reading the | in the tag value as a pipe.
  auto start = std::chrono::steady_clock::now();
  int status = std::system(command.c_str());
  double exiftool = seconds_since(start);

  std::printf("photos: %zu\n", n);
  std::printf("setup_s: %.3f\n", setup);
  std::printf("first_write_s: %.3f\n", first);
  std::printf("first_written: %llu\n", static_cast<unsigned long long>(r1.written));
  std::printf("noop_s: %.4f\n", noop);
  // Failures count too, so 0 means nothing was written, removed or failed.
  std::printf("noop_touched: %llu\n", static_cast<unsigned long long>(r2.written + r2.removed + r2.failed));
  std::printf("force_s: %.3f\n", forced);
  std::printf("force_written: %llu\n", static_cast<unsigned long long>(r3.written));
  std::printf("noop_over_first: %.4f\n", noop / first);
  std::printf("exiftool_s: %.3f\n", exiftool);
  // The raw value from std::system: on Linux an exit code of 1 shows as 256.
  std::printf("exiftool_status: %d\n", status);
  // Below 1 means sync_xmp was faster: 2 s against 8 s gives 0.25.
  std::printf("ratio: %.4f\n", first / exiftool);
  return 0;
}
