// Ownership of bytes obtained with malloc/realloc.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

using MallocBytes = std::unique_ptr<uint8_t, FreeDeleter>;
