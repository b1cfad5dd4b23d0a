// Files known to be good by their SHA-256: the list's format, and what a scan does with it.
// Portable.
#include "engine/scan/known_good.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/platform/platform.h"
#include "engine/scan/scan_job.h"
#include "tests/fake_front_end.h"
#include "tests/fault_platform.h"
#include "tests/test_util.h"

namespace quarnel {
namespace {

using testing_util::FakeFrontEnd;
using testing_util::FaultPlatform;
using testing_util::TempDir;

// The SHA-256 of a whole file, through the platform's hasher: what the lists are made of.
Status HashFile(Platform& platform, const Text& path, Sha256Digest* digest) {
  std::unique_ptr<ReadableFile> file;
  Status status = platform.OpenForRead(path, false, &file);
  if (!status.ok()) return status;
  std::unique_ptr<Sha256Hasher> hasher = platform.NewSha256();
  if (!hasher) return MakeStatus(Status::Code::kOther);
  std::vector<char> buffer(1 << 16);
  for (size_t got = 1; got > 0;) {
    status = file->Read(buffer.data(), buffer.size(), &got);
    if (!status.ok()) return status;
    hasher->Update(buffer.data(), got);
  }
  return hasher->Finish(digest->data()) ? Status::Ok() : MakeStatus(Status::Code::kOther);
}

// SHA-256 of "abc" and of "".
constexpr char kAbc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr char kEmpty[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(KnownGood, ListFormat) {
  const std::string upper = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  const struct {
    const char* name;
    std::string bytes;
    size_t digests;
    std::string error;  // "" when the list is good
  } cases[] = {
      {"sha256sum's lines", std::string(kAbc) + "  a.php\n" + kEmpty + " *b.bin\n", 2, ""},
      {"comments, blank lines, CRLF", "# release 6.4\n\n" + std::string(kAbc) + "  a.php\r\n", 1,
       ""},
      {"uppercase hex is the same digest", upper + "  A.PHP\n" + kAbc + "  a.php\n", 1, ""},
      {"a path with spaces, no newline at the end", std::string(kAbc) + "  wp admin/x y.php", 1,
       ""},
      {"an escaped path", "\\" + std::string(kAbc) + "  dir\\\\a\\nb.php\n", 1, ""},
      {"63 digits", std::string(kAbc).substr(1) + "  a.php\n", 0, "line 1:"},
      {"a non-hex digit", "# ok\n" + std::string(kAbc).replace(10, 1, "g") + "  a.php\n", 0,
       "line 2:"},
      {"no separator", std::string(kAbc) + "a.php\n", 0, "line 1:"},
  };
  for (const auto& c : cases) {
    KnownGoodSet set;
    std::string error;
    EXPECT_EQ(ParseKnownGood(c.bytes, &set, &error), c.error.empty()) << c.name;
    if (c.error.empty()) {
      EXPECT_EQ(set.size(), c.digests) << c.name;
    } else {
      EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.name << ": " << error;
    }
  }
}

TEST(KnownGood, HashAndLineAsSha256sumWritesThem) {
  TempDir tmp;
  Sha256Digest digest;
  ASSERT_TRUE(HashFile(Platform::Default(), tmp.Write("abc", "abc"), &digest).ok());
  EXPECT_EQ(DigestHex(digest), kAbc);
  ASSERT_TRUE(HashFile(Platform::Default(), tmp.Write("empty", ""), &digest).ok());
  EXPECT_EQ(DigestHex(digest), kEmpty);
  EXPECT_EQ(KnownGoodLine(DigestHex(digest), "www/a b.php"),
            std::string(kEmpty) + "  www/a b.php\n");
  EXPECT_EQ(KnownGoodLine(DigestHex(digest), "x\ny\\z"),
            "\\" + std::string(kEmpty) + "  x\\ny\\\\z\n");
  // What it writes, it reads back.
  KnownGoodSet set;
  std::string error;
  EXPECT_TRUE(ParseKnownGood(KnownGoodLine(DigestHex(digest), "x\ny\\z"), &set, &error)) << error;
  EXPECT_EQ(set.count(digest), 1u);
}

struct KnownGoodScan {
  std::vector<std::string> hits;        // paths
  std::vector<std::string> known_good;  // "path hex"
  std::vector<std::string> digests;     // "path hex", for every hit
  uint64_t counted_known_good = 0;
};

class Recorder : public FakeFrontEnd {
 public:
  Recorder() : FakeFrontEnd("eval(") {}
  void OnHit(const ScanHit& hit) override {
    if (hit.known_good) {
      known_good_.push_back(hit.path + " " + hit.sha256);
    } else if (!hit.sha256.empty()) {
      digests_.push_back(hit.path + " " + hit.sha256);
    }
    FakeFrontEnd::OnHit(hit);
  }
  std::vector<std::string> known_good_, digests_;
};

KnownGoodScan Scan(Platform& platform, const TempDir& tmp, const KnownGoodSet& set,
                   unsigned threads) {
  Recorder ui;
  ScanSettings settings{"", threads};
  settings.known_good = std::make_shared<const KnownGoodSet>(set);
  settings.hash_hits = true;
  ScanJob job(platform, tmp.Join("w"), ui, settings);
  job.Run();
  KnownGoodScan scan;
  for (const std::string& hit : ui.hits_) scan.hits.push_back(hit.substr(0, hit.rfind(' ')));
  scan.known_good = ui.known_good_;
  scan.digests = ui.digests_;
  scan.counted_known_good = job.stats().known_good;
  return scan;
}

// A would-be hit whose whole content is listed is no hit, but counted and reported; one byte
// more and it is a hit again. Files that are no hit are never hashed.
TEST(KnownGood, ListedContentIsNoHitAndAnyOtherByteIsOne) {
  TempDir tmp;
  const std::string vendor = tmp.Write("w/vendor.php", "<?php eval($code); // upstream");
  const std::string shell = tmp.Write("w/shell.php", "<?php eval($_POST[1]);");
  tmp.Write("w/clean.php", "<?php echo 1;");
  Sha256Digest digest;
  ASSERT_TRUE(HashFile(Platform::Default(), vendor, &digest).ok());
  const KnownGoodSet set = {digest};
  for (unsigned threads : {1u, 4u}) {
    const KnownGoodScan scan = Scan(Platform::Default(), tmp, set, threads);
    EXPECT_EQ(scan.hits, std::vector<std::string>{shell});
    EXPECT_EQ(scan.known_good, std::vector<std::string>{vendor + " " + DigestHex(digest)});
    EXPECT_EQ(scan.counted_known_good, 1u);
    ASSERT_EQ(scan.digests.size(), 1u);
    EXPECT_EQ(scan.digests[0].substr(0, shell.size()), shell);
  }
  tmp.Write("w/vendor.php", "<?php eval($code); // upstream ");
  const KnownGoodScan changed = Scan(Platform::Default(), tmp, set, 2);
  EXPECT_EQ(changed.hits.size(), 2u);
  EXPECT_TRUE(changed.known_good.empty());
}

// The verdict rests only on bytes that were examined: a file replaced by a known-good one between
// its examination and its hashing stays a hit.
TEST(KnownGood, FileChangedBeforeItsHashingStaysAHit) {
  TempDir tmp;
  const std::string good_bytes = "<?php eval($code); // upstream, and longer";
  const std::string good = tmp.Write("good.php", good_bytes);
  const std::string path = tmp.Write("w/a.php", "<?php eval($_POST[1]);");
  Sha256Digest digest;
  ASSERT_TRUE(HashFile(Platform::Default(), good, &digest).ok());
  for (unsigned threads : {1u, 4u}) {
    tmp.Write("w/a.php", "<?php eval($_POST[1]);");
    FaultPlatform platform(Platform::Default());
    platform.Rewrite(path, good_bytes);  // lands just before the second opening: the hashing
    const KnownGoodScan scan = Scan(platform, tmp, {digest}, threads);
    EXPECT_EQ(scan.hits, std::vector<std::string>{path}) << threads << " threads";
    EXPECT_TRUE(scan.known_good.empty()) << threads << " threads";
    EXPECT_TRUE(scan.digests.empty()) << threads << " threads";
    EXPECT_EQ(platform.faults_fired(), 1);
  }
}

}  // namespace
}  // namespace quarnel
