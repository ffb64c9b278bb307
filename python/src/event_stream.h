// Events of one read, streamed: the filter reads on a thread of its own
// into logs of a bounded size, and hands each to the consumer, which
// turns it into event objects. At most two logs wait, so memory stays
// flat however large the input.
#pragma once

#include <pybind11/pybind11.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "fieldsfilter.hpp"
#include "log.h"
#include "objects.h"
#include "sources.h"

namespace ffpy {

class EventStream {
public:
    // Opens `source` now (raising as MakeSource does) and starts the read.
    EventStream(fieldsfilter::Library library, const pybind11::object& source,
                uint32_t bufferKb);
    ~EventStream();
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    // The next events as a list; None after the last. At the end, raises
    // what the source or the filter failed with.
    pybind11::object Next();
    // Stops the read early and waits for its thread. Idempotent.
    void Close();

    static constexpr size_t kBatch = 64 * 1024;  // bytes of record per batch
    static constexpr size_t kWaiting = 2;        // logs ready at most

private:
    void Work(uint32_t bufferKb);
    void Hand(Log& log);  // on the reading thread
    void Join();

    fieldsfilter::Library library_;
    std::unique_ptr<Source> source_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Log> ready_;
    bool done_ = false;
    bool closed_ = false;
    std::exception_ptr error_;
    EventMaker maker_;
    std::thread worker_;
};

}  // namespace ffpy
