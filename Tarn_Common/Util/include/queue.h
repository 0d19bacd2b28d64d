#pragma once

#include <cstdint>
#include <functional>
#include <type_traits>

#include "list.h" // Container_Lock

// Fixed-capacity first-in first-out ring. One slot always stays empty so that
// a full ring differs from an empty one. Elements are copied byte for byte and
// their targets never owned.
template <typename T>
class Queue {
    static_assert(std::is_trivially_copyable<T>::value, "Queue elements are moved byte by byte");

public:
    Queue();
    virtual ~Queue();
    // One ring per queue: a copy would free it twice.
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // Drops any old ring and the hook, then allocates size + buffer_end_offset
    // zeroed slots; no slots at all when that count overflows or the
    // allocation fails (every Enqueue then fails, every Dequeue finds it empty).
    void init(unsigned int size);
    // 0 installed; 1 no ring or capacity 0 (nothing installed).
    uint8_t set_Lock_Control_Handler(std::function<uint8_t(bool, void*)> set_lock, void* data);
    uint8_t set_Lock(bool enable);

    // 1 when full (nothing stored); lock codes as in Container_Lock::run_Locked.
    uint8_t Enqueue(const T& data);
    // 1 when empty (*data untouched); lock codes as in Container_Lock::run_Locked.
    uint8_t Dequeue(T* data);

    // No locking: a caller wanting a consistent value holds the lock itself.
    uint32_t get_Count() const;
    // Free slots, the always-empty one included.
    uint32_t get_Left_Count() const;

private:
    uint32_t get_Next_Slot(uint32_t slot) const;

    T* buffer_ptr;
    const uint32_t buffer_end_offset = 1;
    uint32_t buffer_size;
    uint32_t buffer_rear;
    uint32_t buffer_front;
    void* lock_data;
    std::function<uint8_t(bool, void*)> set_Lock_Handler;
};

#include "queue_impl.h"
