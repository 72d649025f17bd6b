// Storage for a process-wide value that is built once and never destroyed. The exit runs
// destructors of static values while threads other than the one that ended the loop may still
// be reading them; a value held here has no destructor to run, so it stays whole until the
// process is gone.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

template <typename T> struct neverDestroyed {
    template <typename... Args> explicit neverDestroyed(Args&&... args) {
        ::new (static_cast<void*>(storage)) T(std::forward<Args>(args)...);
    }
    neverDestroyed(const neverDestroyed&) = delete;
    neverDestroyed& operator=(const neverDestroyed&) = delete;

    T& value() { return *std::launder(reinterpret_cast<T*>(storage)); }

    alignas(T) unsigned char storage[sizeof(T)];
};

// Whether a process-wide value declared as T is left alone by the exit: a reference (to a value
// held as above) or a value with nothing to destroy.
template <typename T>
inline constexpr bool outlivesExit = std::is_reference_v<T> || std::is_trivially_destructible_v<T>;
