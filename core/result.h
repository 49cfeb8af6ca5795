#pragma once
// Failures are values: every core operation returns a Result carrying either its value or a
// CoreError. Nothing in the core's API throws.

#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace vorn::core {

// A core operation's failure: a message written by the core, or an operating-system error
// (a file operation, a program start, a write to the text sink).
class CoreError {
public:
    enum class Kind { Message, Io };

    static CoreError message(std::string text) { return CoreError(Kind::Message, std::move(text), 0); }
    // An operating-system error with the system's own code (errno on POSIX, a Windows error
    // code such as GetLastError's on Windows); shown as the system's text and " (os error N)".
    static CoreError os(int code);
    // An error code as a library reports it. On Windows the C library's errno values (the
    // generic category) are not the system's codes and keep the C library's texts.
    static CoreError os(const std::error_code& ec);
    // The same, with the whole text already found (a Windows module's own message table).
    static CoreError os_text(int code, std::string text) {
        return CoreError(Kind::Io, std::move(text), code);
    }
    // An operating-system-style error that carries no code, such as "failed to write whole buffer".
    static CoreError io(std::string text) { return CoreError(Kind::Io, std::move(text), 0); }
    // The C library's errno of a call that just failed.
    static CoreError from_errno();

    Kind kind() const { return kind_; }
    bool is_message() const { return kind_ == Kind::Message; }
    // The system error code of an Io error; 0 when it carries none.
    int code() const { return code_; }
    // The text shown to the user: see core_error_text.
    const std::string& text() const { return text_; }

private:
    CoreError(Kind kind, std::string text, int code)
        : kind_(kind), text_(std::move(text)), code_(code) {}

    Kind kind_;
    std::string text_;
    int code_;
};

// The text of an error: the message itself, or the system's description of the code followed
// by " (os error N)".
inline const std::string& core_error_text(const CoreError& e) { return e.text(); }

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(CoreError error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const CoreError& error() const { return std::get<1>(v_); }

private:
    std::variant<T, CoreError> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(CoreError error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const CoreError& error() const { return error_; }

private:
    CoreError error_ = CoreError::message("");
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace vorn::core

// Returns the error of a failed Result from the enclosing function.
#define VORN_TRY(expr)                                  \
    do {                                                \
        auto&& vorn_try_result_ = (expr);               \
        if (!vorn_try_result_) return vorn_try_result_.error(); \
    } while (0)
