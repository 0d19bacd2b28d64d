#pragma once

// What the list and queue tests share: a recording lock hook, the table of
// lock results and the codes they must give, and an element too large to
// allocate in bulk.

#include <cstdint>
#include <functional>
#include <vector>

// init must survive a refused allocation; let the sanitizers' allocators
// return null as libc does instead of stopping the run.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }

// Far too large to allocate 2^32 − 1 of.
struct Big {
    unsigned char bytes[1 << 20];
};
inline const Big big_element{};

// A lock hook that records every call and answers with set results.
struct Recording_Hook {
    uint8_t lock_result = 0;
    uint8_t unlock_result = 0;
    std::vector<bool> calls;
    std::vector<void*> data_seen;

    std::function<uint8_t(bool, void*)> handler()
    {
        return [this](bool enable, void* data) -> uint8_t {
            calls.push_back(enable);
            data_seen.push_back(data);
            return enable ? lock_result : unlock_result;
        };
    }
};

struct Lock_Code_Case {
    const char* name;
    uint8_t lock_result;
    uint8_t unlock_result;
    uint8_t result;          // of the locked operation
    std::vector<bool> calls; // the hook's calls, true to lock
    bool done;               // whether the operation took place
};

inline const std::vector<Lock_Code_Case> lock_code_cases = {
    {"hook succeeds", 0, 0, 0, {true, false}, true},
    {"lock fails with 1", 1, 0, 2, {true}, false},
    {"lock fails with 7", 7, 0, 8, {true}, false},
    {"unlock fails with 1", 0, 1, 4, {true, false}, true},
    {"unlock fails with 5", 0, 5, 8, {true, false}, true},
    // Codes stop at 255 instead of wrapping round to success.
    {"lock fails with 255", 255, 0, 255, {true}, false},
    {"unlock fails with 253", 0, 253, 255, {true, false}, true},
    {"unlock fails with 255", 0, 255, 255, {true, false}, true},
};
