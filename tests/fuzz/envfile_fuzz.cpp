// tunnel.env with lines of ordinary length; envfile_check.h says what is checked.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "envfile_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    checkEnvInput(std::string_view(reinterpret_cast<const char*>(data), size), 0);
    return 0;
}
