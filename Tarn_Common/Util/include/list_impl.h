/*
 * Implements the fixed-capacity array list, and the lock bracket it shares with the ring queue.
 * init allocates the array and has to come before the hook is installed, because it drops any
 * hook. Adding and removing go through run_Operation, which runs the change directly or hands it
 * to run_Locked; bounds are checked inside the change, so under the lock when one is taken.
 * Element access and the counts bypass the hook.
 */
#pragma once

#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

namespace Container_Lock {

inline uint8_t set_Handler_Lock(const Handler& handler, bool enable, void* data)
{
    return handler ? handler(enable, data) : 0;
}

// Moves a hook's code past operation_failed: a hook result of 1 becomes 2 on taking and 4 on
// releasing. With offset 3, 252 gives 255, and 253 stays at 255 where a plain sum would wrap to 0.
inline uint8_t get_Lock_Failure_Code(uint8_t result, uint8_t offset)
{
    constexpr uint8_t highest = std::numeric_limits<uint8_t>::max();
    return result > highest - offset ? highest : static_cast<uint8_t>(result + offset);
}

template <typename Operation>
uint8_t run_Locked(const Handler& handler, void* data, Operation operation)
{
    uint8_t result = set_Handler_Lock(handler, true, data);
    if (result != 0)
        return get_Lock_Failure_Code(result, 1);
    const uint8_t error = operation();
    // A failed release takes precedence over the operation's own code.
    result = set_Handler_Lock(handler, false, data);
    if (result != 0)
        return get_Lock_Failure_Code(result, 3);
    return error;
}

} // namespace Container_Lock

template <typename T>
List<T>::List() : buffer_ptr(nullptr), buffer_size(0), buffer_count(0), lock_data(nullptr)
{
}

template <typename T>
List<T>::~List()
{
    free(buffer_ptr);
}

template <typename T>
void List<T>::init(unsigned int size)
{
    // Runs without the lock, and references handed out earlier dangle from here on.
    free(buffer_ptr);
    buffer_ptr = static_cast<T*>(calloc(size, sizeof(T)));
    buffer_size = buffer_ptr == nullptr ? 0 : size;
    buffer_count = 0;
    set_Lock_Handler = nullptr;
    lock_data = nullptr;
}

template <typename T>
uint8_t List<T>::set_Lock_Control_Handler(std::function<uint8_t(bool, void*)> set_lock, void* data)
{
    if (buffer_ptr == nullptr || buffer_size == 0)
        return 1;
    set_Lock_Handler = std::move(set_lock);
    lock_data = data;
    return 0;
}

template <typename T>
uint8_t List<T>::set_Manual_Lock(bool enable)
{
    return set_Lock(enable);
}

template <typename T>
uint8_t List<T>::set_Lock(bool enable)
{
    return Container_Lock::set_Handler_Lock(set_Lock_Handler, enable, lock_data);
}

template <typename T>
template <typename Operation>
uint8_t List<T>::run_Operation(bool lock_ignore, Operation operation)
{
    // For callers already inside set_Manual_Lock: taking the lock again could block if the hook's
    // lock is not recursive.
    if (lock_ignore)
        return operation();
    return Container_Lock::run_Locked(set_Lock_Handler, lock_data, operation);
}

template <typename T>
uint8_t List<T>::add_Data(const T& data, bool lock_ignore)
{
    return run_Operation(lock_ignore, [&]() -> uint8_t {
        if (buffer_count >= buffer_size)
            return Container_Lock::operation_failed;
        buffer_ptr[buffer_count++] = data;
        return 0;
    });
}

template <typename T>
uint8_t List<T>::remove_Data(unsigned int index, bool lock_ignore)
{
    return remove_Data(index, 1, lock_ignore);
}

template <typename T>
uint8_t List<T>::remove_Data(unsigned int index, unsigned int count, bool lock_ignore)
{
    return run_Operation(lock_ignore, [&]() -> uint8_t {
        // Written so that index + count cannot wrap.
        if (index >= buffer_count || count > buffer_count - index)
            return Container_Lock::operation_failed;
        // The two ranges may overlap, hence memmove: removing one element at index 1 of 5 shifts
        // three elements down one slot.
        memmove(buffer_ptr + index, buffer_ptr + index + count, (buffer_count - index - count) * sizeof(T));
        buffer_count -= count;
        return 0;
    });
}

template <typename T>
T& List<T>::get_Data_Reference(unsigned int index)
{
    if (index >= buffer_count)
        throw std::out_of_range("get_Data_Reference(): out of index");
    // The reference names a slot, not an element: after a removal at or before index it may show a
    // later element.
    return buffer_ptr[index];
}

template <typename T>
T& List<T>::operator[](unsigned int index)
{
    return get_Data_Reference(index);
}

template <typename T>
uint32_t List<T>::get_Count() const
{
    return buffer_count;
}

template <typename T>
uint32_t List<T>::get_Left_Count() const
{
    return buffer_size - buffer_count;
}
