// Where a window starts so that it sits centred on the screen. Free of <windows.h>.
#pragma once

// (screenSize - windowSize) / 2 rounded down, also when the screen is smaller than the window
// (or its size reads as 0) and the difference is negative: C++ division would round that
// toward zero, one pixel to the right or below.
constexpr int centredOrigin(int screenSize, int windowSize) {
    const long long room = static_cast<long long>(screenSize) - windowSize;
    return static_cast<int>(room >= 0 ? room / 2 : -((1 - room) / 2));
}
