// The output file that appears whole or not at all. See output_file.h.
#include "output_file.h"

#include "failure.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <system_error>

namespace simhost {

namespace {

std::filesystem::path temporary_beside(const std::filesystem::path &target)
{
    std::random_device device;
    const auto stamp = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const std::uint64_t r = (static_cast<std::uint64_t>(device()) << 32 ^ stamp) * 0x9E3779B97F4A7C15u;
    char hex[17];
    *std::to_chars(hex, hex + 16, r, 16).ptr = '\0';
    std::filesystem::path tmp = target;
    tmp += std::string(".tmp-") + hex;
    return tmp;
}

} // namespace

OutputFile::OutputFile(const std::string &name, std::FILE *standard_output)
    : name_(name), to_file_(name != "-"), stream_(standard_output)
{
    if (!to_file_) return;
    tmp_ = temporary_beside(name_);
    stream_ = std::fopen(tmp_.string().c_str(), "wb");
    if (!stream_) throw Failure{"cannot create " + name_ + ": " + std::strerror(errno)};
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard()
{
    if (!to_file_ || !stream_) return;
    std::fclose(stream_);
    stream_ = nullptr;
    std::error_code ignored;
    std::filesystem::remove(tmp_, ignored);
}

void OutputFile::commit()
{
    if (!to_file_) return;
    std::FILE *f = stream_;
    stream_ = nullptr;
    if (std::fclose(f) != 0) {
        const int e = errno;
        std::error_code ignored;
        std::filesystem::remove(tmp_, ignored);
        throw Failure{"cannot write " + name_ + ": " + std::strerror(e)};
    }
    std::error_code ec;
    std::filesystem::rename(tmp_, name_, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(tmp_, ignored);
        throw Failure{"cannot replace " + name_ + ": " + ec.message()};
    }
}

} // namespace simhost
