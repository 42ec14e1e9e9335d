/*
 * Exercises the helpers that choose a socket path, resolve a group, set access on a bound socket
 * and remove its file. The path, access and removal tests work on real files in a directory under
 * /tmp that the fixture creates for each test and deletes with all its contents. BindSocket
 * supplies the sockets that the access and removal tests act on. Two tests change state of the
 * whole process, namely TMPDIR and the umask.
 */
#include "sdk/backend/grpcplugin/unix_socket.h"

#include <grp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vontra::sdk::backend::grpcplugin {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

class SocketDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so this has to be a writable array and not
    // a pointer to a literal.
    char pattern[] = "/tmp/vtsXXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(SocketDir, NewSocketPathIsAFreeNameBeginningWithPlugin) {
  auto first = NewSocketPath(dir_);
  // The trailing slash must not show up as a double slash, so both paths match the same pattern.
  auto second = NewSocketPath(dir_ + "/");
  ASSERT_TRUE(first.ok()) << first.error().Message();
  ASSERT_TRUE(second.ok());
  EXPECT_THAT(*first, MatchesRegex(dir_ + "/plugin[0-9]+"));
  EXPECT_THAT(*second, MatchesRegex(dir_ + "/plugin[0-9]+"));
  EXPECT_NE(*first, *second);
  EXPECT_FALSE(std::filesystem::exists(*first));  // the temporary file is gone again
}

TEST_F(SocketDir, NewSocketPathInAMissingDirectory) {
  auto path = NewSocketPath(dir_ + "/missing");
  ASSERT_FALSE(path.ok());
  EXPECT_THAT(path.error().Message(), StartsWith("open " + dir_ + "/missing/plugin"));
  EXPECT_THAT(path.error().Message(), HasSubstr(": no such file or directory"));
}

TEST_F(SocketDir, NewSocketPathTooLongForASocket) {
  // On Linux sun_path holds 108 bytes including the final NUL. The 14 bytes of dir_ grow by 11 per
  // round and stop at 113, so the directory alone is already too long.
  std::string deep = dir_;
  while (deep.size() < 110) deep += "/dddddddddd";
  std::filesystem::create_directories(deep);
  auto path = NewSocketPath(deep);
  ASSERT_FALSE(path.ok());
  EXPECT_THAT(path.error().Message(), HasSubstr("is longer than 107 bytes"));
}

TEST(SocketDirectory, ConfiguredElseTemporary) {
  EXPECT_EQ(SocketDirectory("/run/plugins"), "/run/plugins");
  ::setenv("TMPDIR", "/var/tmp", 1);
  // An empty and a null setting count the same: TMPDIR is used, and /tmp once that is unset.
  EXPECT_EQ(SocketDirectory(""), "/var/tmp");
  EXPECT_EQ(SocketDirectory(nullptr), "/var/tmp");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(SocketDirectory(nullptr), "/tmp");
}

TEST(LookupGroupID, NumbersNamesAndUnknownGroups) {
  EXPECT_EQ(*LookupGroupID("0"), 0u);
  EXPECT_EQ(*LookupGroupID("4242"), 4242u);  // an ID needs no entry in the group database
  const struct group* root = ::getgrgid(0);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(*LookupGroupID(root->gr_name), 0u);

  // A negative number and one beyond 64 bits are reported as unknown groups and not wrapped into
  // some valid ID.
  for (const std::string unknown : {"no-such-group-x", "-5", "99999999999999999999"}) {
    auto gid = LookupGroupID(unknown);
    ASSERT_FALSE(gid.ok()) << unknown;
    EXPECT_EQ(gid.error().Message(), "failed to find gid from \"" + unknown + "\": group: unknown group " + unknown);
  }
}

// A socket bound the way gRPC binds it, under the umask in force.
int BindSocket(const std::string& path) {
  // bind creates the file with the permissions the umask leaves. The caller closes the descriptor,
  // which does not delete the file.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

TEST_F(SocketDir, SocketAccessIsTheOwnerOrTheGroupWhateverTheUmask) {
  struct Case {
    std::optional<gid_t> group;
    mode_t mode;
  };
  // With an empty umask a plain bind would leave the file open to everyone, so the 0600 seen below
  // can only come from OwnerOnlyUmask.
  const mode_t before = ::umask(0);
  for (const Case& c : {Case{std::nullopt, 0600}, Case{::getgid(), 0660}}) {
    SCOPED_TRACE(c.mode);
    // The mode is written in decimal, sock384 and sock432, which gives each case its own path.
    const std::string path = dir_ + "/sock" + std::to_string(c.mode);
    int fd = -1;
    {
      OwnerOnlyUmask owner_only;
      fd = BindSocket(path);
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "as bound";
    ASSERT_FALSE(SetSocketAccess(path, c.group));
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode);
    if (c.group) {
      EXPECT_EQ(st.st_gid, *c.group);
    }
    ::close(fd);
  }
  EXPECT_EQ(::umask(before), 0u) << "the umask is given back";

  // With a group the chown comes first and is the call that fails. Without one there is no chown,
  // so the error names chmod.
  EXPECT_THAT(SetSocketAccess(dir_ + "/gone", ::getgid()).Message(),
              "chown " + dir_ + "/gone: no such file or directory");
  EXPECT_THAT(SetSocketAccess(dir_ + "/gone", std::nullopt).Message(),
              "chmod " + dir_ + "/gone: no such file or directory");
}

TEST_F(SocketDir, RemoveSocketFileDeletesOnlyASocket) {
  const std::string path = dir_ + "/sock";
  const int fd = BindSocket(path);
  RemoveSocketFile(path);
  EXPECT_FALSE(std::filesystem::exists(path));
  ::close(fd);
  const std::string plain = dir_ + "/plain";
  std::ofstream(plain) << "x";
  RemoveSocketFile(plain);
  EXPECT_TRUE(std::filesystem::exists(plain));
}

}  // namespace
}  // namespace vontra::sdk::backend::grpcplugin
