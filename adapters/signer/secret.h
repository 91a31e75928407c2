// A PIN held only as long as a call needs it: one buffer, never copied,
// wiped when it goes out of scope.
#pragma once

#include <cstddef>

namespace signer {

class Secret {
public:
    Secret() = default;
    // Takes over text (malloc'd, or null for none), which is wiped and
    // freed with the Secret; an empty text counts as none.
    explicit Secret(char* text);
    ~Secret();
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    Secret(Secret&& other) noexcept;
    Secret& operator=(Secret&& other) noexcept;

    bool present() const { return bytes_ != nullptr; }
    const unsigned char* bytes() const { return bytes_; }
    size_t length() const { return length_; }
    void wipe();

private:
    unsigned char* bytes_ = nullptr;
    size_t length_ = 0;
};

}  // namespace signer
