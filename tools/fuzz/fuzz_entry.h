// The libFuzzer entry of a harness whose check answers "" when every
// invariant holds: a broken invariant is printed and aborts the run.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#define VOXHALL_FUZZ_ENTRY(name, check)                                            \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { \
    const std::string failure = check(data, size);                                 \
    if (!failure.empty()) {                                                        \
      std::fprintf(stderr, "%s: %s\n", name, failure.c_str());                     \
      std::abort();                                                                \
    }                                                                              \
    return 0;                                                                      \
  }
