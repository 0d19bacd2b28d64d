/*
 * Drives the Queue ring buffer through Google Test and compares what comes out with an expected
 * vector or a std::deque model. Contents are loaded with fill, and drain empties the queue to
 * check order. The ring keeps one slot spare, so counts of free slots run one above the usable
 * capacity. Lock behaviour is observed through a hook that records its calls and returns chosen
 * codes, and a final test runs real threads over a mutex hook. A hook can be installed only after
 * init has made a usable ring, and another init drops it.
 */
#include "queue.h"

#include "container_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// No test enqueues this value, so a variable that still holds it shows that Dequeue wrote nothing.
constexpr int untouched = -12345;

// Empties the queue, returning what came out in order.
std::vector<int> drain(Queue<int>& queue)
{
    std::vector<int> values;
    int value;
    // Any nonzero result ends the loop, a lock failure as well as an empty queue, so tests set the
    // hook's codes back to 0 before draining.
    while (queue.Dequeue(&value) == 0)
        values.push_back(value);
    return values;
}

void fill(Queue<int>& queue, const std::vector<int>& values)
{
    // A failed ASSERT returns from this helper only; the calling test is marked failed but carries
    // on.
    for (int value : values)
        ASSERT_EQ(queue.Enqueue(value), 0);
}

TEST(Queue, CapacityTwoHundredRefusesTheNextAndKeepsItsContents)
{
    Queue<int> queue;
    queue.init(200);
    std::vector<int> expected;
    for (int i = 0; i < 200; i++) {
        ASSERT_EQ(queue.Enqueue(1000 + i), 0) << "element " << i;
        expected.push_back(1000 + i);
    }
    EXPECT_EQ(queue.get_Count(), 200u);
    EXPECT_EQ(queue.get_Left_Count(), 1u); // the slot that always stays empty

    EXPECT_NE(queue.Enqueue(-1), 0);
    EXPECT_EQ(queue.get_Count(), 200u);

    int value = untouched;
    // One removal frees exactly one place: -2 fits and -3 is refused. The drained values must then
    // be 1001 to 1199 followed by -2, which also shows that the refused -1 and -3 were not stored.
    ASSERT_EQ(queue.Dequeue(&value), 0);
    EXPECT_EQ(value, 1000);
    EXPECT_EQ(queue.Enqueue(-2), 0);
    EXPECT_NE(queue.Enqueue(-3), 0);

    expected.erase(expected.begin());
    expected.push_back(-2);
    EXPECT_EQ(drain(queue), expected);
    EXPECT_EQ(queue.get_Count(), 0u);
    EXPECT_EQ(queue.get_Left_Count(), 201u);
}

// One workload for run_Traffic. All three numbers must be at least 1: with no capacity or no
// dequeues, the accepted count stalls below its target and the loop never ends.
struct Traffic {
    unsigned int capacity;
    unsigned int enqueue_batch;
    unsigned int dequeue_batch;
};

// Alternates batches of Enqueue and Dequeue against a model until rear and
// front have gone round the ring several times.
void run_Traffic(const Traffic& traffic)
{
    Queue<int> queue;
    queue.init(traffic.capacity);
    std::deque<int> model;
    // The ring has capacity + 1 slots, so this is five laps: capacity 200 needs 1005 accepted
    // values. Refused values don't count, since they fill no slot.
    const unsigned int target = 5 * (traffic.capacity + 1);
    unsigned int accepted = 0;
    int next = 0;
    while (accepted < target) {
        // next advances for refused values too, so a value stored despite its refusal would break
        // the order. With capacity 1 and batches of 3 in and 2 out, 0 is accepted, 1 and 2 are
        // refused, and the next round starts at 3.
        for (unsigned int i = 0; i < traffic.enqueue_batch; i++, next++) {
            const bool fits = model.size() < traffic.capacity;
            ASSERT_EQ(queue.Enqueue(next) == 0, fits) << "value " << next;
            if (fits) {
                model.push_back(next);
                accepted++;
            }
        }
        ASSERT_EQ(queue.get_Count(), model.size());
        for (unsigned int i = 0; i < traffic.dequeue_batch; i++) {
            int value = untouched;
            const uint8_t result = queue.Dequeue(&value);
            if (model.empty()) {
                ASSERT_EQ(result, 1);
                ASSERT_EQ(value, untouched);
            } else {
                ASSERT_EQ(result, 0);
                ASSERT_EQ(value, model.front());
                model.pop_front();
            }
        }
        ASSERT_EQ(queue.get_Count(), model.size());
        // The spare slot counts as free: capacity 200 holding 80 elements leaves 121.
        ASSERT_EQ(queue.get_Left_Count(), traffic.capacity + 1 - model.size());
    }
    EXPECT_EQ(drain(queue), std::vector<int>(model.begin(), model.end()));
}

TEST(Queue, OrderSurvivesLapsOfTheRing)
{
    // Batches above the capacity force refusals: 250 into 200 refuses 50 in the first round, then
    // 130 once 120 have left. Capacity 1 gives the smallest ring that can hold an element.
    const Traffic cases[] = {
        {200, 1, 1},     {200, 7, 7}, {200, 199, 199}, {200, 200, 200}, {200, 13, 9},
        {200, 250, 120}, {1, 1, 1},   {1, 3, 2},       {2, 5, 1},       {3, 2, 3},
    };
    for (const Traffic& traffic : cases) {
        SCOPED_TRACE("capacity " + std::to_string(traffic.capacity) + ", batches of " +
                     std::to_string(traffic.enqueue_batch) + " in and " +
                     std::to_string(traffic.dequeue_batch) + " out");
        run_Traffic(traffic);
    }
}

TEST(Queue, EmptyDequeueLeavesTheVariableUntouched)
{
    Queue<int> queue;
    queue.init(3);
    int value = untouched;
    EXPECT_EQ(queue.Dequeue(&value), 1);
    EXPECT_EQ(value, untouched);

    // Again with front and rear past the end of the ring.
    for (int i = 0; i < 5; i++) {
        // Capacity 3 means four slots, so five in-and-out pairs are enough to wrap.
        ASSERT_EQ(queue.Enqueue(i), 0);
        ASSERT_EQ(queue.Dequeue(&value), 0);
        ASSERT_EQ(value, i);
    }
    value = untouched;
    EXPECT_EQ(queue.Dequeue(&value), 1);
    EXPECT_EQ(value, untouched);
    EXPECT_EQ(queue.get_Count(), 0u);
}

// A queue that can hold nothing: every Enqueue fails, every Dequeue finds it
// empty, and no hook can be installed.
template <typename T>
void expect_Holds_Nothing(Queue<T>& queue, const T& element, uint32_t left_count)
{
    // Repeating the round shows that a refused Enqueue or an empty Dequeue leaves no change behind
    // for the next one.
    for (int attempt = 0; attempt < 3; attempt++) {
        EXPECT_NE(queue.Enqueue(element), 0);
        T value = element;
        EXPECT_EQ(queue.Dequeue(&value), 1);
        EXPECT_EQ(queue.get_Count(), 0u);
        EXPECT_EQ(queue.get_Left_Count(), left_count);
    }
    Recording_Hook hook;
    EXPECT_NE(queue.set_Lock_Control_Handler(hook.handler(), nullptr), 0);
    // With no hook installed set_Lock returns 0, so this and the empty call list show that the
    // refused handler was not kept.
    EXPECT_EQ(queue.set_Lock(true), 0);
    EXPECT_TRUE(hook.calls.empty());
}

TEST(Queue, QueuesWithoutRoom)
{
    {
        SCOPED_TRACE("never initialised");
        Queue<int> queue;
        expect_Holds_Nothing(queue, 7, 0);
    }
    {
        SCOPED_TRACE("capacity 0");
        Queue<int> queue;
        // Capacity 0 still gives one slot, but it is the one that must stay empty, hence one free
        // slot and no room.
        queue.init(0);
        expect_Holds_Nothing(queue, 7, 1);
    }
    {
        SCOPED_TRACE("slot count overflows");
        Queue<int> queue;
        // Starts from a working queue with elements, so the failing init must also leave the old
        // contents unreachable.
        queue.init(3);
        fill(queue, {1, 2});
        // UINT_MAX + 1 wraps to 0 slots in unsigned arithmetic.
        queue.init(UINT_MAX);
        expect_Holds_Nothing(queue, 7, 0);
    }
    {
        SCOPED_TRACE("allocation fails");
        Queue<Big> queue;
        queue.init(1);
        ASSERT_EQ(queue.Enqueue(big_element), 0);
        // Here the slot count is UINT_MAX, which doesn't wrap, so the case relies on the memory
        // request for that many Big elements being refused.
        queue.init(UINT_MAX - 1);
        expect_Holds_Nothing(queue, big_element, 0);
    }
}

TEST(Queue, InitStartsAgainEmpty)
{
    Queue<int> queue;
    queue.init(4);
    fill(queue, {1, 2, 3});
    int value;
    // Moves front as well as rear, so init has to reset both. The later refusal of 9 shows that
    // capacity 2 has replaced 4.
    ASSERT_EQ(queue.Dequeue(&value), 0);
    queue.init(2);
    EXPECT_EQ(queue.get_Count(), 0u);
    fill(queue, {7, 8});
    EXPECT_NE(queue.Enqueue(9), 0);
    EXPECT_EQ(drain(queue), (std::vector<int>{7, 8}));
}

TEST(Queue, LockCodesOfEnqueueAndDequeue)
{
    struct Operation {
        const char* name;
        std::function<uint8_t(Queue<int>&, int*)> run;
        int value_after; // what the caller's variable holds once it is done
        std::vector<int> after;
    } operations[] = {
        {"Enqueue", [](Queue<int>& queue, int*) { return queue.Enqueue(30); }, untouched, {10, 20, 30}},
        {"Dequeue", [](Queue<int>& queue, int* value) { return queue.Dequeue(value); }, 10, {20}},
    };
    int lock_data = 0;
    for (const Operation& operation : operations) {
        for (const Lock_Code_Case& c : lock_code_cases) {
            SCOPED_TRACE(std::string(operation.name) + ": " + c.name);
            Queue<int> queue;
            queue.init(4);
            // Filling comes before the hook is installed, so hook.calls holds only the calls made
            // by the operation under test.
            fill(queue, {10, 20});
            Recording_Hook hook;
            ASSERT_EQ(queue.set_Lock_Control_Handler(hook.handler(), &lock_data), 0);
            hook.lock_result = c.lock_result;
            hook.unlock_result = c.unlock_result;

            int value = untouched;
            EXPECT_EQ(operation.run(queue, &value), c.result);
            EXPECT_EQ(hook.calls, c.calls);
            EXPECT_EQ(hook.data_seen, std::vector<void*>(c.calls.size(), &lock_data));
            // c.done is separate from c.result, so a case can expect an error code and still
            // expect the element to have moved.
            EXPECT_EQ(value, c.done ? operation.value_after : untouched);

            hook.lock_result = 0;
            hook.unlock_result = 0;
            EXPECT_EQ(drain(queue), c.done ? operation.after : std::vector<int>({10, 20}));
        }
    }
}

TEST(Queue, FailedOperationStillReleasesTheLock)
{
    Queue<int> queue;
    queue.init(1);
    Recording_Hook hook;
    ASSERT_EQ(queue.set_Lock_Control_Handler(hook.handler(), nullptr), 0);

    int value = untouched;
    EXPECT_EQ(queue.Dequeue(&value), 1);
    EXPECT_EQ(value, untouched);
    ASSERT_EQ(queue.Enqueue(5), 0);
    EXPECT_EQ(queue.Enqueue(6), 1);
    // Three operations give three lock and release pairs, including the Dequeue on an empty queue
    // and the Enqueue on a full one.
    EXPECT_EQ(hook.calls, (std::vector<bool>{true, false, true, false, true, false}));

    // A release failure outranks the operation's own failure.
    hook.unlock_result = 1;
    // The queue still holds 5 and is full, so the result would be 1 if the release had succeeded.
    EXPECT_EQ(queue.Enqueue(6), 4);
    hook.unlock_result = 0;
    EXPECT_EQ(drain(queue), std::vector<int>{5});
}

TEST(Queue, HandlerNeedsARingAndInitRemovesIt)
{
    Recording_Hook hook;
    int lock_data = 0;
    Queue<int> queue;
    EXPECT_NE(queue.set_Lock_Control_Handler(hook.handler(), &lock_data), 0);
    queue.init(3);
    fill(queue, {1});
    EXPECT_EQ(queue.set_Lock(true), 0);
    EXPECT_TRUE(hook.calls.empty()) << "a refused hook was installed";

    ASSERT_EQ(queue.set_Lock_Control_Handler(hook.handler(), &lock_data), 0);
    // Two different nonzero codes show that set_Lock passes on the hook's own result for each
    // direction, unlike Enqueue, which turned a release code of 1 into 4.
    hook.lock_result = 6;
    hook.unlock_result = 8;
    EXPECT_EQ(queue.set_Lock(true), 6);
    EXPECT_EQ(queue.set_Lock(false), 8);
    EXPECT_EQ(hook.calls, (std::vector<bool>{true, false}));
    EXPECT_EQ(hook.data_seen, (std::vector<void*>{&lock_data, &lock_data}));

    // The hook's codes stay at 6 and 8, so a hook that survived init would make set_Lock return 6
    // below.
    hook.calls.clear();
    queue.init(3);
    fill(queue, {1, 2});
    EXPECT_EQ(drain(queue), (std::vector<int>{1, 2}));
    EXPECT_EQ(queue.set_Lock(true), 0);
    EXPECT_TRUE(hook.calls.empty()) << "init kept the hook";
}

uint8_t set_Test_Mutex_Lock(bool enable, void* data)
{
    auto* mutex = static_cast<pthread_mutex_t*>(data);
    // The pthread calls return 0 on success, which is also the hook's success code, and an error
    // number otherwise.
    return static_cast<uint8_t>(enable ? pthread_mutex_lock(mutex) : pthread_mutex_unlock(mutex));
}

// Two producers and one consumer share a small ring through a mutex hook:
// nothing is lost or duplicated and each producer's values keep their order.
TEST(Queue, ThreadsShareTheRingThroughAMutexHook)
{
    constexpr int producers = 2;
    constexpr int per_producer = 20000;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    Queue<int> queue;
    queue.init(16);
    // Installed before any thread starts, so every concurrent call goes through the mutex. If this
    // fails, the test returns with no threads left to join.
    ASSERT_EQ(queue.set_Lock_Control_Handler(set_Test_Mutex_Lock, &mutex), 0);

    std::atomic<int> finished{0};
    std::atomic<bool> stop{false}; // frees the producers if the consumer gives up
    std::vector<std::thread> threads;
    for (int producer = 0; producer < producers; producer++) {
        threads.emplace_back([&queue, &finished, &stop, producer] {
            // A refused value is retried until it is accepted, which keeps each producer's order.
            // Both loops test stop, so a producer facing a full ring can still leave.
            for (int i = 0; i < per_producer && !stop; i++)
                while (queue.Enqueue(producer * per_producer + i) != 0 && !stop)
                    std::this_thread::yield();
            finished++;
        });
    }

    std::vector<int> next(producers, 0);
    int received = 0;
    bool in_order = true;
    while (received < producers * per_producer) {
        // Read first: every Enqueue of a finished producer precedes the Dequeue.
        const bool all_finished = finished == producers;
        int value = untouched;
        const uint8_t result = queue.Dequeue(&value);
        if (result == 0) {
            // Division recovers the producer and the remainder its sequence number: 25017 is
            // number 5017 from producer 1. An unwritten -12345 divides to 0 but leaves a negative
            // remainder, so it fails the order check.
            const int producer = value / per_producer;
            const bool known = producer >= 0 && producer < producers;
            in_order = in_order && known && value % per_producer == next[producer];
            if (known)
                next[producer]++;
            received++;
        } else if (result != 1 || all_finished) {
            // An empty queue is an error only once both producers were done before the Dequeue, as
            // nothing more can arrive. The loop breaks instead of returning, because destroying an
            // unjoined std::thread terminates the program.
            ADD_FAILURE() << "Dequeue result " << int(result) << " after " << received << " values";
            break;
        } else {
            std::this_thread::yield();
        }
    }
    // Must precede the joins: after an early break, producers may still be retrying on a full
    // ring.
    stop = true;
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_TRUE(in_order);
    EXPECT_EQ(received, producers * per_producer);
    EXPECT_EQ(next, std::vector<int>(producers, per_producer));
    EXPECT_EQ(queue.Dequeue(&received), 1);
    // Comes after the last Dequeue, which still locks this mutex through the hook.
    pthread_mutex_destroy(&mutex);
}

} // namespace
