/*
 * Turns a launch's folder and arguments into one string of bytes and back. The layout is the
 * magic, the folder, the argument count and then the arguments, each text led by its length in
 * bytes. Decoding takes the fields off the front in that same order, so both directions must
 * change together.
 */
#include "launch_message.h"

#include <cstdint>

#include "text.h"

namespace vorn::shell::win {

namespace {

// "VLM1": the format's name and version, so a message of an older or newer app is refused
// rather than misread.
constexpr std::string_view launch_message_magic = "VLM1";

// Low byte first on any machine: 258 becomes 02 01 00 00.
void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

void put_text(std::string& out, const std::string& text) {
    put_u32(out, static_cast<std::uint32_t>(text.size()));
    out += text;
}

// Only views the bytes, which must outlive it. After a failed read its position means nothing.
class Reader {
  public:
    explicit Reader(std::string_view bytes) : rest_(bytes) {}

    std::optional<std::uint32_t> u32() {
        if (rest_.size() < 4) return std::nullopt;
        std::uint32_t v = 0;
        // Without the unsigned cast a byte such as 0xff could be sign-extended and set the higher
        // bits too.
        for (int i = 0; i < 4; ++i)
            v |= std::uint32_t(static_cast<unsigned char>(rest_[i])) << (8 * i);
        rest_.remove_prefix(4);
        return v;
    }

    std::optional<std::string> text() {
        auto size = u32();
        // Compared after the length's own four bytes are gone, so it is measured against the text
        // alone.
        if (!size || *size > rest_.size()) return std::nullopt;
        std::string_view t = rest_.substr(0, *size);
        rest_.remove_prefix(*size);
        if (!core::is_valid_utf8(t)) return std::nullopt;
        return std::string(t);
    }

    bool take(std::string_view expected) {
        if (!rest_.starts_with(expected)) return false;
        rest_.remove_prefix(expected.size());
        return true;
    }

    std::size_t left() const { return rest_.size(); }

  private:
    std::string_view rest_;
};

}  // namespace

std::string encode_launch_message(const LaunchMessage& message) {
    std::string out(launch_message_magic);
    put_text(out, message.cwd);
    put_u32(out, static_cast<std::uint32_t>(message.args.size()));
    for (const auto& arg : message.args) put_text(out, arg);
    return out;
}

std::optional<LaunchMessage> decode_launch_message(std::string_view bytes) {
    if (bytes.size() > launch_message_max_bytes) return std::nullopt;
    Reader in(bytes);
    if (!in.take(launch_message_magic)) return std::nullopt;
    LaunchMessage message;
    // The count is read even if the folder failed; neither is used until both are checked.
    auto cwd = in.text();
    auto count = in.u32();
    if (!cwd || !count) return std::nullopt;
    message.cwd = std::move(*cwd);
    // Each argument takes at least its 4-byte length: a count beyond that is a lie.
    if (*count > in.left() / 4) return std::nullopt;
    // With 11 bytes left a count of 3 has been refused already, since 11 / 4 is 2.
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto arg = in.text();
        if (!arg) return std::nullopt;
        message.args.push_back(std::move(*arg));
    }
    if (in.left() != 0) return std::nullopt;
    return message;
}

}  // namespace vorn::shell::win
