// UniqueFd, UniqueDir: the one owner of each file descriptor and directory stream of the Linux
// backends.
//
// Implements: an RAII owner over traits that know the invalid value (-1 for a descriptor, null
// for a directory stream) and how to close it.
// Uses: close(2), closedir(3). Quirk it absorbs: close() is not retried on EINTR; on Linux the
// descriptor is released whatever close() reports.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <utility>

namespace zel {

template <typename Traits>
class UniqueHandle {
public:
    using Value = typename Traits::Value;

    UniqueHandle() = default;
    explicit UniqueHandle(Value value) : m_value(value) {}
    ~UniqueHandle() { Reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : m_value(other.Release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    Value Get() const { return m_value; }
    bool Valid() const { return m_value != Traits::kInvalid; }
    explicit operator bool() const { return Valid(); }

    Value Release() { return std::exchange(m_value, Traits::kInvalid); }
    void Reset(Value value = Traits::kInvalid) {
        const Value old = std::exchange(m_value, value);
        if (old != Traits::kInvalid) Traits::Close(old);
    }

private:
    Value m_value = Traits::kInvalid;
};

struct FdTraits {
    using Value = int;
    static constexpr int kInvalid = -1;
    static void Close(int fd) { ::close(fd); }
};

using UniqueFd = UniqueHandle<FdTraits>;

struct DirTraits {
    using Value = DIR*;
    static constexpr DIR* kInvalid = nullptr;
    static void Close(DIR* directory) { ::closedir(directory); }
};

using UniqueDir = UniqueHandle<DirTraits>;

}  // namespace zel
