/*
 * Reads a document on a worker thread and passes its record in batches through a bounded queue to
 * the consumer, who turns each into events. One mutex guards the queue and the done and closed
 * flags; one condition variable wakes the worker when a slot frees or the stream closes, and the
 * consumer when a batch arrives or the read ends.
 */
#include "event_stream.h"

#include "recording.h"

namespace py = pybind11;

namespace ffpy {

EventStream::EventStream(fieldsfilter::Library library, const py::object& source,
                         uint32_t bufferKb)
    : library_(std::move(library)), source_(MakeSource(source)) {
    worker_ = std::thread([this, bufferKb] { Work(bufferKb); });
}

EventStream::~EventStream() { Close(); }

void EventStream::Work(uint32_t bufferKb) {
    Log log;
    std::exception_ptr error;
    try {
        ReadDocument(library_, *source_, bufferKb, log, kBatch, [this](Log& l) { Hand(l); });
    } catch (...) {
        error = std::current_exception();
    }
    // The events before a failure come first; the failure after them.
    try {
        Hand(log);
    } catch (...) {
        if (!error) error = std::current_exception();
    }
    std::lock_guard<std::mutex> hold(lock_);
    error_ = error;
    done_ = true;
    changed_.notify_all();
}

void EventStream::Hand(Log& log) {
    std::unique_lock<std::mutex> hold(lock_);
    // Closing has to end this wait as well: with the queue full and no consumer left, Join would
    // otherwise never return. A batch that comes after the close is dropped.
    changed_.wait(hold, [this] { return ready_.size() < kWaiting || closed_; });
    if (!closed_ && log.size() != 0) {
        ready_.push_back(std::move(log));
        changed_.notify_all();
    }
    log.clear();
}

py::object EventStream::Next() {
    Log batch;
    bool have = false;
    {
        py::gil_scoped_release nogil;
        std::unique_lock<std::mutex> hold(lock_);
        // Waiting batches go out even once `done_` is set, so a failure surfaces only after the
        // events before it.
        changed_.wait(hold, [this] { return !ready_.empty() || done_; });
        if (!ready_.empty()) {
            batch = std::move(ready_.front());
            ready_.pop_front();
            have = true;
            changed_.notify_all();
        }
    }
    if (have) return maker_.Make(batch);
    Join();
    source_->RaiseFailure();  // before the error it caused
    // The exchange empties `error_`, so it is raised once.
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    return py::none();
}

void EventStream::Close() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        closed_ = true;
        ready_.clear();
        changed_.notify_all();
    }
    source_->Cancel();
    Join();
}

void EventStream::Join() {
    if (!worker_.joinable()) return;
    // The reading thread may be waiting for the GIL (a Python file object).
    if (PyGILState_Check()) {
        py::gil_scoped_release nogil;
        worker_.join();
    } else {
        worker_.join();
    }
}

}  // namespace ffpy
