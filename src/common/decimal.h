// Decimal numbers in text without the C runtime's formatting machinery. Free of <windows.h>.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

std::string decimalText(std::uint64_t value);

// A number of seconds as every report words it: "N s".
std::string secondsText(std::uint64_t seconds);

// Digits only (no sign, no space), at most max; nullopt otherwise.
std::optional<std::uint32_t> parseDecimal(std::string_view text, std::uint32_t max);
