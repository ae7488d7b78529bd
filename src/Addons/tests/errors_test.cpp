// The add-on errors: one family under ks_exception, carrying the message alone.

#include "src/Addons/errors.hpp"

#include <gtest/gtest.h>

#include <type_traits>

namespace errors = aerovane::addons::errors;

namespace {

// Runs one test body over each class in Leaves, then checks the shared base for long texts,
// origins and the throw callback. The fixture is empty because it only carries the type parameter;
// a new error class is covered by adding it to Leaves.
template <typename E>
class AddonErrorTest : public ::testing::Test
{
};

using Leaves = ::testing::Types<errors::error_loading_config_file, errors::no_metadata_file_found,
                                errors::error_loading_metadata_file, errors::error_loading_menubar_items_file,
                                errors::unable_to_create_addon_storage_dir, errors::duplicate_registration_attempt,
                                errors::av_version_too_old, errors::av_version_too_recent,
                                errors::invalid_resource_path>;
TYPED_TEST_SUITE(AddonErrorTest, Leaves);

TYPED_TEST(AddonErrorTest, IsCaughtAsACoreExceptionWithItsMessage)
{
    // These fail at compile time, before a test runs. A thrown object has to be copyable, hence
    // the third one.
    static_assert(std::is_base_of_v<errors::error, TypeParam>);
    static_assert(std::is_base_of_v<ks_exception, TypeParam>);
    static_assert(std::is_copy_constructible_v<TypeParam>);
    try {
        throw TypeParam("add-on 'org.example.a' went wrong");
    } catch (const ks_exception& e) {
        EXPECT_STREQ(e.what(), "add-on 'org.example.a' went wrong");
        EXPECT_STREQ(e.getMessage(), "add-on 'org.example.a' went wrong");
        EXPECT_EQ(e.getFormattedMessage(), "add-on 'org.example.a' went wrong");
        EXPECT_STREQ(e.getOrigin(), "");
        // The catch above is by reference to the base, so the thrown object keeps its full type;
        // the cast would give null if it had been reduced to a ks_exception.
        EXPECT_NE(dynamic_cast<const TypeParam*>(&e), nullptr);
    }
}

TEST(AddonErrors, BaseKeepsOriginAndCutsLongTexts)
{
    // Of 1500 characters the first 1023 are kept. The origin is held apart and is not affected by
    // the cut.
    const errors::error e(std::string(1500, 'm'), "origin");
    EXPECT_EQ(std::string(e.getMessage()), std::string(1023, 'm'));
    EXPECT_STREQ(e.getOrigin(), "origin");
    // A null origin reads back as an empty string, so callers of getOrigin need no null check for
    // it.
    const errors::error fromC("message", nullptr);
    EXPECT_STREQ(fromC.getOrigin(), "");

    // A path long enough to pass the limit is cut, not overrun.
    const errors::no_metadata_file_found leaf("unable to find add-on metadata file '/" + std::string(2000, 'p') + "'");
    EXPECT_EQ(std::string(leaf.what()).size(), 1023u);
}

TEST(AddonErrors, ThrowHookSeesEveryAddonError)
{
    std::string seen;
    // The callback holds a reference to the local string, so it has to be unset before this test
    // returns.
    ksSetThrowCallback([&seen](const char* message, const char*, const ks_location& where) {
        seen = message;
        EXPECT_FALSE(where.isValid());
    });
    // Nothing is thrown here: constructing the error is enough to reach the callback.
    const errors::invalid_resource_path e("addon-specific resource path '/x' shouldn't start with a '/'");
    ksSetThrowCallback(nullptr);
    EXPECT_EQ(seen, "addon-specific resource path '/x' shouldn't start with a '/'");
}

} // namespace
