// The blocks of one kind a thread gave back, for its next ones: up to Room
// of them, taken back last first. The thread's end frees them; a block
// given back after that is freed at once. Blocks come from malloc or
// calloc, and what they hold is the giver's business (wiped, as a rule).
#pragma once

#include <cstddef>
#include <cstdlib>

template <class Block, size_t Room>
class KeptBlocks {
public:
    KeptBlocks() = default;
    ~KeptBlocks() {
        while (count_ > 0) std::free(blocks_[--count_]);
        closed_ = true;
    }
    KeptBlocks(const KeptBlocks&) = delete;
    KeptBlocks& operator=(const KeptBlocks&) = delete;

    Block* take() { return count_ > 0 ? blocks_[--count_] : nullptr; }
    // False when there is no room: the caller frees the block.
    bool keep(Block* block) {
        if (closed_ || count_ == Room) return false;
        blocks_[count_++] = block;
        return true;
    }
    size_t count() const { return count_; }
    const Block* at(size_t index) const { return blocks_[index]; }

private:
    Block* blocks_[Room] = {};
    size_t count_ = 0;
    bool closed_ = false;
};
