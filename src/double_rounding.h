// Every operation of the block arithmetic is a double operation rounded to
// double, so that every target gives the same bits. The project's builds ask
// for it with their options (-ffp-contract=off, and SSE2 arithmetic on 32-bit
// x86); this header makes the sources hold the rule themselves, for a build
// that passes neither (an FMI tool building the FMU from its sources, say).
// The block arithmetic includes it before anything else, so that it covers
// every function that follows in the translation unit.
//  - No contraction of a * b + c into one fused multiply-add, which rounds
//    once instead of twice: GCC contracts by default wherever the target has
//    the instruction (64-bit ARM always), Clang within an expression. GCC
//    ignores the standard's FP_CONTRACT pragma and takes the option as a
//    function attribute instead; from here on every function has it.
//  - No x87 arithmetic, which keeps intermediate results in 80 bits, and
//    no fast-math, which reorders operations: such a build stops here.
//    (MinGW's headers define _M_IX86 too: only MSVC's says what it uses.)
#pragma once

#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#elif defined(_MSC_VER)
#pragma fp_contract(off)
#else
#pragma STDC FP_CONTRACT OFF
#endif

#if (defined(__FLT_EVAL_METHOD__) && __FLT_EVAL_METHOD__ != 0) || \
    ((defined(__i386__) || defined(__x86_64__)) && !defined(__SSE2_MATH__)) || \
    (defined(_MSC_VER) && defined(_M_IX86) && !(defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#error "x87 arithmetic would round to 80 bits, not to double: compile with SSE2 arithmetic (GCC and Clang: -msse2 -mfpmath=sse; MSVC: /arch:SSE2)"
#endif

#if defined(__FAST_MATH__)
#error "-ffast-math (or -Ofast) reorders and contracts operations: compile without it"
#endif
