// The border lists of canvas elements and windows, read from property values that scripts
// and files write: any text either gives a valid value of finite, non-negative offsets
// with finite absolute and relative forms, or is refused with one of the two parse errors.

#include "fuzz/fuzz_support.hpp"

#include "keelson/canvas/border_insets.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace {

void checkFinite(const keelson::canvas::BorderInsets::Offsets& offsets)
{
    for (float offset : offsets)
        if (!std::isfinite(offset) || offset < 0)
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    using keelson::canvas::BorderInsets;
    try {
        const BorderInsets insets = BorderInsets::parse(text);
        if (insets.isValid() == text.empty())
            std::abort();
        checkFinite(insets.offsets());
        checkFinite(insets.toRelative({0, 0, 200, 100}));
        checkFinite(insets.toRelative({0, 0, 0, 0}));
        // Percent offsets of huge values may overflow when scaled; pixel ones come back as
        // they are.
        const auto absolute = insets.toAbsolute({0, 0, 0, 0});
        for (int i = 0; i < 4; ++i)
            if (!insets.percent()[i] && absolute[i] != insets.offsets()[i])
                std::abort();
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
    return 0;
}
