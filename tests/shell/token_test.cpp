#include "os/secret_store.hpp"
#include "shell/token.hpp"

#include <gtest/gtest.h>

using namespace qv;

// Runs against the private keyring that the isolated test environment starts.
TEST(Token, RoundTripThroughTheKeyring)
{
    ASSERT_TRUE(delete_api_token()); // nothing stored: still success
    EXPECT_FALSE(load_api_token());
    EXPECT_EQ(require_token().error().message, "not authenticated");

    ASSERT_TRUE(store_api_token("tok-1 with spaces "));
    EXPECT_EQ(load_api_token(), "tok-1 with spaces "); // not trimmed
    ASSERT_TRUE(store_api_token("tok-2")); // replaces, never duplicates
    EXPECT_EQ(require_token().value(), "tok-2");

    ASSERT_TRUE(store_api_token("")); // an empty secret is an empty token, not an absent one
    auto empty = load_api_token();
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, "");

    ASSERT_TRUE(delete_api_token());
    ASSERT_TRUE(delete_api_token());
    EXPECT_FALSE(load_api_token());
}

TEST(Token, EntriesAreKeptApartAndFailuresUseTheStoreTexts)
{
    os::SecretEntry api(kCredentialService, kApiTokenUser);
    os::SecretEntry other(kCredentialService, "spotify-oauth");
    ASSERT_TRUE(other.set_password("{\"refresh\":\"r\"}"));
    ASSERT_TRUE(api.set_password("a"));
    EXPECT_EQ(other.get_password().value(), "{\"refresh\":\"r\"}");
    EXPECT_EQ(api.get_password().value(), "a");

    ASSERT_TRUE(other.delete_credential());
    EXPECT_EQ(other.get_password().error().message, "No matching entry found in secure storage");
    EXPECT_EQ(other.delete_credential().error().message, "No matching entry found in secure storage");
    EXPECT_EQ(api.get_password().value(), "a");

    ASSERT_TRUE(api.set_password(std::string("\xFF\xFE", 2)));
    EXPECT_EQ(api.get_password().error().message, "Data is not UTF-8 encoded");
    EXPECT_FALSE(load_api_token());
    ASSERT_TRUE(delete_api_token());
}
