// Threads that run the tasks handed to them, in the order handed.
#pragma once

#include <condition_variable>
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

    // Task must not raise.
    void Run(std::function<void()> Task);

private:
    void Work();

    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<std::function<void()>> FTasks;
    bool FQuit = false;
    std::vector<std::thread> FThreads;
};

}  // namespace skorvan
