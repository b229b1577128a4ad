// The system's random source of the Windows host (the C runtime's rand_s, RtlGenRandom inside).
#define _CRT_RAND_S
#include <stdlib.h>

#include "host/platform.h"

namespace tessaly {
namespace platform {

void randomBytes(void* buffer, size_t size) {
    unsigned char* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        unsigned int value = 0;
        if (rand_s(&value) != 0)
            abort(); // no random source: a guessable name would be worse than stopping
        for (int i = 0; i < 4 && size > 0; ++i, --size)
            *out++ = static_cast<unsigned char>(value >> (8 * i));
    }
}

} // namespace platform
} // namespace tessaly
