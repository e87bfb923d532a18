// The importer's logger gets one line per message, built here without the C
// library (the Windows FMU has none): Message composes it, report() sends it as an error.
#pragma once

#include "model.h"

namespace cycle_rms::fmu {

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
    // Whole numbers in full, others with six significant digits: enough to
    // recognise the value a message is about.
    Message &operator<<(double x)
    {
        if (x != x) return *this << "NaN";
        if (x < 0) {
            *this << "-";
            x = -x;
        }
        if (x == 1.0 / 0.0) return *this << "inf";
        if (x < 1e15 && static_cast<double>(static_cast<unsigned long long>(x)) == x)
            return *this << static_cast<unsigned long long>(x);
        int exponent = 0;
        while (x >= 10.0) x /= 10.0, ++exponent;
        while (x < 1.0) x *= 10.0, --exponent;
        unsigned long long scaled = static_cast<unsigned long long>(x * 1e5 + 0.5);
        if (scaled >= 1000000) scaled /= 10, ++exponent;
        char digits[7]; // six significant digits, trailing zeros dropped
        int n = 6;
        for (int i = 5; i >= 0; --i) digits[i] = static_cast<char>('0' + scaled % 10), scaled /= 10;
        while (n > 1 && digits[n - 1] == '0') --n;
        char text[32];
        int length = 0;
        const bool plain = exponent >= -4 && exponent < 15;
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
        text[length] = '\0';
        *this << text;
        if (!plain) {
            *this << "e" << (exponent < 0 ? "-" : "");
            *this << static_cast<unsigned long long>(exponent < 0 ? -exponent : exponent);
        }
        return *this;
    }
    const char *text() const { return text_; }

private:
    char text_[320] = {};
    unsigned length_ = 0;
};

inline void copy_bytes(void *to, const void *from, size_t n)
{
    auto *t = static_cast<unsigned char *>(to);
    const auto *f = static_cast<const unsigned char *>(from);
    for (size_t i = 0; i < n; ++i) t[i] = f[i];
}

inline bool same_text(const char *a, const char *b)
{
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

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
