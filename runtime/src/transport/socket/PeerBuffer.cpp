/*
 * Holds one block of bytes, from mmap or malloc by its size, and keeps the account's charge in
 * step with it. reallocate() builds and charges the new block before release() refunds and frees
 * the old one, and moves carry the charge along with the storage. A buffer without storage has a
 * charge of zero, so releasing it again does nothing.
 */
#include "transport/socket/PeerBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "status/Fatal.h"

namespace binder_host::socket {
namespace {

size_t pageRounded(size_t size) {
    static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // With 4096-byte pages, 65537 bytes become 69632, which is 17 pages.
    return (size + page - 1) / page * page;
}

}  // namespace

PeerBuffer::PeerBuffer(PeerBuffer&& other) noexcept
    : account_(other.account_),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      charged_(std::exchange(other.charged_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

PeerBuffer& PeerBuffer::operator=(PeerBuffer&& other) noexcept {
    if (this != &other) {
        release();
        account_ = other.account_;
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        charged_ = std::exchange(other.charged_, 0);
        mapped_ = std::exchange(other.mapped_, false);
    }
    return *this;
}

void PeerBuffer::reallocate(size_t size, size_t keepFrom, size_t keepSize) {
    // Subtracting from size_ after the first test, instead of adding the two arguments, keeps a
    // huge keepSize from wrapping past the check.
    if (keepFrom > size_ || keepSize > size_ - keepFrom || keepSize > size) {
        fatal("PeerBuffer: the bytes to keep are not within the buffer");
    }
    uint8_t* data = nullptr;
    size_t charged = 0;
    const bool mapped = size >= kMappedBufferThreshold;
    if (mapped) {
        charged = pageRounded(size);
        void* p = ::mmap(nullptr, charged, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1,
                         0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        data = static_cast<uint8_t*>(p);
    } else if (size > 0) {
        charged = size;
        data = static_cast<uint8_t*>(std::malloc(size));
        if (data == nullptr) throw std::bad_alloc();
    }
    if (keepSize > 0) std::memcpy(data, data_ + keepFrom, keepSize);
    // Nothing throws from here on. Old and new storage are both charged for a moment, as both
    // exist: growing from 64 KiB to 128 KiB briefly counts 192 KiB.
    if (account_ != nullptr) account_->charge(charged);
    release();
    data_ = data;
    size_ = size;
    charged_ = charged;
    mapped_ = mapped;
}

void PeerBuffer::release() noexcept {
    if (data_ != nullptr) {
        if (mapped_) {
            ::munmap(data_, charged_);
        } else {
            std::free(data_);
        }
    }
    // The charge is refunded, not size_, since a mapped block was charged in whole pages.
    if (account_ != nullptr && charged_ > 0) account_->refund(charged_);
    data_ = nullptr;
    size_ = 0;
    charged_ = 0;
    mapped_ = false;
}

}  // namespace binder_host::socket
