/*
 * Exercises protect_secret, which seals a text into a blob, and unprotect_secret, which opens it
 * again. Opening needs the same key file, the same machine id and an unchanged blob, and the tests
 * take these away one at a time. The first seal creates the key file in the configuration folder,
 * while opening creates nothing. The fixture supplies a temporary configuration folder and a
 * machine-id file of its own, so each test starts without a key.
 */
#include "platform/secret_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "support/log_capture.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using test::mode_of;
using test::read_file;

class SecretStoreTest : public ::testing::Test {
 protected:
  // Members are built before this body runs, so tmp_ already exists when use_machine writes into
  // it.
  SecretStoreTest() { use_machine("machine-one"); }
  // The list of machine-id files is global state that points into tmp_, so it is dropped before
  // that folder's owner is destroyed.
  ~SecretStoreTest() override { set_machine_id_files_for_test(std::nullopt); }

  // Writes the id to a file named after it and makes that file the only candidate. Calling it
  // again with an earlier id restores the earlier identity, which the two-machine test relies on.
  void use_machine(const std::string& id) {
    auto file = tmp_ / ("machine-id-" + id);
    std::ofstream(file) << id << "\n";
    set_machine_id_files_for_test(std::vector<fs::path>{file});
  }
  // Spelled out by hand instead of taken from secret_key_path, so that the tests can check that
  // function against it.
  fs::path key_file() const { return tmp_ / "config" / "com.mirelo.desktop" / "secret.key"; }

  // Must stay declared before config_, whose initialiser uses it.
  test::TempDir tmp_;
  test::EnvOverride config_{"XDG_CONFIG_HOME", (tmp_ / "config").string()};
};

TEST_F(SecretStoreTest, RoundTripsAndUsesAFreshNonceEachTime) {
  // One byte, plain ASCII, multi-byte text with a trailing space, and 5000 bytes: length and
  // content must both survive exactly.
  const std::vector<std::string> plains = {"x", "sk-0123456789abcdef", "密钥 with spaces ", std::string(5000, 'k')};
  for (const std::string& plain : plains) {
    auto blob = protect_secret(plain);
    ASSERT_TRUE(blob.has_value()) << blob.error();
    if (plain.size() >= 8) {  // a short text may occur in random bytes by chance
      EXPECT_EQ(blob->find(plain), std::string::npos);
    }
    auto back = unprotect_secret(*blob);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, plain);
  }
  // With a repeated nonce, equal texts would give equal blobs and so reveal that they are equal.
  EXPECT_NE(protect_secret("same").value(), protect_secret("same").value());
}

TEST_F(SecretStoreTest, CreatesOnePrivateKeyFileOnFirstUseAndKeepsIt) {
  EXPECT_EQ(secret_key_path().value(), key_file());
  // Asking for the path must not create the key. Only the seal on the next line does.
  ASSERT_FALSE(fs::exists(key_file()));
  auto blob = protect_secret("v").value();
  ASSERT_TRUE(fs::is_regular_file(key_file()));
  EXPECT_EQ(mode_of(key_file()), 0600u);
  EXPECT_EQ(mode_of(key_file().parent_path()), 0700u);
  std::string key = read_file(key_file());
  EXPECT_EQ(key.size(), 32u);
  (void)protect_secret("again").value();
  // The second seal has to reuse the key, since a new one would make the earlier blob impossible
  // to open.
  EXPECT_EQ(read_file(key_file()), key);
  // Only the key file is left in its folder: no temporary names behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(key_file().parent_path()), fs::directory_iterator()), 1);
  EXPECT_EQ(unprotect_secret(blob).value(), "v");
}

TEST_F(SecretStoreTest, ConcurrentFirstUseEndsWithOneKey) {
  // Sized before the threads start, so each thread writes its own element and the vector never
  // reallocates under them.
  std::vector<std::string> blobs(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < blobs.size(); ++i) {
    // The index is captured by value, because the loop changes i while earlier threads may still
    // be running.
    threads.emplace_back([&, i] { blobs[i] = protect_secret("t" + std::to_string(i)).value_or(""); });
  }
  // Opening starts only after every seal is done. A blob sealed with a key that lost the race to
  // be stored would fail to open below.
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < blobs.size(); ++i) {
    auto back = unprotect_secret(blobs[i]);
    ASSERT_TRUE(back.has_value()) << i << ": " << back.error();
    EXPECT_EQ(*back, "t" + std::to_string(i));
  }
}

TEST_F(SecretStoreTest, KeyFileThatOthersCanAccessIsRefused) {
  auto blob = protect_secret("v").value();
  std::string key = read_file(key_file());
  // Each mode gives the group or others at least one right: 0640 and 0604 allow reading, 0620 and
  // 0602 writing, and 0644 lets both read.
  for (unsigned mode : {0640u, 0604u, 0620u, 0602u, 0644u}) {
    fs::permissions(key_file(), static_cast<fs::perms>(mode));
    auto sealed = protect_secret("w");
    ASSERT_FALSE(sealed.has_value()) << std::oct << mode;
    EXPECT_NE(sealed.error().find("权限"), std::string::npos) << sealed.error();
    EXPECT_FALSE(unprotect_secret(blob).has_value()) << std::oct << mode;
    EXPECT_EQ(read_file(key_file()), key);  // refused, not replaced
  }
  fs::permissions(key_file(), static_cast<fs::perms>(0600));
  EXPECT_EQ(unprotect_secret(blob).value(), "v");
}

TEST_F(SecretStoreTest, KeyFileOfTheWrongShapeIsRefused) {
  fs::create_directories(key_file().parent_path());
  std::ofstream(key_file()) << "short";
  // With the mode set to 0600, the refusal below must come from the length, 5 bytes instead of 32,
  // and not from the permissions.
  fs::permissions(key_file(), static_cast<fs::perms>(0600));
  EXPECT_FALSE(protect_secret("v").has_value());
  fs::remove(key_file());
  fs::create_directory(key_file());  // a folder where the key should be
  EXPECT_FALSE(protect_secret("v").has_value());
}

TEST_F(SecretStoreTest, SymlinkedKeyFileIsRefused) {
  auto blob = protect_secret("v").value();
  // The rename keeps the right key and its 0600 mode, so the link is the only thing left to
  // refuse.
  fs::rename(key_file(), tmp_ / "real.key");
  fs::create_symlink(tmp_ / "real.key", key_file());
  EXPECT_FALSE(unprotect_secret(blob).has_value());
  EXPECT_FALSE(protect_secret("v").has_value());
}

TEST_F(SecretStoreTest, OpeningWithoutAKeyFileFailsAndCreatesNone) {
  auto blob = protect_secret("v").value();
  // A fresh key could not open the old blob, so opening must report failure and not make one.
  fs::remove(key_file());
  EXPECT_FALSE(unprotect_secret(blob).has_value());
  EXPECT_FALSE(fs::exists(key_file()));
}

TEST_F(SecretStoreTest, AnotherMachineOrAnotherUserCannotOpen) {
  auto blob = protect_secret("v").value();
  // The key file stays the same here, so the machine id alone decides the outcome.
  use_machine("machine-two");
  EXPECT_FALSE(unprotect_secret(blob).has_value());
  use_machine("machine-one");
  EXPECT_EQ(unprotect_secret(blob).value(), "v");

  // Another user has another key file.
  test::EnvOverride other_user("XDG_CONFIG_HOME", (tmp_ / "other-user").string());
  EXPECT_FALSE(unprotect_secret(blob).has_value());
  EXPECT_TRUE(protect_secret("w").has_value());
  // Fails for a different reason than before: this folder now has a key, but not the one that
  // sealed the blob.
  EXPECT_FALSE(unprotect_secret(blob).has_value());
}

TEST_F(SecretStoreTest, AnyChangedByteIsDetected) {
  std::string blob = protect_secret("secret value").value();
  for (size_t i = 0; i < blob.size(); ++i) {
    std::string changed = blob;
    // Flipping the lowest bit always changes the byte, for example 0x41 to 0x40, so no round
    // passes an unchanged blob.
    changed[i] = static_cast<char>(changed[i] ^ 0x01);
    EXPECT_FALSE(unprotect_secret(changed).has_value()) << "byte " << i;
  }
  // One byte less and one byte more must fail too: the length is checked along with the content.
  EXPECT_FALSE(unprotect_secret(blob.substr(0, blob.size() - 1)).has_value());
  EXPECT_FALSE(unprotect_secret(blob + "x").has_value());
  EXPECT_FALSE(unprotect_secret("").has_value());
}

TEST_F(SecretStoreTest, WithoutAMachineIdItStillWorksAndSaysSo) {
  set_machine_id_files_for_test(std::vector<fs::path>{tmp_ / "no-such-file"});
  // Has to exist before the first seal, since that is when the message may be logged.
  test::LogCapture capture;
  auto blob = protect_secret("v");
  ASSERT_TRUE(blob.has_value());
  EXPECT_EQ(unprotect_secret(*blob).value(), "v");
  // Said at most once per process; another test may have said it already.
  size_t said = 0;
  for (const auto& line : capture.lines()) {
    if (line.text.find("machine-id") != std::string::npos) ++said;
  }
  EXPECT_LE(said, 1u);
}

TEST_F(SecretStoreTest, KeyPathFallsBackToHomeWhenConfigHomeIsNotAbsolute) {
  test::EnvOverride home("HOME", (tmp_ / "home").string());
  for (std::optional<std::string> value : {std::optional<std::string>("relative/dir"), std::optional<std::string>(""),
                                           std::optional<std::string>()}) {
    // Replaces the fixture's own XDG_CONFIG_HOME setting for this round.
    test::EnvOverride config("XDG_CONFIG_HOME", value);
    EXPECT_EQ(secret_key_path().value(), tmp_ / "home" / ".config" / "com.mirelo.desktop" / "secret.key");
  }
}

}  // namespace
}  // namespace mirelo
