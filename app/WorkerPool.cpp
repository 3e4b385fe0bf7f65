/*
 * Runs tasks on a fixed number of threads that share one queue under FLock. Run queues a task and
 * wakes a thread; Work takes out the heaviest and runs it with the lock released, so tasks overlap
 * and may call Run themselves. The destructor sets FQuit and joins.
 */
#include "app/WorkerPool.h"

#include <algorithm>
#include <sched.h>

namespace skorvan {

int UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

TWorkerPool::TWorkerPool(int Threads) {
    for (int i = 0; i < Threads; ++i) FThreads.emplace_back([this] { Work(); });
}

TWorkerPool::~TWorkerPool() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FQuit = true;
    }
    FWake.notify_all();
    for (std::thread& t : FThreads) t.join();
}

void TWorkerPool::Run(std::function<void()> Task, std::int64_t Weight) {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FTasks.push_back({std::move(Task), Weight});
    }
    FWake.notify_one();
}

void TWorkerPool::Work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(FLock);
            FWake.wait(lock, [this] { return FQuit || !FTasks.empty(); });
            // Reached with no task only when FQuit is set, so waiting tasks are still run before a
            // thread ends.
            if (FTasks.empty()) return;
            // The queue is a few tasks per thread: a scan is cheap.
            auto heaviest = FTasks.begin();
            for (auto t = FTasks.begin(); t != FTasks.end(); ++t)
                if (t->Weight > heaviest->Weight) heaviest = t;
            task = std::move(heaviest->Run);
            FTasks.erase(heaviest);
        }
        task();
    }
}

}  // namespace skorvan
