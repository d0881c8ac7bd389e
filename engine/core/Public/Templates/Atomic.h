// TAtomic: the engine's atomic template (e.g. TAtomic<int16>, TAtomic<uint32> flag words); std::atomic underneath.
#pragma once

#include <atomic>

template <typename T>
using TAtomic = std::atomic<T>;
