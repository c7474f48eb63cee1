// The entry point of a fuzz target, called by libFuzzer (or by replay_main.cpp) with one
// input; it returns 0.
#ifndef SEGSCOPE_FUZZ_TARGET_H
#define SEGSCOPE_FUZZ_TARGET_H

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

#endif
