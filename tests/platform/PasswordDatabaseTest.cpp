/*
 * Looks up root and nobody, which the system's user database has to hold, and names, numbers and
 * folders it should not hold, so the results depend on the machine. Lookups are chained: a record
 * found by name or number supplies the number or home folder for the next lookup. One that finds
 * nothing gives an empty result with the error ENOENT.
 */
#include "platform/PasswordDatabase.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "tests/support/TestSupport.h"

namespace {

using namespace platform;

TEST(PasswordDatabaseTest, FindsUsersByNumberNameAndHomeFolder) {
    const auto root = FindUser(uid_t{0});
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->name, "root");
    const auto nobody = FindUser(std::string("nobody"));
    ASSERT_TRUE(nobody.has_value());
    EXPECT_EQ(nobody->uid, testsupport::NobodyUid());
    EXPECT_EQ(FindUser(nobody->uid)->homeFolder, nobody->homeFolder);
    const auto byHome = FindUserWithHomeFolder(root->homeFolder);
    ASSERT_TRUE(byHome.has_value());
    EXPECT_EQ(byHome->uid, 0u);
    EXPECT_FALSE(FindUserWithHomeFolder("/corvana/no/such/home").has_value());
}

TEST(PasswordDatabaseTest, UserNamesAndGroupMembers) {
    EXPECT_EQ(FindUser(uid_t{0})->name, "root");
    EXPECT_EQ(FindUser(testsupport::NobodyUid())->name, "nobody");
    // 4000000000 still fits an unsigned 32-bit uid_t, so this is a real lookup of an unused
    // number.
    EXPECT_FALSE(FindUser(uid_t{4000000000u}).has_value());
    const auto root = FindGroup("root");
    ASSERT_TRUE(root.has_value());
    EXPECT_FALSE(FindGroup("corvana-no-such-group").has_value());
}

TEST(PasswordDatabaseTest, WhatIsNotThereIsENOENT) {
    EXPECT_EQ(FindUser(uid_t{4000000000u}).error().value(), ENOENT);
    EXPECT_EQ(FindUser(std::string("corvana-no-such-user")).error().value(), ENOENT);
    EXPECT_EQ(FindGroup("corvana-no-such-group").error().value(), ENOENT);
    const auto root = FindGroup("root");
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->name, "root");
}

}  // namespace
