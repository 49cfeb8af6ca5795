#pragma once
// Where core operations write their progress: "==> " step headers, details indented by two
// spaces, "Note: " advice. A write that fails ends the operation.

#include <string>
#include <string_view>

#include "result.h"

namespace vorn::core {

class TextSink {
public:
    virtual ~TextSink() = default;
    virtual Status write(std::string_view text) = 0;
};

// Standard output, unbuffered so progress shows while a long step runs.
class StdoutSink final : public TextSink {
public:
    Status write(std::string_view text) override;
};

class BufferSink final : public TextSink {
public:
    Status write(std::string_view text) override {
        buffer_.append(text);
        return {};
    }
    const std::string& text() const { return buffer_; }

private:
    std::string buffer_;
};

class DiscardSink final : public TextSink {
public:
    Status write(std::string_view) override { return {}; }
};

// Line helpers; each writes one line and its line feed.
Status write_step(TextSink& sink, std::string_view title);    // "==> title"
Status write_detail(TextSink& sink, std::string_view text);   // "  text"
Status write_note(TextSink& sink, std::string_view text);     // "Note: text"
Status write_line(TextSink& sink, std::string_view text);     // "text"

}  // namespace vorn::core
