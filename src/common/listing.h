// A list in running English text. Free of <windows.h>.
#pragma once

#include <string>
#include <vector>

// "a", "a and b", "a, b and c": how the guides and the check's report name several things.
std::string listedText(const std::vector<std::string>& items);
