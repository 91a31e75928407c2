// Wiped PIN buffers.
#include "secret.h"

#include <cstdlib>
#include <cstring>
#include <string.h>

namespace signer {

Secret::Secret(char* text) {
    if (text == nullptr) return;
    bytes_ = reinterpret_cast<unsigned char*>(text);
    length_ = std::strlen(text);
    // An empty PIN is no PIN: handed to a card it would cost a try.
    if (length_ == 0) wipe();
}

Secret::~Secret() { wipe(); }

Secret::Secret(Secret&& other) noexcept : bytes_(other.bytes_), length_(other.length_) {
    other.bytes_ = nullptr;
    other.length_ = 0;
}

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        wipe();
        bytes_ = other.bytes_;
        length_ = other.length_;
        other.bytes_ = nullptr;
        other.length_ = 0;
    }
    return *this;
}

void Secret::wipe() {
    if (bytes_ == nullptr) return;
    // explicit_bzero, unlike memset, is never left out for a buffer that is
    // freed right after.
    explicit_bzero(bytes_, length_);
    std::free(bytes_);
    bytes_ = nullptr;
    length_ = 0;
}

}  // namespace signer
