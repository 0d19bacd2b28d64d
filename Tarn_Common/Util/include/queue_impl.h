/*
 * Implements the ring behind the first-in first-out queue. Enqueue writes at buffer_rear and
 * Dequeue reads at buffer_front; each then advances its own index, and both run inside the lock
 * bracket from the list header. Equal indices mean empty, and the slot kept free stops a full ring
 * from looking the same. init has to come before the hook is installed, because it drops any hook.
 */
#pragma once

#include <cstdlib>
#include <limits>
#include <utility>

template <typename T>
Queue<T>::Queue() : buffer_ptr(nullptr), buffer_size(0), buffer_rear(0), buffer_front(0), lock_data(nullptr)
{
}

template <typename T>
Queue<T>::~Queue()
{
    free(buffer_ptr);
}

template <typename T>
void Queue<T>::init(unsigned int size)
{
    free(buffer_ptr);
    buffer_ptr = nullptr;
    // The largest size would wrap to 0 slots once the spare one is added.
    if (size <= std::numeric_limits<uint32_t>::max() - buffer_end_offset)
        buffer_ptr = static_cast<T*>(calloc(size + buffer_end_offset, sizeof(T)));
    buffer_size = buffer_ptr == nullptr ? 0 : size + buffer_end_offset;
    buffer_rear = 0;
    buffer_front = 0;
    set_Lock_Handler = nullptr;
    lock_data = nullptr;
}

template <typename T>
uint8_t Queue<T>::set_Lock_Control_Handler(std::function<uint8_t(bool, void*)> set_lock, void* data)
{
    // After init(0) only the spare slot exists, which can hold nothing, so it counts as capacity
    // 0.
    if (buffer_ptr == nullptr || buffer_size <= buffer_end_offset)
        return 1;
    set_Lock_Handler = std::move(set_lock);
    lock_data = data;
    return 0;
}

template <typename T>
uint8_t Queue<T>::set_Lock(bool enable)
{
    return Container_Lock::set_Handler_Lock(set_Lock_Handler, enable, lock_data);
}

template <typename T>
uint8_t Queue<T>::Enqueue(const T& data)
{
    return Container_Lock::run_Locked(set_Lock_Handler, lock_data, [&]() -> uint8_t {
        // "At most" rather than "equals": a ring without slots is full too.
        if (get_Left_Count() <= buffer_end_offset)
            return Container_Lock::operation_failed;
        buffer_ptr[buffer_rear] = data;
        buffer_rear = get_Next_Slot(buffer_rear);
        return 0;
    });
}

template <typename T>
uint8_t Queue<T>::Dequeue(T* data)
{
    return Container_Lock::run_Locked(set_Lock_Handler, lock_data, [&]() -> uint8_t {
        if (buffer_rear == buffer_front)
            return Container_Lock::operation_failed;
        *data = buffer_ptr[buffer_front];
        buffer_front = get_Next_Slot(buffer_front);
        return 0;
    });
}

template <typename T>
uint32_t Queue<T>::get_Count() const
{
    if (buffer_rear >= buffer_front)
        return buffer_rear - buffer_front;
    // The rear has wrapped past the end: with 4 slots, rear 1 and front 3, the count is 1 + 4 - 3
    // = 2 (slots 3 and 0).
    return buffer_rear + buffer_size - buffer_front;
}

template <typename T>
uint32_t Queue<T>::get_Left_Count() const
{
    return buffer_size - get_Count();
}

template <typename T>
uint32_t Queue<T>::get_Next_Slot(uint32_t slot) const
{
    return slot + 1 == buffer_size ? 0 : slot + 1;
}
