// Fixed signatures and their changed copies (app/testdata/minisign_vectors.json, made by
// make_minisign_vectors.py with Debian's minisign): the Linux and the Windows test programs
// both run this file, so libsodium and libgcrypt meet the same cases.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "minisign.h"
#include "temp_dir.h"

namespace vorn::test {

namespace {

const nlohmann::json& vectors() {
    static const nlohmann::json v =
        nlohmann::json::parse(read_text(source_dir() / "app/testdata/minisign_vectors.json"));
    return v;
}

std::string key_text(const std::string& name) {
    return vectors()["keys"][name];
}

std::string signature_text(const std::string& name) {
    return vectors()["signatures"][name];
}

// The signed file: ASCII and a NUL byte, which JSON carries as they are.
std::string file_bytes() {
    return vectors()["file"];
}

}  // namespace

TEST(MinisignVectors, EachCheckEndsAsMinisignsOwnWould) {
    for (const auto& check : vectors()["checks"]) {
        const std::string key_name = check[0], sig_name = check[1], expected = check[3];
        const bool changed = check[2];
        SCOPED_TRACE(key_name + " / " + sig_name + (changed ? " / changed file" : ""));
        auto key = app::read_minisign_key(key_text(key_name));
        auto sig = app::read_minisign_signature(signature_text(sig_name));
        ASSERT_TRUE(key) << key.error().text();
        ASSERT_TRUE(sig) << sig.error().text();
        const auto verified = app::verify_minisign(*key, *sig, file_bytes() + (changed ? "x" : ""));
        EXPECT_EQ(verified ? "" : verified.error().text(), expected);
    }
}

TEST(MinisignVectors, TheFormAndTheSignedVersionAreRead) {
    for (const auto& reading : vectors()["readings"]) {
        const std::string name = reading[0], form = reading[1], version = reading[2];
        auto sig = app::read_minisign_signature(signature_text(name));
        ASSERT_TRUE(sig) << name;
        EXPECT_EQ(sig->prehashed, form == "ED") << name;
        EXPECT_EQ(app::signed_version(sig->trusted_comment), version) << name;
    }
}

TEST(MinisignVectors, DamagedKeysAndSignaturesAreNotRead) {
    for (const std::string text : vectors()["unreadable_keys"]) {
        auto key = app::read_minisign_key(text);
        ASSERT_FALSE(key) << text;
        EXPECT_EQ(key.error().text(), "the update key is not a minisign public key");
    }
    for (const std::string text : vectors()["unreadable_signatures"]) {
        auto sig = app::read_minisign_signature(text);
        ASSERT_FALSE(sig) << text;
        EXPECT_EQ(sig.error().text(), "the update signature is not a minisign signature");
    }
}

}  // namespace vorn::test
