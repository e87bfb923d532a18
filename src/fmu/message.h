// The importer's logger gets one line per message, built here without the C
// library (the Windows FMU has none): Message composes it (numbers too,
// doubles in full), report() sends it as an error, send() as either.
#pragma once

#include "bytes.h"
#include "model.h"

#include <bit>

namespace cycle_rms::fmu {

namespace digits_detail {

// An unsigned whole number of up to 40 32-bit limbs (1280 bits: a double's
// value times the powers of ten and two below stays under 2^1090).
struct Big {
    uint32_t limb[40] = {};
    int used = 0; // limbs in use; limb[used - 1] != 0 unless used == 0

    void set_power_of_two(int exponent)
    {
        for (int i = 0; i < 40; ++i) limb[i] = 0;
        limb[exponent / 32] = 1u << (exponent % 32);
        used = exponent / 32 + 1;
    }
    void times(uint32_t factor)
    {
        uint64_t carry = 0;
        for (int i = 0; i < used; ++i) {
            const uint64_t product = static_cast<uint64_t>(limb[i]) * factor + carry;
            limb[i] = static_cast<uint32_t>(product);
            carry = product >> 32;
        }
        if (carry) limb[used++] = static_cast<uint32_t>(carry);
    }
    void shift_left(int bits) // bits < 32
    {
        if (bits == 0) return;
        uint32_t carry = 0;
        for (int i = 0; i < used; ++i) {
            const uint32_t next = limb[i] >> (32 - bits);
            limb[i] = (limb[i] << bits) | carry;
            carry = next;
        }
        if (carry) limb[used++] = carry;
    }
    void shift_left_by(int bits)
    {
        const int whole = bits / 32;
        if (whole && used) {
            for (int i = used - 1; i >= 0; --i) limb[i + whole] = limb[i];
            for (int i = 0; i < whole; ++i) limb[i] = 0;
            used += whole;
        }
        shift_left(bits % 32);
    }
    // -1, 0 or 1 as *this is below, equal to or above `other`.
    int compare(const Big &other) const
    {
        if (used != other.used) return used < other.used ? -1 : 1;
        for (int i = used - 1; i >= 0; --i)
            if (limb[i] != other.limb[i]) return limb[i] < other.limb[i] ? -1 : 1;
        return 0;
    }
    void subtract(const Big &other) // other <= *this
    {
        uint64_t borrow = 0;
        for (int i = 0; i < used; ++i) {
            const uint64_t take = static_cast<uint64_t>(i < other.used ? other.limb[i] : 0) + borrow;
            borrow = limb[i] < take;
            limb[i] = static_cast<uint32_t>(static_cast<uint64_t>(limb[i]) - take);
        }
        while (used && !limb[used - 1]) --used;
    }
};

// The 17 significant digits of finite x > 0, correctly rounded (ties to
// even), and the decimal exponent of the first: x ~ d.dddd * 10^exponent.
inline void seventeen_digits(double x, char digits[17], int &exponent)
{
    const uint64_t bits = std::bit_cast<uint64_t>(x);
    const int biased = static_cast<int>(bits >> 52 & 0x7ff);
    const uint64_t mantissa = (bits & 0xfffffffffffffu) | (biased ? 1ull << 52 : 0);
    const int binary_exponent = (biased ? biased : 1) - 1075; // x = mantissa * 2^binary_exponent
    // x = num / den exactly.
    Big num, den;
    num.limb[0] = static_cast<uint32_t>(mantissa);
    num.limb[1] = static_cast<uint32_t>(mantissa >> 32);
    num.used = num.limb[1] ? 2 : 1;
    den.set_power_of_two(binary_exponent < 0 ? -binary_exponent : 0);
    if (binary_exponent > 0) num.shift_left_by(binary_exponent);
    // Scale to den <= num < 10 den.
    exponent = 0;
    while (num.compare(den) < 0) num.times(10), --exponent;
    Big ten_den = den;
    ten_den.times(10);
    while (num.compare(ten_den) >= 0) den.times(10), ten_den.times(10), ++exponent;
    for (int i = 0; i < 17; ++i) {
        if (i) num.times(10);
        int digit = 0;
        while (num.compare(den) >= 0) num.subtract(den), ++digit;
        digits[i] = static_cast<char>('0' + digit);
    }
    // What is left, against half a unit of the last digit.
    num.shift_left(1);
    const int half = num.compare(den);
    if (half > 0 || (half == 0 && (digits[16] - '0') % 2)) {
        int i = 16;
        while (i >= 0 && digits[i] == '9') digits[i--] = '0';
        if (i >= 0) {
            ++digits[i];
        } else { // 99...9 rounded up to 10...0
            digits[0] = '1';
            ++exponent;
        }
    }
}

} // namespace digits_detail

class Message {
public:
    Message &operator<<(const char *text)
    {
        while (text && *text && length_ + 1 < sizeof text_) text_[length_++] = *text++;
        text_[length_] = '\0';
        return *this;
    }
    Message &operator<<(unsigned long long value)
    {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value);
        char text[24];
        for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
        text[n] = '\0';
        return *this << text;
    }
    Message &operator<<(unsigned value) { return *this << static_cast<unsigned long long>(value); }
    // A double in full, as printf's "%.17g" writes it (but "NaN", "inf" and
    // "-inf"): 17 significant digits, correctly rounded, trailing zeros
    // dropped. Two different doubles never look the same, so that a refused
    // value shows as what was given (100000.00000001 is not 100000).
    Message &operator<<(double x)
    {
        if (x != x) return *this << "NaN";
        if (std::bit_cast<uint64_t>(x) >> 63) {
            *this << "-";
            x = -x;
        }
        if (x == 1.0 / 0.0) return *this << "inf";
        if (x == 0.0) return *this << "0";
        char digits[17];
        int exponent = 0;
        digits_detail::seventeen_digits(x, digits, exponent);
        int n = 17; // trailing zeros dropped
        while (n > 1 && digits[n - 1] == '0') --n;
        char text[40];
        const bool plain = exponent >= -4 && exponent < 17;
        int length = place_digits(text, digits, n, exponent, plain);
        if (!plain) {
            const int e = exponent < 0 ? -exponent : exponent;
            text[length++] = 'e';
            text[length++] = exponent < 0 ? '-' : '+';
            if (e >= 100) text[length++] = static_cast<char>('0' + e / 100);
            text[length++] = static_cast<char>('0' + e / 10 % 10);
            text[length++] = static_cast<char>('0' + e % 10);
        }
        text[length] = '\0';
        return *this << text;
    }
    const char *text() const { return text_; }

private:
    // digits[0..n) (n >= 1, the first not 0) times 10^exponent, laid out as
    // %g lays out its digits: 0.000ddd or ddd.dd when `plain`, otherwise
    // d.ddd for an exponent the caller writes after it. Returns the length.
    static int place_digits(char *text, const char *digits, int n, int exponent, bool plain)
    {
        int length = 0;
        if (plain && exponent < 0) {
            text[length++] = '0';
            text[length++] = '.';
            for (int i = -1; i > exponent; --i) text[length++] = '0';
            for (int i = 0; i < n; ++i) text[length++] = digits[i];
        } else {
            const int before_point = plain ? exponent + 1 : 1;
            for (int i = 0; i < before_point; ++i) text[length++] = i < n ? digits[i] : '0';
            if (n > before_point) text[length++] = '.';
            for (int i = before_point; i < n; ++i) text[length++] = digits[i];
        }
        return length;
    }

    char text_[320] = {};
    unsigned length_ = 0;
};

inline void send(const Instance *in, Severity severity, const char *fn, const Message &message)
{
    if (in && in->report && in->logging) {
        Message line;
        line << fn << ": " << message.text();
        in->report(in->callback, in->environment, in->name, severity, line.text());
    }
}

inline Status report(const Instance *in, const char *fn, const Message &message)
{
    send(in, Severity::error, fn, message);
    return Status::error;
}

} // namespace cycle_rms::fmu
