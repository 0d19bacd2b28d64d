#pragma once

#include <cstdint>
#include <functional>
#include <type_traits>

// Locking shared by the containers: they carry no lock of their own and call a
// hook instead, hook(true, data) to take the lock and hook(false, data) to
// release it. A hook returns 0 for success and a small non-zero code otherwise;
// no hook counts as success.
namespace Container_Lock {

using Handler = std::function<uint8_t(bool, void*)>;

// Code of an operation that ran no further: the container is full or empty,
// or the index is out of range. Lock failures are never 1 (see run_Locked).
constexpr uint8_t operation_failed = 1;

// The hook's result, or 0 when none is installed.
uint8_t set_Handler_Lock(const Handler& handler, bool enable, void* data);

// Takes the lock, runs operation (returning its own code), releases the lock.
// Returns the operation's code; r + 1 when taking the lock failed with r
// (operation not run); r + 3 when releasing failed with r (operation done).
// Both stay at 255 rather than wrap to a code that reads as success.
template <typename Operation>
uint8_t run_Locked(const Handler& handler, void* data, Operation operation);

} // namespace Container_Lock

// Fixed-capacity array list; elements always occupy indices 0 … count − 1.
// Elements are moved byte by byte and their targets never owned.
template <typename T>
class List {
    static_assert(std::is_trivially_copyable<T>::value, "List elements are moved byte by byte");

public:
    List();
    virtual ~List();
    // One array per list: a copy would free it twice.
    List(const List&) = delete;
    List& operator=(const List&) = delete;

    // Drops any old array and the hook, then allocates size zeroed elements;
    // capacity 0 when the allocation fails.
    void init(unsigned int size);
    // 0 installed; 1 no array or capacity 0 (nothing installed).
    uint8_t set_Lock_Control_Handler(std::function<uint8_t(bool, void*)> set_lock, void* data);
    // Brackets a run of operations called with lock_ignore true.
    uint8_t set_Manual_Lock(bool enable);
    uint8_t set_Lock(bool enable);

    // Appends data. 1 when the list is full; lock codes as in run_Locked.
    uint8_t add_Data(const T& data, bool lock_ignore);
    // Removes the element at index, closing the gap. 1 when index is out of
    // range (nothing changed); lock codes as in run_Locked.
    uint8_t remove_Data(unsigned int index, bool lock_ignore);
    // Removes count elements from index on. 1 unless the whole range lies
    // within the elements (nothing changed); count 0 at a valid index removes
    // nothing and succeeds.
    uint8_t remove_Data(unsigned int index, unsigned int count, bool lock_ignore);

    // Throws std::out_of_range for an index at or beyond the count. No locking.
    T& get_Data_Reference(unsigned int index);
    T& operator[](unsigned int index);
    uint32_t get_Count() const;
    uint32_t get_Left_Count() const;

private:
    template <typename Operation>
    uint8_t run_Operation(bool lock_ignore, Operation operation);

    T* buffer_ptr;
    uint32_t buffer_size;
    uint32_t buffer_count;
    void* lock_data;
    std::function<uint8_t(bool, void*)> set_Lock_Handler;
};

#include "list_impl.h"
