// Update signatures against what the real minisign program signed.
#include <gtest/gtest.h>

#include "minisign.h"
#include "system_host.h"
#include "temp_dir.h"

namespace vorn::test {

namespace {

// Runs args[0] with the remaining words and returns its standard output. A failure is recorded but
// does not stop the test; a program that could not be started gives an empty string.
std::string run_ok(const core::Args& args) {
    core::SystemHost host;
    auto r = host.run_output(args[0], core::Args(args.begin() + 1, args.end()), std::nullopt);
    EXPECT_TRUE(r && r->success) << args[0] << ": " << (r ? r->stderr_text : r.error().text());
    return r ? r->stdout_text : "";
}

}  // namespace

TEST(Minisign, VerifiesWhatMinisignSignedAndNothingElse) {
    TempDir dir;
    const auto pub = dir / "k.pub", sec = dir / "k.key", file = dir / "f", sig = dir / "f.minisig";
    // -W makes a key without a password, so nothing waits for input.
    run_ok({"minisign", "-G", "-W", "-p", pub.string(), "-s", sec.string()});
    // The explicit length, 7 + 1 + 8 = 16, keeps the bytes after the NUL, which a plain C string
    // would cut off.
    write_text(file, std::string("payload\0with nul", 16));
    // Each pass signs the same file again into the same .minisig; -l in the second picks the form
    // that signs the file itself.
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        core::Args sign = {
            "minisign",    "-S", "-s",         sec.string(), "-m",
            file.string(), "-x", sig.string(), "-t",         "a:1\tversion:2.0.0\tb:2"};
        if (legacy) sign.push_back("-l");
        run_ok(sign);
        // The key as a file's text and as that text in Base64; the signature likewise.
        auto key = app::read_minisign_key(read_text(pub));
        auto key64 = app::read_minisign_key(run_ok({"base64", "-w0", pub.string()}));
        auto s = app::read_minisign_signature(read_text(sig));
        // Without -w0 the Base64 is wrapped into lines, so the decoder has to accept line breaks.
        auto s64 = app::read_minisign_signature(run_ok({"base64", sig.string()}));
        ASSERT_TRUE(key && key64 && s && s64);
        EXPECT_EQ(s->prehashed, !legacy);
        EXPECT_EQ(app::signed_version(s->trusted_comment), "2.0.0");
        EXPECT_TRUE(app::verify_minisign(*key, *s, read_text(file)));
        EXPECT_TRUE(app::verify_minisign(*key64, *s64, read_text(file)));

        auto changed = app::verify_minisign(*key, *s, read_text(file) + "x");
        ASSERT_FALSE(changed);
        EXPECT_EQ(changed.error().text(),
                  "the update's signature does not match the downloaded file");

        // Only the comment differs, so the file's signature still holds and the global one must
        // catch it.
        app::MinisignSignature comment = *s;
        comment.trusted_comment = "a:1\tversion:9.9.9\tb:2";
        auto forged = app::verify_minisign(*key, comment, read_text(file));
        ASSERT_FALSE(forged);
        EXPECT_EQ(forged.error().text(),
                  "the update's trusted comment does not match its signature");

        app::MinisignKey other = *key;
        // The key bytes stay right; the flipped id bit alone causes the refusal.
        other.id[0] ^= 1;
        auto wrong = app::verify_minisign(other, *s, read_text(file));
        ASSERT_FALSE(wrong);
        EXPECT_EQ(wrong.error().text(), "the update was signed with another key");
    }
}

}  // namespace vorn::test
