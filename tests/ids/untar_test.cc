// Bundle tar extraction: entry kinds, names and paths, checks of headers and reads, and the
// caps of one archive. Nothing is ever written outside the target directory.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ids/IDSUntar.h"
#include "tests/support/ids/TarArchive.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

namespace fs = std::filesystem;
using test::TarArchive;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every regular file below dir, as paths relative to it.
std::set<std::string> Files(const fs::path& dir) {
  std::set<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.insert(fs::relative(e.path(), dir).string());
  return out;
}

class IdsUntarTest : public ::testing::Test {
 protected:
  IdsUntarTest() : base_(fs::temp_directory_path() / ("ids-untar-" + std::to_string(::getpid()))) {
    fs::remove_all(base_);
    fs::create_directories(base_ / "outside");
  }
  ~IdsUntarTest() override { fs::remove_all(base_); }
  int Extract(const TarArchive& a, bool plain = false, size_t cut = 0, IdsUntarLimits limits = {}) {
    const std::string path = (base_ / "bundle.tgz").string();
    EXPECT_TRUE(a.Write(path, plain, cut));
    return IDSUntar::untar_tgz(path.c_str(), Target().c_str(), limits);
  }
  std::string Target() const { return (base_ / "outside" / "target").string(); }

  test::LogCapture logs_;
  fs::path base_;
};

TEST_F(IdsUntarTest, ArchivesAsATable) {
  const std::string longName(100, 'n');  // fills the name field: no NUL
  struct Case {
    const char* what;
    TarArchive archive;
    int result;
    std::set<std::string> files;  // below the target
    const char* record;           // null: none expected
  };
  const Case cases[] = {
      {"the bundle",
       TarArchive().Dir("./").Dir("./rules/").File("./rules/xal-idps.rules", "alert tcp any any\n").End(), 0,
       {"rules/xal-idps.rules"}, nullptr},
      {"absolute name lands below the target", TarArchive().File("/etc/passwd", "x").End(), 0, {"etc/passwd"},
       nullptr},
      {"climbing file name fails", TarArchive().File("ok", "1").File("../evil", "x").End(), -1, {"ok"},
       "get_full_path contained relative paths"},
      {"climbing inner component fails", TarArchive().File("a/../../evil", "x").End(), -1, {},
       "get_full_path contained relative paths"},
      {"climbing directory is skipped", TarArchive().Dir("../up/").Dir("d/..").File("after", "2").End(), 0,
       {"after"}, "get_full_path contained relative paths"},
      {"links, devices, FIFOs and extended headers skipped in alignment",
       TarArchive()
           .Entry("sym", '2', std::string(700, 's'))
           .Entry("hard", '1')
           .Entry("chr", '3')
           .Entry("blk", '4')
           .Entry("fifo", '6')
           .Entry("pax", 'x', std::string(30, 'p'))
           .File("next", "ok")
           .End(),
       0, {"next"}, nullptr},
      {"a full 100-byte name is those 100 bytes", TarArchive().File(longName, "z").End(), 0, {longName}, nullptr},
      {"missing parents are created", TarArchive().File("a/b/c/f", std::string(1000, 'q')).End(), 0, {"a/b/c/f"},
       nullptr},
      {"bad checksum", TarArchive().Entry("f", '0', "x", 1).End(), -1, {}, "Checksum failure"},
      {"no end block", TarArchive().File("f", "x"), -1, {"f"}, "Short read on file: read 512, got 0"},
      {"data cut short", TarArchive().Entry("cut", '0', "x", 0, "00000004000").End(), -1, {"cut"},
       "Short read on file: Expected 512, got 0"},
      {"a directory below a file fails", TarArchive().File("f", "x").Dir("f/d/").File("after", "2").End(), -1, {"f"},
       "Dir creation failure for: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(base_ / "outside");
    fs::create_directories(base_ / "outside");
    logs_.Clear();
    EXPECT_EQ(Extract(c.archive), c.result);
    EXPECT_EQ(Files(Target()), c.files);
    EXPECT_EQ(Files(base_ / "outside").size(), Files(Target()).size());  // nothing beside the target
    if (c.record) {
      EXPECT_TRUE(logs_.HasTag("errorCode:IDSERR_UNTAR", c.record)) << c.record;
    }
  }
}

// Symbolic links planted below the target: an entry whose path meets one fails the archive, and
// nothing is ever written where a link points.
TEST_F(IdsUntarTest, PlantedLinksAreNeverFollowed) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // below the target -> where they point
    TarArchive archive;
    int result;
  };
  const fs::path elsewhere = base_ / "elsewhere";
  const std::string keep = (elsewhere / "keep").string();
  const Case cases[] = {
      {"a file entry through a directory link", {{"link", elsewhere}}, TarArchive().File("link/evil.txt", "x").End(),
       -1},
      {"a directory entry through a directory link", {{"link", elsewhere}}, TarArchive().Dir("link/sub/").End(), -1},
      {"a link deeper in the path", {{"a/b", elsewhere}}, TarArchive().File("a/b/c/evil", "x").End(), -1},
      {"an absolute name through a link", {{"link", elsewhere}}, TarArchive().File("/link/evil", "x").End(), -1},
      {"a link in place of the file", {{"keep", keep}}, TarArchive().File("keep", "x").End(), -1},
      {"a directory entry naming a link creates nothing through it", {{"link", elsewhere}},
       TarArchive().Dir("link/").Dir("ok/").End(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(base_ / "outside");
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere);
    std::ofstream(keep) << "kept";
    logs_.Clear();
    for (const auto& [below, to] : c.links) {
      const fs::path at = fs::path(Target()) / below;
      fs::create_directories(at.parent_path());
      fs::create_symlink(to, at);
    }
    EXPECT_EQ(Extract(c.archive), c.result);
    EXPECT_EQ(Files(elsewhere), std::set<std::string>{"keep"});
    EXPECT_EQ(Read(keep), "kept");
    if (c.result != 0) {
      EXPECT_TRUE(logs_.HasTag("errorCode:IDSERR_UNTAR", "is a symbolic link")) << c.what;
    }
  }
  // The archive itself is not read through a link.
  fs::remove_all(base_ / "outside");
  fs::create_directories(base_ / "outside");
  ASSERT_TRUE(TarArchive().File("f", "1").End().Write((elsewhere / "real.tgz").string()));
  fs::create_symlink(elsewhere / "real.tgz", base_ / "link.tgz");
  EXPECT_EQ(IDSUntar::untar_tgz((base_ / "link.tgz").c_str(), Target().c_str()), -1);
  EXPECT_FALSE(fs::exists(Target()));
  // The target's own path is the caller's: a configuration directory that is a link is used.
  fs::create_directories(base_ / "real-target");
  fs::create_directory_symlink(base_ / "real-target", Target());
  EXPECT_EQ(Extract(TarArchive().File("rules/r", "1").End()), 0);
  EXPECT_EQ(Read(base_ / "real-target/rules/r"), "1");
}

TEST_F(IdsUntarTest, TheRulesFileHoldsExactlyItsData) {
  ASSERT_EQ(Extract(TarArchive().File("./rules/xal-idps.rules", "alert tcp any any\n").File("k", std::string(1000, 'q')).End()), 0);
  EXPECT_EQ(Read(fs::path(Target()) / "rules/xal-idps.rules"), "alert tcp any any\n");
  EXPECT_EQ(Read(fs::path(Target()) / "k"), std::string(1000, 'q'));
  // A plain tar passes through the gzip reader.
  ASSERT_EQ(Extract(TarArchive().File("plain", "p").End(), true), 0);
  EXPECT_EQ(Read(fs::path(Target()) / "plain"), "p");
}

// A file whose data cannot all be written is logged and closed; its remaining blocks are
// skipped, so the next entry extracts in alignment.
TEST_F(IdsUntarTest, AFailedWriteSkipsTheRestOfItsFileAndGoesOn) {
  const std::string path = (base_ / "bundle.tgz").string();
  ASSERT_TRUE(TarArchive().File("big", std::string(2000, 'b')).File("next", "ok").End().Write(path));
  int result = 0;
  {
    // Files may grow to 600 bytes: the second block of "big" is written only in part.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 600;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    result = IDSUntar::untar_tgz(path.c_str(), Target().c_str());
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
  }
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(logs_.HasTag("errorCode:IDSERR_UNTAR", "ids: IDSUntar: Failed fwrite: "));
  EXPECT_EQ(fs::file_size(fs::path(Target()) / "big"), 600u);
  EXPECT_EQ(Read(fs::path(Target()) / "next"), "ok");
}

TEST_F(IdsUntarTest, OverLongPathsAndCapsAreRefused) {
  // A 99-character name below a target that leaves it no room: the cut path would be another
  // file, so it is refused.
  TarArchive deep;
  deep.File(std::string(49, 'd') + "/" + std::string(49, 'd'), "1").End();
  IdsUntarLimits small;
  const std::string longTarget = Target() + "/" + std::string(200 - Target().size() % 50, 't');
  const std::string path = (base_ / "long.tgz").string();
  ASSERT_TRUE(deep.Write(path));
  EXPECT_EQ(IDSUntar::untar_tgz(path.c_str(), longTarget.c_str()), -1);
  EXPECT_TRUE(logs_.HasTag("errorCode:IDSERR_UNTAR", "get_full_path too long"));
  EXPECT_FALSE(fs::exists(longTarget));

  small.maxEntries = 2;
  EXPECT_EQ(Extract(TarArchive().File("a", "1").File("b", "2").File("c", "3").End(), false, 0, small), -1);
  EXPECT_TRUE(logs_.HasTag("errorCode:IDSERR_UNTAR", "Archive exceeds 2 entries"));
  small = {};
  small.maxTotalBytes = 1000;
  EXPECT_EQ(Extract(TarArchive().File("big", std::string(1001, 'b')).End(), false, 0, small), -1);
  // A size field that lies far beyond the data is refused by the cap before anything is read.
  EXPECT_EQ(Extract(TarArchive().Entry("huge", '0', "", 0, "17777777777").End(), false, 0, small), -1);
}

TEST_F(IdsUntarTest, ACutGzipStreamFailsAtTheCut) {
  TarArchive a;
  a.File("first", "1").File("second", std::string(5000, 's')).End();
  EXPECT_EQ(Extract(a, false, 20), -1);
  EXPECT_TRUE(logs_.HasTag("errorCode:IDSERR_UNTAR", "Short read on file"));
  EXPECT_TRUE(fs::exists(fs::path(Target()) / "first"));
}

TEST(IdsUntarParts, OctalFieldsAndPaths) {
  struct Octal {
    const char* field;
    size_t width;
    uint32_t value;
  };
  const Octal octals[] = {{"0000644\0", 8, 0644}, {"  17 ", 5, 017}, {"xyz", 3, 0}, {"777", 2, 077}};
  for (const auto& o : octals) EXPECT_EQ(IDSUntar::parse_octal(o.field, o.width), o.value) << o.field;
  struct PathCase {
    const char* target;
    const char* name;
    const char* full;
  };
  const PathCase paths[] = {
      {"/t", "./a", "/t/a"},  {"/t/", "a", "/t/a"}, {"/t", "/a", "/t/a"},
      {"/t", "a/..", ""},     {"/t", "..", ""},     {"/t", "x/../y", ""},
  };
  for (const auto& p : paths) {
    char out[IDSUntar::kPathBuffer];
    IDSUntar::get_full_path(p.target, p.name, out);
    EXPECT_STREQ(out, p.full) << p.name;
  }
}

}  // namespace
}  // namespace Havlo
