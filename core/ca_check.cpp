/*
 * Walks a certificate's DER just far enough to reach its two validity times and accepts them only
 * in one strict form, and turns the outcome of one_ca_certificate into a yes/no or an error
 * message. The walk consumes its views as it goes, so elements must be read in the order the
 * certificate holds them. one_ca_certificate itself calls back into the time check here, after it
 * has parsed the certificate. No signature or expiry is judged.
 */
#include "ca_check.h"

namespace vorn::core {

std::string no_local_ca_message(std::string_view reason) {
    return "the server has no local CA yet (" + std::string(reason) +
           "); check that the environment is running with 'sudo vorn host status' on the server";
}

namespace {

// The next DER element of `der` (one tag byte, then its length): its tag and content, with
// `der` moved past it; false when the element does not fit.
bool next_element(std::string_view& der, unsigned char& tag, std::string_view& content) {
    if (der.size() < 2) return false;
    tag = static_cast<unsigned char>(der[0]);
    std::size_t length = static_cast<unsigned char>(der[1]), at = 2;
    // In the long form the low seven bits say how many length bytes follow: 82 01 0A means two
    // bytes, a length of 266 and content starting at offset 4.
    if (length & 0x80) {
        const std::size_t bytes = length & 0x7F;
        // Zero length bytes would be the indefinite form, which DER forbids; four at most keep the
        // shifts below within 32 bits.
        if (bytes == 0 || bytes > 4 || der.size() < 2 + bytes) return false;
        length = 0;
        for (std::size_t i = 0; i < bytes; ++i)
            length = length << 8 | static_cast<unsigned char>(der[2 + i]);
        at += bytes;
    }
    // Subtracting cannot wrap, since the checks above keep the offset within the data, whereas
    // adding a huge length to the offset could.
    if (der.size() - at < length) return false;
    content = der.substr(at, length);
    der.remove_prefix(at + length);
    return true;
}

bool readable_time(unsigned char tag, std::string_view t) {
    constexpr unsigned char utc_time = 0x17, generalized_time = 0x18;
    const std::size_t year_digits = tag == utc_time ? 2 : tag == generalized_time ? 4 : 0;
    // The 11 are ten digits for month to second plus the 'Z', so a UTCTime has 13 characters and a
    // GeneralizedTime 15.
    if (year_digits == 0 || t.size() != year_digits + 11 || t.back() != 'Z') return false;
    for (char c : t.substr(0, t.size() - 1))
        if (c < '0' || c > '9') return false;
    const auto field = [&](std::size_t at, std::size_t n) {
        int v = 0;
        for (char c : t.substr(at, n)) v = v * 10 + (c - '0');
        return v;
    };
    int year = field(0, year_digits);
    if (year_digits == 2) year += year < 50 ? 2000 : 1900;  // RFC 5280's reading of UTCTime
    const int month = field(year_digits, 2), day = field(year_digits + 2, 2);
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is tested first because it indexes the table. For 270229 the year is 2027,
    // February has 28 days and the date is refused; 280229 falls in a leap year and passes.
    if (month < 1 || month > 12 || day < 1 || day > days[month - 1] + (month == 2 && leap))
        return false;
    return field(year_digits + 4, 2) <= 23 && field(year_digits + 6, 2) <= 59 &&
           field(year_digits + 8, 2) <= 59;
}

}  // namespace

bool validity_times_readable(std::string_view der) {
    unsigned char tag = 0;
    std::string_view certificate, tbs, part;
    if (!next_element(der, tag, certificate) || tag != 0x30) return false;
    if (!next_element(certificate, tag, tbs) || tag != 0x30) return false;
    if (!next_element(tbs, tag, part)) return false;
    // The version is optional: without it, the element just read is already the serial and nothing
    // more is skipped.
    if (tag == 0xA0 && !next_element(tbs, tag, part)) return false;  // the version, then the serial
    for (int skipped = 0; skipped < 2; ++skipped)                    // signature, issuer
        if (!next_element(tbs, tag, part)) return false;
    std::string_view validity;
    if (!next_element(tbs, tag, validity) || tag != 0x30) return false;
    for (int i = 0; i < 2; ++i) {
        std::string_view time;
        if (!next_element(validity, tag, time) || !readable_time(tag, time)) return false;
    }
    // Anything after the second time makes the validity unreadable too.
    return validity.empty();
}

bool is_one_ca_certificate(std::string_view text) {
    return one_ca_certificate(text).has_value();
}

Result<std::string> check_ca_certificate(std::string_view text) {
    if (auto pem = one_ca_certificate(text)) return std::move(*pem);
    return CoreError::message(no_local_ca_message(kNotOneCaCertificate));
}

}  // namespace vorn::core
