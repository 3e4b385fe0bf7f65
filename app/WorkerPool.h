// Threads that run the tasks handed to them, the heaviest waiting task
// first and tasks of equal weight in the order handed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace skorvan {

// The cores this process may run on (at least 1).
int UsableCores();

class TWorkerPool {
public:
    explicit TWorkerPool(int Threads);
    // Runs the tasks already handed in, then ends the threads.
    ~TWorkerPool();
    TWorkerPool(const TWorkerPool&) = delete;
    TWorkerPool& operator=(const TWorkerPool&) = delete;

    // Task must not raise. Weight: what it costs (a picture's pixels), so
    // that the longest tasks start first and none is left to run alone at
    // the end.
    void Run(std::function<void()> Task, std::int64_t Weight = 0);

private:
    void Work();

    std::mutex FLock;
    std::condition_variable FWake;
    struct TTask {
        std::function<void()> Run;
        std::int64_t Weight;
    };
    std::deque<TTask> FTasks;
    bool FQuit = false;
    std::vector<std::thread> FThreads;
};

}  // namespace skorvan
