// The platform on this system and the helpers on top of it: whole-file reads, opening files, the
// log append and the log's place. The POSIX-only cases are marked, the Windows ones have tests of
// their own.
#include "engine/platform/log_place.h"
#include "engine/platform/platform_helpers.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/platform/platform.h"
#ifndef _WIN32
#include "engine/platform/posix/batch_opener.h"
#endif
#include "tests/test_util.h"

namespace quarnel {
namespace {

using testing_util::Exists;
using testing_util::ReadBytes;
using testing_util::TempDir;

using testing_util::OS;

TEST(ReadWholeFile, FailuresGiveTheEmptyBuffer) {
  TempDir tmp;
  std::vector<std::string> names = {std::string(), tmp.Join("missing"), tmp.Write("empty", ""),
                                    tmp.path()};
#ifdef _WIN32
  names.insert(names.end(), {"NUL", "CON"});
#else
  ASSERT_EQ(::mkfifo(tmp.Join("fifo").c_str(), 0600), 0);  // would block a plain read forever
  names.insert(names.end(), {tmp.Join("fifo"), "/dev/zero"});
#endif
  for (const std::string& name : names) EXPECT_EQ(ReadWholeFile(OS(), name), "") << name;
}

TEST(ReadWholeFile, KeepsZeroBytesAndHighBytes) {
  TempDir tmp;
  const std::string bytes("a\0\xFF\x80z", 5);
  EXPECT_EQ(ReadWholeFile(OS(), tmp.Write("f", bytes)), bytes);
}

#ifndef _WIN32
// Something put where the listing saw a regular file is never waited on, read or followed: a
// FIFO (here with a writer's bytes waiting in it, which must still be there after), a link to it
// and a link to a plain file, by OpenForRead and by a scan worker's opener, which keeps its folder
// open between files. The FIFO may be opened and closed unread: a writer waiting on it may wake.
TEST(OpenForRead, SwappedInFifoOrLinkIsNamedAndNeitherReadNorFollowed) {
  TempDir tmp;
  const std::string fifo = tmp.Join("listed.php");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int pipe_end = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);  // holds the FIFO open
  ASSERT_GE(pipe_end, 0);
  ASSERT_EQ(::write(pipe_end, "eval(", 5), 5);
  const std::string plain = tmp.Write("plain.php", "eval(");
  ASSERT_EQ(::symlink("listed.php", tmp.Join("to_fifo.php").c_str()), 0);
  ASSERT_EQ(::symlink("plain.php", tmp.Join("to_plain.php").c_str()), 0);
  const std::unique_ptr<FileOpener> opener = OS().NewFileOpener();
  for (const std::string& path : {fifo, tmp.Join("to_fifo.php"), tmp.Join("to_plain.php")}) {
    for (bool through_opener : {false, true}) {
      std::unique_ptr<ReadableFile> file;
      // The opener's folder is open already, from a plain file beside it.
      ASSERT_TRUE(opener->Open(plain, true, &file).ok());
      const Status status = through_opener ? opener->Open(path, /*known_regular=*/true, &file)
                                           : OS().OpenForRead(path, /*known_regular=*/true, &file);
      EXPECT_EQ(status.code(), Status::Code::kSpecialFile)
          << path << (through_opener ? " through the opener" : "");
      EXPECT_EQ(file, nullptr);
    }
  }
  char left[8];
  EXPECT_EQ(::read(pipe_end, left, sizeof left), 5) << "the FIFO's bytes were read";
  ::close(pipe_end);
}

// The opener reads what OpenForRead reads, from folder to folder, and a missing file fails.
TEST(FileOpener, OpensWhatThePathNames) {
  TempDir tmp;
  const std::unique_ptr<FileOpener> opener = OS().NewFileOpener();
  tmp.Write("d/a.php", "first");
  tmp.Write("e/a.php", "second");
  auto read = [&](const std::string& relative) {
    std::unique_ptr<ReadableFile> file;
    const Status status = opener->Open(tmp.Join(relative), true, &file);
    if (!status.ok()) return "error: " + status.ToString();
    std::string bytes(64, '\0');
    size_t got = 0;
    EXPECT_TRUE(file->Read(bytes.data(), bytes.size(), &got).ok());
    return bytes.substr(0, got);
  };
  EXPECT_EQ(read("d/a.php"), "first");
  EXPECT_EQ(read("d/missing.php").rfind("error: ", 0), 0u);
  EXPECT_EQ(read("e/a.php"), "second");
  EXPECT_EQ(read("d/a.php"), "first");
}

// A failure's code as ReadThrough tells it.
std::string CodeText(Status::Code code) { return "code " + std::to_string(static_cast<int>(code)); }

// What a file reads as through an opener: its bytes, or its error's code. at: its place in the
// run announced, or npos for one never announced.
std::string ReadThrough(FileOpener& opener, const std::string& path, size_t at) {
  std::unique_ptr<ReadableFile> file;
  const Status status = at == std::string::npos ? opener.Open(path, true, &file)
                                                : opener.OpenAnnounced(at, path, true, &file);
  if (!status.ok()) return CodeText(status.code());
  std::string bytes;
  char buf[7000];
  for (size_t got = 1; got > 0;) {
    if (!file->Read(buf, sizeof buf, &got).ok()) return "read failed";
    bytes.append(buf, got);
  }
  EXPECT_EQ(file->Size(), bytes.size()) << path;
  EXPECT_EQ(file->Version(), file->OpenedVersion()) << path;
  return bytes;
}

// A scan worker's files, announced as listed (regular, in one folder or two), whatever is found
// in their place by the time they are opened: batched or plain, the opener reads each regular
// file whole (an empty one, one longer than what a batch reads ahead), names what is not one
// without reading it or following it, and takes files out of their announced order or never
// announced. Announced files are opened by their place in the run.
TEST(FileOpener, AnnouncedFilesReadAsListedOrNamedAsWhatTheyAreNow) {
  TempDir tmp;
  std::string longer(200 * 1024, 'x');
  longer += "eval(";
  const std::map<std::string, std::string> files = {
      {"d/small.php", "<?php eval($_POST['a']);"}, {"d/empty.php", ""}, {"d/long.php", longer}};
  for (const auto& [name, bytes] : files) tmp.Write(name, bytes);
  for (int k = 0; k < 40; ++k) tmp.Write("e/f" + std::to_string(k) + ".php", std::to_string(k));
  tmp.Write("e/unlisted.php", "unlisted");
  ASSERT_EQ(::mkfifo(tmp.Join("d/fifo.php").c_str(), 0600), 0);
  const int pipe_end = ::open(tmp.Join("d/fifo.php").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(pipe_end, 0);
  ASSERT_EQ(::write(pipe_end, "eval(", 5), 5);
  ASSERT_EQ(::symlink("small.php", tmp.Join("d/link.php").c_str()), 0);
  ASSERT_EQ(::mkdir(tmp.Join("d/folder.php").c_str(), 0700), 0);

  const std::string special = CodeText(Status::Code::kSpecialFile);
  const std::string missing = CodeText(Status::Code::kNotFound);
  for (bool batched : {true, false}) {
    SCOPED_TRACE(batched ? "batched" : "plain");
    const std::unique_ptr<FileOpener> opener = posix::NewWorkerOpener(OS(), batched);
    std::vector<FileToOpen> run;
    for (const char* name : {"d/small.php", "d/fifo.php", "d/empty.php", "d/link.php",
                             "d/folder.php", "d/missing.php", "d/long.php"}) {
      run.push_back({tmp.Join(name), true});
    }
    for (int k = 0; k < 40; ++k)
      run.push_back({tmp.Join("e/f" + std::to_string(k) + ".php"), true});
    opener->Announce(run);
    const auto listed = [&](const std::string& name) {
      const std::string path = tmp.Join(name);
      size_t at = 0;
      while (run[at].path != path) ++at;
      return ReadThrough(*opener, path, at);
    };
    EXPECT_EQ(listed("d/small.php"), files.at("d/small.php"));
    EXPECT_EQ(listed("d/fifo.php"), special);
    EXPECT_EQ(listed("d/empty.php"), "");
    EXPECT_EQ(listed("d/link.php"), special);
    EXPECT_EQ(listed("d/folder.php").rfind("code ", 0), 0u);
    // One never announced, then one passed over: neither disturbs the rest.
    EXPECT_EQ(ReadThrough(*opener, tmp.Join("e/unlisted.php"), std::string::npos), "unlisted");
    EXPECT_EQ(listed("d/long.php"), longer);
    for (int k = 0; k < 40; k += (k == 5 ? 30 : 1)) {
      EXPECT_EQ(listed("e/f" + std::to_string(k) + ".php"), std::to_string(k));
    }
    EXPECT_EQ(listed("d/missing.php"), missing);  // announced before, now not
    opener->Announce(run);                        // dropped unread: nothing is left open or read
  }
  char left[8];
  EXPECT_EQ(::read(pipe_end, left, sizeof left), 5) << "the FIFO's bytes were read";
  ::close(pipe_end);
}

// An open refused for want of descriptors while some are borrowed from the budget (a batch, a
// folder kept open) waits for them to come back instead of failing the file.
// GCC says so by a macro, Clang by __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define QUARNEL_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUARNEL_TEST_SANITIZED 1
#endif
#endif

TEST(OpenForRead, OutOfDescriptorsWaitsForBorrowedOnes) {
#ifdef QUARNEL_TEST_SANITIZED
  // UndefinedBehaviorSanitizer, built in with it, checks each virtual call through a pipe of
  // its own: with every descriptor taken, each check fails.
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
#endif
  TempDir tmp;
  const std::string path = tmp.Write("a.php", "eval(");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DescriptorBudget& budget = OS().Descriptors();
    struct rlimit limit;
    if (budget.Borrow(1) != 1 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(3);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 256);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(3);
    std::atomic<int> last{-1};
    std::thread back([&] {
      while (last.load() < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ::close(last.load());
      budget.Return(1);
    });
    // Every descriptor taken; the one borrowed comes back a moment after the open is refused.
    int taken = -1;
    for (int fd; (fd = ::dup(0)) >= 0;) taken = fd;
    if (taken < 0 || errno != EMFILE) std::_Exit(3);
    last.store(taken);
    std::unique_ptr<ReadableFile> file;
    const bool opened = OS().OpenForRead(path, false, &file).ok();
    back.join();
    std::_Exit(opened ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: the child could not set up";
}

#ifdef __linux__
// Where a seccomp filter refuses io_uring (as container runtimes do), the batched opener opens
// the plain way by itself: every file read, a FIFO named and not read.
TEST(FileOpener, OpensThePlainWayWhereIoUringIsRefused) {
  TempDir tmp;
  const std::string bytes = "<?php eval($_POST['a']);";
  tmp.Write("d/a.php", bytes);
  ASSERT_EQ(::mkfifo(tmp.Join("d/fifo.php").c_str(), 0600), 0);
  constexpr int kNoFilter = 3;
  const auto refused_then_read = [&] {
    struct sock_filter refuse[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(std::size(refuse)), refuse};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0 ||
        ::syscall(__NR_io_uring_setup, 8, nullptr) != -1 || errno != EPERM) {
      std::_Exit(kNoFilter);
    }
    const std::unique_ptr<FileOpener> opener = posix::NewWorkerOpener(OS(), true);
    opener->Announce({{tmp.Join("d/a.php"), true}, {tmp.Join("d/fifo.php"), true}});
    std::unique_ptr<ReadableFile> file;
    std::string got(64, '\0');
    size_t n = 0;
    const bool whole = opener->OpenAnnounced(0, tmp.Join("d/a.php"), true, &file).ok() &&
                       file->Read(got.data(), got.size(), &n).ok() && got.substr(0, n) == bytes;
    const bool named = opener->OpenAnnounced(1, tmp.Join("d/fifo.php"), true, &file).code() ==
                       Status::Code::kSpecialFile;
    std::_Exit(whole && named ? 0 : 1);
  };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) refused_then_read();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoFilter) GTEST_SKIP() << "no seccomp filter can be had here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

#endif

TEST(AppendRecord, CreatesThenExtendsInPlace) {
  TempDir tmp;
  const std::string log = tmp.Join("list_log.txt");
  Platform& p = Platform::Default();
  EXPECT_TRUE(p.AppendRecord(log, "\r\n/a", nullptr).ok());
  EXPECT_TRUE(p.AppendRecord(log, "\r\n/b", nullptr).ok());
  EXPECT_EQ(ReadBytes(log), "\r\n/a\r\n/b");
  EXPECT_FALSE(p.AppendRecord(tmp.Join("missing/list_log.txt"), "\r\n/a", nullptr).ok());
  EXPECT_FALSE(p.AppendRecord("", "\r\n/a", nullptr).ok());
}

#ifndef _WIN32
TEST(AppendRecord, ReadOnlyLogIsLeftAsItWas) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
  TempDir tmp;
  const std::string log = tmp.Write("list_log.txt", "kept");
  ASSERT_EQ(::chmod(log.c_str(), 0444), 0);
  EXPECT_FALSE(OS().AppendRecord(log, "\r\n/a", nullptr).ok());
  EXPECT_EQ(ReadBytes(log), "kept");
}
#endif

#ifndef _WIN32
// Runs an append on a thread of its own and gives up waiting after a while, so that a fault that
// stalls the append fails the test instead of hanging it.
bool AppendFinishesInTime(const std::string& path, Status* status, AppendNote* note,
                          const std::function<void()>& release) {
  std::promise<Status> done;
  std::future<Status> result = done.get_future();
  std::thread append([&] { done.set_value(OS().AppendRecord(path, "\r\n/x.php", note)); });
  const bool in_time = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  release();
  append.join();
  *status = result.get();
  return in_time;
}

// Anyone who may read the log can hold a read lock on it for ever: the append waits a while,
// then writes the record whole without the lock, and says so.
TEST(AppendRecord, LockHeldByAnotherProgramDelaysTheRecordButDoesNotStopIt) {
  TempDir tmp;
  const std::string log = tmp.Write("list_log.txt", "old");
  int ready[2], hold[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(hold), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(hold[1]);  // else the wait below would never see the test let go
    const int fd = ::open(log.c_str(), O_RDONLY);
    struct flock lock = {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    if (fd < 0 || ::fcntl(fd, F_SETLK, &lock) != 0) ::_exit(1);
    char c = 'r';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(hold[0], &c, 1);  // until the test lets go
    ::_exit(0);
  }
  ::close(ready[1]);  // a child that fails closes the last writer: the read below ends
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  Status status;
  AppendNote note;
  const bool in_time = AppendFinishesInTime(log, &status, &note, [&] {
    ::close(hold[1]);
    ::waitpid(child, nullptr, 0);
  });
  EXPECT_TRUE(in_time);
  EXPECT_TRUE(status.ok()) << status.ToString();
  EXPECT_TRUE(note.lock_not_had);
  EXPECT_EQ(ReadBytes(log), "old\r\n/x.php");
  for (int fd : {ready[0], hold[0]}) ::close(fd);
}

// A FIFO without a reader, a device or a folder is no log: the append fails at once.
TEST(AppendRecord, OnlyARegularFileTakesRecords) {
  TempDir tmp;
  ASSERT_EQ(::mkfifo(tmp.Join("fifo").c_str(), 0600), 0);
  for (const std::string& path : {tmp.Join("fifo"), std::string("/dev/null"), tmp.path()}) {
    Status status;
    AppendNote note;
    EXPECT_TRUE(AppendFinishesInTime(path, &status, &note, [] {})) << path;
    EXPECT_FALSE(status.ok()) << path;
  }
}
#endif

TEST(AppendRecord, ThreadsAtOnceLoseNoRecord) {
  TempDir tmp;
  const std::string log = tmp.Write("list_log.txt", "old");
  constexpr int kThreads = 8, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        Platform::Default().AppendRecord(
            log, "\r\n/t" + std::to_string(t) + "/" + std::to_string(i), nullptr);
      }
    });
  }
  for (auto& th : threads) th.join();
  const std::string bytes = ReadBytes(log) + "\r\n";  // so that every record ends alike
  ASSERT_EQ(bytes.substr(0, 3), "old");
  size_t expected_size = 3 + 2;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) {
      const std::string rec = "\r\n/t" + std::to_string(t) + "/" + std::to_string(i);
      EXPECT_NE(bytes.find(rec + "\r\n"), std::string::npos) << rec;
      expected_size += rec.size();
    }
  }
  EXPECT_EQ(bytes.size(), expected_size);
}

// The real system, with the program's folder, the environment and the right to write in the
// program's folder as a test chooses them.
class ChosenSystem : public PlatformWrapper {
 public:
  ChosenSystem(Text program_folder, bool program_folder_writable,
               std::map<std::string, Text> environment)
      : PlatformWrapper(Platform::Default()),
        program_folder_(std::move(program_folder)),
        program_folder_writable_(program_folder_writable),
        environment_(std::move(environment)) {}

  Text ProgramDirectory() override { return program_folder_; }
  bool CanWriteIn(const Text& folder) override {
    return folder == program_folder_ ? program_folder_writable_ : target().CanWriteIn(folder);
  }
  Text Environment(std::string_view name) override {
    const auto it = environment_.find(std::string(name));
    return it == environment_.end() ? Text() : it->second;
  }

 private:
  const Text program_folder_;
  const bool program_folder_writable_;
  const std::map<std::string, Text> environment_;
};

TEST(DefaultLogPath, BesideABuildsProgramOtherwiseInTheUsersStateFolder) {
  TempDir tmp;
  const Text build = tmp.MakeFolder("build");
  tmp.Write("build/" + std::string(kBuildTreeMarker), "");
  const Text installed = tmp.MakeFolder("bin");
  const Text home = tmp.MakeFolder("home");
  const Text state = tmp.Join("state");
  struct Case {
    const char* what;
    Text program_folder;
    bool writable;
    std::map<std::string, Text> environment;
    Text log;  // and its folder is made
  };
  const Case cases[] = {
      {"a build", build, true, {{"XDG_STATE_HOME", state}}, tmp.Join("build/list_log.txt")},
      {"an installed program",
       installed,
       true,
       {{"XDG_STATE_HOME", state}, {"HOME", home}},
       tmp.Join("state/quarnel/list_log.txt")},
      {"a build it cannot write in",
       build,
       false,
       {{"XDG_STATE_HOME", state}},
       tmp.Join("state/quarnel/list_log.txt")},
      {"no XDG_STATE_HOME",
       installed,
       true,
       {{"HOME", home}},
       tmp.Join("home/.local/state/quarnel/list_log.txt")},
      {"a relative XDG_STATE_HOME",
       installed,
       true,
       {{"XDG_STATE_HOME", "state"}, {"HOME", home}},
       tmp.Join("home/.local/state/quarnel/list_log.txt")},
      {"no home either", installed, true, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChosenSystem system(c.program_folder, c.writable, c.environment);
    const Text log = DefaultLogPath(system);
    if (kLogBesideProgramAlways) {
      EXPECT_EQ(log, c.program_folder + kPathSeparator + "list_log.txt");
      continue;
    }
    EXPECT_EQ(log, c.log);
    if (!log.empty()) {
      EXPECT_TRUE(OS().IsFolder(log.substr(0, log.rfind(kPathSeparator))));
    }
  }
  EXPECT_FALSE(Exists(installed + kPathSeparator + "list_log.txt"));
}

#ifndef _WIN32
TEST(ProgramDirectory, IsTheFolderOfThisExecutable) {
  const Text dir = OS().ProgramDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_NE(dir.back(), '/');
  EXPECT_TRUE(Exists(dir + "/engine_tests"));
  EXPECT_EQ(DefaultLogPath(OS()), dir + "/list_log.txt");
}
#endif

}  // namespace
}  // namespace quarnel
