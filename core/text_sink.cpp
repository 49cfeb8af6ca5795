/*
 * Sends progress text to a sink: the line helpers join prefix, text and line feed into one string
 * and pass it on in a single write call, which standard output repeats until all bytes are out or
 * an error ends it.
 */
#include "text_sink.h"

#include <unistd.h>

#include <cerrno>

namespace vorn::core {

Status StdoutSink::write(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(1, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return CoreError::from_errno();
        // Zero bytes without an error would make the loop spin forever, so it counts as a failure.
        if (n == 0) return CoreError::io("failed to write whole buffer");
        // A pipe may take only part: if 4 of 10 bytes went out, the last 6 are tried next.
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

namespace {
Status write_with(TextSink& sink, std::string_view prefix, std::string_view text) {
    std::string line;
    line.reserve(prefix.size() + text.size() + 1);
    line.append(prefix).append(text).append("\n");
    return sink.write(line);
}
}  // namespace

Status write_step(TextSink& sink, std::string_view title) { return write_with(sink, "==> ", title); }
Status write_detail(TextSink& sink, std::string_view text) { return write_with(sink, "  ", text); }
Status write_note(TextSink& sink, std::string_view text) { return write_with(sink, "Note: ", text); }
Status write_line(TextSink& sink, std::string_view text) { return write_with(sink, "", text); }

}  // namespace vorn::core
