// Owning types for descriptors, streams, directories and JSON documents, a receiver for operations
// that fill the address of a caller's pointer, the hand-over of a descriptor to a stream, and a
// cancellable scope guard: whatever is acquired through them is released on every path out of the
// scope that holds it. Each C type of the library and the updater has its one owner, declared
// beside the type (UniqueSzList in vlib_szlist.h, UniquePopen and UniqueChild in vlib_proc.h, …).
#pragma once

#include <dirent.h>
#include <json-c/json_object.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

namespace vela {

// Owns one resource described by Traits (InvalidValue(), Free(value)); moves, never copies.
template <class Traits>
class Scoped {
  public:
    using Value = decltype(Traits::InvalidValue());

    Scoped() = default;
    explicit Scoped(Value value) : value_(value) {}
    Scoped(Scoped &&other) noexcept : value_(other.release()) {}
    Scoped &operator=(Scoped &&other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    Scoped(const Scoped &) = delete;
    Scoped &operator=(const Scoped &) = delete;
    ~Scoped() { reset(); }

    Value get() const { return value_; }
    explicit operator bool() const { return value_ != Traits::InvalidValue(); }

    // Hands the resource on; the caller becomes responsible for freeing it.
    [[nodiscard]] Value release() { return std::exchange(value_, Traits::InvalidValue()); }

    // Frees the held resource (if any) and takes `value`.
    void reset(Value value = Traits::InvalidValue()) {
        Value old = std::exchange(value_, value);
        if (old != Traits::InvalidValue()) {
            Traits::Free(old);
        }
    }

    // Lends the held value to an operation that takes the address of a caller's pointer and may
    // replace it (grow a list, fill an out-parameter); the owner takes whatever the operation
    // left there once the receiver ends, at the end of the full expression; so the owner is
    // empty until the statement ends, and is read only in the next one:
    //     const int found = FSPathEnum(&filter, UniqueSzList::Receiver(list).get());
    class Receiver {
      public:
        explicit Receiver(Scoped &owner) : owner_(owner), value_(owner.release()) {}
        Receiver(const Receiver &) = delete;
        Receiver &operator=(const Receiver &) = delete;
        ~Receiver() { owner_.reset(value_); }
        Value *get() { return &value_; }

      private:
        Scoped &owner_;
        Value value_;
    };

  private:
    Value value_ = Traits::InvalidValue();
};

struct FdTraits {
    static int InvalidValue() { return -1; }
    static void Free(int fd) { close(fd); }
};

struct FileTraits {
    static FILE *InvalidValue() { return nullptr; }
    static void Free(FILE *file) { fclose(file); }
};

struct DirTraits {
    static DIR *InvalidValue() { return nullptr; }
    static void Free(DIR *dir) { closedir(dir); }
};

// One reference to a json-c document (or a part of one), dropped with json_object_put.
struct JsonTraits {
    static json_object *InvalidValue() { return nullptr; }
    static void Free(json_object *object) { json_object_put(object); }
};

struct FreeDeleter {
    void operator()(void *memory) const { std::free(memory); }
};
// A malloc'd buffer (or array, with T[]), freed with the owner.
template <class T>
using UniqueMalloc = std::unique_ptr<T, FreeDeleter>;

using UniqueFd = Scoped<FdTraits>;
using UniqueFile = Scoped<FileTraits>;
using UniqueDir = Scoped<DirTraits>;
using UniqueJson = Scoped<JsonTraits>;

// fdopen(fd, mode): on success the stream owns the descriptor (`fd` is left empty); on failure
// `fd` keeps it and an empty owner is returned, with errno from fdopen.
inline UniqueFile TakeFdopen(UniqueFd &fd, const char *mode) {
    FILE *stream = fdopen(fd.get(), mode);
    if (stream == nullptr) {
        return UniqueFile();
    }
    static_cast<void>(fd.release());
    return UniqueFile(stream);
}

// Runs a cleanup when the scope ends unless Cancel() was called once the step committed.
template <class Fn>
class [[nodiscard]] ScopeGuard {
  public:
    explicit ScopeGuard(Fn fn) : fn_(std::move(fn)) {}
    ScopeGuard(const ScopeGuard &) = delete;
    ScopeGuard &operator=(const ScopeGuard &) = delete;
    ~ScopeGuard() {
        if (armed_) {
            fn_();
        }
    }
    void Cancel() && { armed_ = false; }

  private:
    Fn fn_;
    bool armed_ = true;
};

}  // namespace vela
