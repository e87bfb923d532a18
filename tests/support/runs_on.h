// The libraries a test file runs on, named in the file itself: a fixture
// says which library its tests load, and CMake passes no choice of tests.
//
//   class Precise60 : public RunsOn<"cycle_rms_precise", testing::TestWithParam<WindowCase>> {};
//       every test of the suite, on one library;
//   class PreciseProperties : public OnEachLibrary<> {};
//   INSTANTIATE_TEST_SUITE_P(On, PreciseProperties, testing::Values(Library{"cycle_rms_precise"}, ...),
//                            library_param_name);
//       every test of the suite once per library listed, the library in
//       the test's name (On/PreciseProperties.NewRunsEqualAFreshLoad/cycle_rms_precise).
//
// Libraries are named as their CMake targets are; a library the build no
// longer makes fails the test that loads it.
#pragma once

#include "loaded_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>

// A string as a template argument: the name of a fixture's library.
template <std::size_t N> struct LibraryName {
    char text[N];
    constexpr LibraryName(const char (&name)[N]) { std::copy_n(name, N, text); }
};

// Every test of the suite runs on the library NAME.
template <LibraryName Name, class Base = testing::Test> class RunsOn : public Base {
protected:
    void SetUp() override { set_library_under_test(block_file(Name.text)); }
};

// A suite's parameter: the library, and in a derived type whatever the
// tests compare it with.
struct Library {
    const char *library;
};

// Every test of the suite runs once on each library its instantiation lists.
template <class Param = Library> class OnEachLibrary : public testing::TestWithParam<Param> {
protected:
    void SetUp() override { set_library_under_test(block_file(this->GetParam().library)); }
};

// The parameter's part of a test's name: the library's name, with each
// character a test name cannot hold as '_'.
struct LibraryParamName {
    template <class Param> std::string operator()(const testing::TestParamInfo<Param> &info) const
    {
        std::string name = info.param.library;
        for (char &c : name)
            if (!(c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) c = '_';
        return name;
    }
};
inline constexpr LibraryParamName library_param_name{};
