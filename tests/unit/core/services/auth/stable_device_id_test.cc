/*
 * Checks how a device gets an identifier that stays the same between launches. A machine id read
 * from files is turned into a UUID-shaped value, a random UUID stands in when there is none, and
 * the result is kept in the credential store. Tests either point DesktopMachineId at files in a
 * temporary directory or hand StableDeviceId a reader of their own. A second store over the same
 * credential file plays the part of a later launch.
 */
#include <regex>

#include <gtest/gtest.h>

#include "core/services/auth/desktop_machine_id.h"
#include "core/services/auth/secure_credential_store.h"
#include "core/services/auth/stable_device_id.h"
#include "platform/async/run.h"
#include "platform/io/file_util.h"
#include "tests/fakes/temp_dir.h"

namespace nelvo {
using namespace nelvo::platform;
using nelvo::test::TempDir;

namespace {

// Checks the shape only, in lower-case hex; version and variant digits are tested by position
// where they matter.
const std::regex kUuid("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");

class StableDeviceIdTest : public ::testing::Test {
 protected:
  // The paths are set through a static call and outlast the fixture, so they are reset to keep one
  // test's files out of the next.
  void TearDown() override { DesktopMachineId::setPathsForTesting({}); }
  std::shared_ptr<LinuxFileCredentialBackend> backend() {
    return std::make_shared<LinuxFileCredentialBackend>(tmp.path() + "/cfg", nullptr);
  }
  // The order of the paths is the order of the search. Returns void because ASSERT_TRUE needs that
  // in the function that holds it.
  void machineFiles(const std::string& first, const std::string& second) {
    ASSERT_TRUE(writeFileAtomic(tmp.file("machine-id"), first));
    ASSERT_TRUE(writeFileAtomic(tmp.file("dbus-machine-id"), second));
    DesktopMachineId::setPathsForTesting({tmp.file("machine-id"), tmp.file("dbus-machine-id")});
  }
  TempDir tmp;
};

TEST_F(StableDeviceIdTest, MachineIdIsReadTrimmedFromTheFirstNonEmptyFile) {
  // Blanks and a newline count as empty once trimmed, so the second file is used.
  machineFiles("  \n", "0123456789abcdef0123456789abcdef\n");
  EXPECT_EQ(runTask(DesktopMachineId::read()), "0123456789abcdef0123456789abcdef");
  machineFiles("fedcba9876543210fedcba9876543210\n", "other");
  EXPECT_EQ(runTask(DesktopMachineId::read()), "fedcba9876543210fedcba9876543210");
  DesktopMachineId::setPathsForTesting({tmp.file("missing-1"), tmp.file("missing-2")});
  EXPECT_FALSE(runTask(DesktopMachineId::read()));
}

TEST_F(StableDeviceIdTest, IdentifierIsDerivedFromTheMachineIdAndNeverEqualsIt) {
  const std::string machineId = "fedcba9876543210fedcba9876543210";
  machineFiles(machineId + "\n", "");
  SecureCredentialStore store(backend());
  StableDeviceId first(store);
  std::string id = runTask(first.resolve());
  EXPECT_TRUE(std::regex_match(id, kUuid)) << id;
  // Not even the first eight digits, "fedcba98", may show up in the identifier.
  EXPECT_EQ(id.find(machineId.substr(0, 8)), std::string::npos);
  // The file ends in a newline and this argument does not, so equality also shows that trimming
  // comes before deriving.
  EXPECT_EQ(id, StableDeviceId::deriveFromMachineId(machineId));
  EXPECT_NE(id, StableDeviceId::deriveFromMachineId("another-machine"));
  EXPECT_EQ(runTask(store.readGeneric("stable_device_id")), id);

  // A later launch: the same value.
  SecureCredentialStore again(backend());
  StableDeviceId second(again);
  EXPECT_EQ(runTask(second.resolve()), id);
}

TEST_F(StableDeviceIdTest, WithoutMachineIdARandomUuidIsMadeOnceAndKept) {
  SecureCredentialStore store(backend());
  // A reader that finds nothing keeps the id of the machine running the test out of the result.
  auto none = []() -> Task<std::optional<std::string>> { co_return std::nullopt; };
  StableDeviceId first(store, none);
  std::string id = runTask(first.resolve());
  EXPECT_TRUE(std::regex_match(id, kUuid)) << id;
  // Position 14 follows "8 digits, dash, 4 digits, dash" and holds the version; position 19, one
  // group further, holds the variant, which is 8, 9, a or b.
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
  EXPECT_EQ(runTask(first.resolve()), id);

  // A new random UUID would differ, so an equal value here must have come from the file.
  SecureCredentialStore again(backend());
  StableDeviceId second(again, none);
  EXPECT_EQ(runTask(second.resolve()), id);
}

TEST_F(StableDeviceIdTest, BlankStoredValueCountsAsNothingAndAStoredValueIsNotOverwritten) {
  SecureCredentialStore store(backend());
  auto none = []() -> Task<std::optional<std::string>> { co_return std::nullopt; };
  runTask(store.writeGeneric("stable_device_id", "   "));
  StableDeviceId first(store, none);
  std::string made = runTask(first.resolve());
  EXPECT_NE(made, "   ");
  EXPECT_EQ(runTask(store.readGeneric("stable_device_id")), made);

  // A machine id that turns up later wins over the stored value and is trimmed, yet the UUID made
  // earlier stays in the store.
  auto fixed = []() -> Task<std::optional<std::string>> { co_return std::string(" machine-derived "); };
  StableDeviceId second(store, fixed);
  EXPECT_EQ(runTask(second.resolve()), "machine-derived");
  EXPECT_EQ(runTask(store.readGeneric("stable_device_id")), made);
}

TEST(StableDeviceIdFormat, RandomUuidsAreVersionFour) {
  // One random value could fit by chance, the version digit in 1 of 16 and the variant in 4 of 16,
  // hence the repetition.
  for (int i = 0; i < 50; ++i) {
    std::string id = StableDeviceId::newRandomUuid();
    ASSERT_TRUE(std::regex_match(id, kUuid)) << id;
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
  }
}

}  // namespace

}  // namespace nelvo
