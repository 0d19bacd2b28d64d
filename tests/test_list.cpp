/*
 * Exercises List through its public calls: capacity limits, removal, bounds checks,
 * re-initialisation, lock callbacks and pointer elements. Each test builds its own list, sizes it
 * with init when it needs room, fills it, and then compares return codes and contents with
 * expected values. Zero means success for the calls that return a code, while access outside the
 * elements throws std::out_of_range. Lock tests install a Recording_Hook after init, because init
 * drops a handler and a list without an array refuses one. The hook logs true for a lock and false
 * for a release, along with the data pointer it was given.
 */
#include "list.h"

#include "container_test_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Reads back through get_Count and the subscript operator, so a wrong count shows up as a wrong
// length or as an exception.
std::vector<int> contents_Of(List<int>& list)
{
    std::vector<int> values;
    for (uint32_t i = 0; i < list.get_Count(); i++)
        values.push_back(list[i]);
    return values;
}

// Adds with locking enabled, so an installed hook records these calls too. A failed ASSERT_EQ
// returns from this helper only; the calling test carries on.
void fill(List<int>& list, const std::vector<int>& values)
{
    for (int value : values)
        ASSERT_EQ(list.add_Data(value, false), 0);
}

TEST(List, FreshListHoldsNothingAndAcceptsNothing)
{
    List<int> list;
    EXPECT_EQ(list.get_Count(), 0u);
    EXPECT_EQ(list.get_Left_Count(), 0u);
    EXPECT_NE(list.add_Data(1, false), 0);
    EXPECT_NE(list.remove_Data(0, false), 0);
    EXPECT_THROW(list.get_Data_Reference(0), std::out_of_range);
    // With no handler installed, manual locking has nothing to call and reports success.
    EXPECT_EQ(list.set_Manual_Lock(true), 0);
    EXPECT_EQ(list.set_Manual_Lock(false), 0);
}

TEST(List, FullListRefusesAndKeepsItsContents)
{
    List<int> list;
    list.init(200);
    std::vector<int> expected;
    for (int i = 0; i < 200; i++) {
        ASSERT_EQ(list.add_Data(1000 + i, false), 0) << "element " << i;
        expected.push_back(1000 + i);
        EXPECT_EQ(list.get_Count(), static_cast<uint32_t>(i + 1));
        // Count and free places always sum to 200: after i = 0 they are 1 and 199, after i = 199
        // they are 200 and 0.
        EXPECT_EQ(list.get_Left_Count(), static_cast<uint32_t>(199 - i));
    }
    EXPECT_NE(list.add_Data(-1, false), 0);
    // Ignoring the lock skips only the locking; the capacity check still applies.
    EXPECT_NE(list.add_Data(-1, true), 0);
    EXPECT_EQ(list.get_Count(), 200u);
    EXPECT_EQ(contents_Of(list), expected);

    // A removal frees exactly one place at the end.
    ASSERT_EQ(list.remove_Data(0, false), 0);
    EXPECT_EQ(list.add_Data(-1, false), 0);
    EXPECT_NE(list.add_Data(-2, false), 0);
    EXPECT_EQ(list[199], -1);
}

TEST(List, RemoveDataOnThreeElements)
{
    // One removal from {10, 20, 30} with the contents expected afterwards. A range must start on
    // an existing element even when it is empty: index 1 with count 0 succeeds and changes
    // nothing, index 3 with count 0 is refused.
    struct Case {
        unsigned int index;
        unsigned int count; // 0 here with one_element: the two-argument form
        bool one_element;
        bool removed;
        std::vector<int> after;
    } cases[] = {
        {0, 0, true, true, {20, 30}},
        {1, 0, true, true, {10, 30}},
        {2, 0, true, true, {10, 20}},
        {3, 0, true, false, {10, 20, 30}},
        {UINT_MAX, 0, true, false, {10, 20, 30}},
        {0, 1, false, true, {20, 30}},
        {0, 3, false, true, {}},
        {1, 2, false, true, {10}},
        {1, 0, false, true, {10, 20, 30}},
        {1, 3, false, false, {10, 20, 30}},
        {3, 0, false, false, {10, 20, 30}},
        {2, UINT_MAX, false, false, {10, 20, 30}}, // index + count wraps to 1
    };
    for (const Case& c : cases) {
        // No handler is installed, so both settings must give the same outcome.
        for (bool lock_ignore : {false, true}) {
            SCOPED_TRACE("index " + std::to_string(c.index) +
                         (c.one_element ? std::string(" alone") : " count " + std::to_string(c.count)) +
                         (lock_ignore ? ", lock ignored" : ", locked"));
            // Full, so that a move reaching past the elements leaves the array.
            List<int> list;
            list.init(3);
            fill(list, {10, 20, 30});
            const uint8_t result = c.one_element ? list.remove_Data(c.index, lock_ignore)
                                                 : list.remove_Data(c.index, c.count, lock_ignore);
            // The cast makes a failure message print the code as a number, since a uint8_t would
            // be streamed as a character.
            EXPECT_EQ(result == 0, c.removed) << "result " << int(result);
            EXPECT_EQ(contents_Of(list), c.after);
            EXPECT_EQ(list.get_Left_Count(), 3u - c.after.size());

            // The next element goes right behind the survivors, if there is room.
            std::vector<int> appended = c.after;
            // When nothing was removed the list is still full, so appended stays equal to after
            // and the add below must be refused. After removing index 1, count 2, the survivors
            // {10} become {10, 99}.
            if (appended.size() < 3)
                appended.push_back(99);
            EXPECT_EQ(list.add_Data(99, false) == 0, appended.size() > c.after.size());
            EXPECT_EQ(contents_Of(list), appended);
        }
    }
}

TEST(List, DataReferenceOutsideTheElementsThrows)
{
    List<int> list;
    list.init(5);
    fill(list, {10, 20});
    // With two elements in five places, 2 and 4 lie inside the array but past the elements, 5 is
    // the first index past the array, and UINT_MAX is the extreme. The limit is the count, not the
    // capacity.
    for (unsigned int index : {2u, 4u, 5u, UINT_MAX}) {
        SCOPED_TRACE("index " + std::to_string(index));
        // Both forms of access must throw the same message, which names get_Data_Reference() even
        // for the subscript.
        for (bool subscript : {false, true}) {
            try {
                if (subscript)
                    list[index];
                else
                    list.get_Data_Reference(index);
                ADD_FAILURE() << "no exception";
            } catch (const std::out_of_range& error) {
                EXPECT_STREQ(error.what(), "get_Data_Reference(): out of index");
            }
        }
    }

    // Inside the elements it is a reference into the list itself.
    list.get_Data_Reference(1) = 21;
    list[0] = 11;
    EXPECT_EQ(contents_Of(list), (std::vector<int>{11, 21}));
}

TEST(List, InitStartsAgainEmpty)
{
    List<int> list;
    list.init(4);
    fill(list, {1, 2, 3});
    // Shrinks from four places to two while three elements are held: the old elements vanish and
    // the new capacity applies, so a third add fails.
    list.init(2);
    EXPECT_EQ(list.get_Count(), 0u);
    EXPECT_EQ(list.get_Left_Count(), 2u);
    EXPECT_THROW(list[0], std::out_of_range);
    fill(list, {7, 8});
    EXPECT_NE(list.add_Data(9, false), 0);
    EXPECT_EQ(contents_Of(list), (std::vector<int>{7, 8}));
}

TEST(List, FailedAllocationLeavesCapacityZero)
{
    List<Big> list;
    list.init(2);
    ASSERT_EQ(list.add_Data(big_element, false), 0);

    // The request is expected to be too large to satisfy. No exception may escape init, and the
    // earlier element must not survive; the list then behaves like one that was never initialised.
    list.init(UINT_MAX);
    EXPECT_EQ(list.get_Count(), 0u);
    EXPECT_EQ(list.get_Left_Count(), 0u);
    EXPECT_NE(list.add_Data(big_element, false), 0);
    EXPECT_THROW(list[0], std::out_of_range);
    Recording_Hook hook;
    EXPECT_NE(list.set_Lock_Control_Handler(hook.handler(), nullptr), 0);
    // The handler was refused, so this succeeds without reaching the hook.
    EXPECT_EQ(list.set_Manual_Lock(true), 0);
    EXPECT_TRUE(hook.calls.empty());
}

TEST(List, LockCodesOfAddAndRemove)
{
    struct Operation {
        const char* name;
        std::function<uint8_t(List<int>&)> run;
        std::vector<int> after;
    } operations[] = {
        {"add_Data", [](List<int>& list) { return list.add_Data(40, false); }, {10, 20, 30, 40}},
        {"remove_Data", [](List<int>& list) { return list.remove_Data(1, false); }, {10, 30}},
        {"remove_Data range", [](List<int>& list) { return list.remove_Data(0, 2, false); }, {30}},
    };
    // Only the address matters: the hook must receive this same pointer on every call.
    int lock_data = 0;
    for (const Operation& operation : operations) {
        for (const Lock_Code_Case& c : lock_code_cases) {
            SCOPED_TRACE(std::string(operation.name) + ": " + c.name);
            List<int> list;
            list.init(4);
            // Filling before the handler is installed keeps these adds out of hook.calls.
            fill(list, {10, 20, 30});
            Recording_Hook hook;
            ASSERT_EQ(list.set_Lock_Control_Handler(hook.handler(), &lock_data), 0);
            hook.lock_result = c.lock_result;
            hook.unlock_result = c.unlock_result;

            EXPECT_EQ(operation.run(list), c.result);
            EXPECT_EQ(hook.calls, c.calls);
            EXPECT_EQ(hook.data_seen, std::vector<void*>(c.calls.size(), &lock_data));
            // Contents are checked separately from the return code, because c.done alone says
            // whether the operation took effect.
            EXPECT_EQ(contents_Of(list), c.done ? operation.after : std::vector<int>({10, 20, 30}));
        }
    }
}

TEST(List, FailedOperationStillReleasesTheLock)
{
    List<int> list;
    list.init(1);
    Recording_Hook hook;
    ASSERT_EQ(list.set_Lock_Control_Handler(hook.handler(), nullptr), 0);
    ASSERT_EQ(list.add_Data(1, false), 0);
    // Drops the lock and release recorded by the successful add, leaving only the failing
    // operations to be counted.
    hook.calls.clear();

    EXPECT_EQ(list.add_Data(2, false), 1);
    EXPECT_EQ(list.remove_Data(1, false), 1);
    EXPECT_EQ(hook.calls, (std::vector<bool>{true, false, true, false}));

    // A release failure outranks the operation's own failure.
    hook.unlock_result = 1;
    // The full list alone would give 1, as above; the failed release turns the result into 4.
    EXPECT_EQ(list.add_Data(2, false), 4);
    EXPECT_EQ(contents_Of(list), std::vector<int>{1});
}

TEST(List, HandlerNeedsAnArrayAndInitRemovesIt)
{
    Recording_Hook hook;
    List<int> list;
    EXPECT_NE(list.set_Lock_Control_Handler(hook.handler(), nullptr), 0);
    // A capacity of zero counts as having no array, so the handler is still refused.
    list.init(0);
    EXPECT_NE(list.set_Lock_Control_Handler(hook.handler(), nullptr), 0);
    list.init(3);
    fill(list, {1});
    EXPECT_TRUE(hook.calls.empty()) << "a refused hook was installed";

    ASSERT_EQ(list.set_Lock_Control_Handler(hook.handler(), nullptr), 0);
    // Even re-initialising to the same size removes the handler, so code that relies on locking
    // must install it again after each init.
    list.init(3);
    fill(list, {1, 2});
    EXPECT_EQ(list.remove_Data(0, false), 0);
    EXPECT_EQ(list.set_Manual_Lock(true), 0);
    EXPECT_TRUE(hook.calls.empty()) << "init kept the hook";
}

TEST(List, ManualLockBracketsOperationsThatIgnoreTheLock)
{
    List<int> list;
    list.init(4);
    Recording_Hook hook;
    int lock_data = 0;
    ASSERT_EQ(list.set_Lock_Control_Handler(hook.handler(), &lock_data), 0);

    EXPECT_EQ(list.set_Manual_Lock(true), 0);
    EXPECT_EQ(hook.calls, std::vector<bool>{true});
    // While the lock is held by hand, operations pass true so that they don't call the hook again.
    // The two removals at index 0 take out 10 and then 20, leaving 30.
    EXPECT_EQ(list.add_Data(10, true), 0);
    EXPECT_EQ(list.add_Data(20, true), 0);
    EXPECT_EQ(list.add_Data(30, true), 0);
    EXPECT_EQ(list.remove_Data(0, true), 0);
    EXPECT_EQ(list.remove_Data(0, 1, true), 0);
    EXPECT_EQ(list[0], 30);
    EXPECT_EQ(list.get_Count(), 1u);
    EXPECT_EQ(list.get_Left_Count(), 3u);
    // Still just the manual lock: the subscript and both count getters don't call the hook either.
    EXPECT_EQ(hook.calls, std::vector<bool>{true});
    EXPECT_EQ(list.set_Manual_Lock(false), 0);
    EXPECT_EQ(hook.calls, (std::vector<bool>{true, false}));
    EXPECT_EQ(hook.data_seen, (std::vector<void*>{&lock_data, &lock_data}));

    // The hook's own result comes back unchanged.
    hook.lock_result = 7;
    hook.unlock_result = 9;
    EXPECT_EQ(list.set_Manual_Lock(true), 7);
    EXPECT_EQ(list.set_Manual_Lock(false), 9);
}

TEST(List, HoldsPointersWithoutOwningTheirTargets)
{
    int targets[3] = {1, 2, 3};
    {
        List<int*> list;
        list.init(3);
        for (int& target : targets)
            ASSERT_EQ(list.add_Data(&target, false), 0);
        // Removing the middle pointer shifts the last one down to index 1 and leaves the integer
        // it pointed to alone.
        ASSERT_EQ(list.remove_Data(1, false), 0);
        EXPECT_EQ(list[0], &targets[0]);
        EXPECT_EQ(list[1], &targets[2]);
        *list[1] = 30;
    } // frees only its own array
    // Read after the list is destroyed: the write made through the stored pointer reached the
    // original array, which outlives the list.
    EXPECT_EQ(targets[2], 30);
}

} // namespace
