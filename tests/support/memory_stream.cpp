/*
 * Serves stream operations from a byte vector through a record of function pointers. The code that
 * reads the stream holds only a HostStream pointer; each callback gets from it to the owning
 * MemoryStream, raises a call counter, decides from that count whether to fail, and hands the
 * outcome to the log. The callbacks share one offset, which successful seeks set and successful
 * reads advance. Counters rise before the test, so scripted positions start at 1.
 */
#include "memory_stream.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace fftest {

struct StreamCallbacks {
    static MemoryStream* Self(HostStream* s) {
        // The cast holds because ops is the first member of Envelope; with another member before
        // it, self would be read from the wrong address.
        return reinterpret_cast<MemoryStream::Envelope*>(s)->self;
    }

    static int32_t FF_CALL Read(HostStream* s, uint8_t* buffer, uint32_t capacity, uint32_t* filled) {
        MemoryStream* m = Self(s);
        const int k = ++m->reads;
        // A failing read leaves both the offset and *filled untouched.
        if (m->failReadAt.count(k) || (m->failReadsFrom != 0 && k >= m->failReadsFrom)) {
            m->Log({StreamOp::Read, capacity, 0, 1});
            return 1;
        }
        int64_t avail = static_cast<int64_t>(m->data.size()) - m->offset;
        // An offset past the end gives zero bytes with a success answer.
        if (avail < 0) avail = 0;
        uint32_t n = static_cast<uint32_t>(std::min<int64_t>(avail, capacity));
        // With 10 bytes left, capacity 8 and maxRead 3, n ends as 3.
        if (m->maxRead != 0) n = std::min(n, m->maxRead);
        if (n != 0) std::memcpy(buffer, m->data.data() + m->offset, n);
        m->offset += n;
        *filled = n + m->overReport;
        m->Log({StreamOp::Read, capacity, n, 0});
        return 0;
    }

    static int32_t FF_CALL Seek(HostStream* s, int32_t origin, uint32_t offset) {
        MemoryStream* m = Self(s);
        const int k = ++m->seeks;
        const bool fail = m->failSeekAt.count(k) || (m->failSeeksFrom != 0 && k >= m->failSeeksFrom);
        // The offset is taken as absolute whatever the origin, which is only logged. A failed seek
        // leaves the position as it was.
        if (!fail) m->offset = offset;
        m->Log({StreamOp::Seek, origin, offset, fail ? 1 : 0});
        return fail ? 1 : 0;
    }

    static int32_t FF_CALL Tell(HostStream* s, uint32_t* offset) {
        MemoryStream* m = Self(s);
        const int k = ++m->tells;
        if (m->failTellAt.count(k)) {
            m->Log({StreamOp::Tell, 0, -1, 1});
            return 1;
        }
        *offset = static_cast<uint32_t>(m->offset + m->tellSkew);
        m->Log({StreamOp::Tell, 0, static_cast<int64_t>(*offset), 0});
        return 0;
    }

    static int32_t FF_CALL GetInfo(HostStream* s, int32_t code, int32_t zero) {
        MemoryStream* m = Self(s);
        const int k = ++m->getInfos;
        const bool fail = m->failGetInfoAt.count(k) || (m->failGetInfosFrom != 0 && k >= m->failGetInfosFrom);
        // A scripted failure wins over the code; any code but FF_STREAM_INFO_64BIT otherwise gets
        // 1.
        const int32_t answer = fail ? -1 : code == FF_STREAM_INFO_64BIT ? m->getInfoAnswer : 1;
        m->Log({StreamOp::GetInfo, code, zero, answer});
        return answer;
    }

    static int32_t FF_CALL Seek64(HostStream* s, int32_t origin, int64_t offset) {
        MemoryStream* m = Self(s);
        const int k = ++m->seeks64;
        const bool fail = m->failSeek64At.count(k) || (m->failSeeks64From != 0 && k >= m->failSeeks64From);
        if (!fail) m->offset = offset;
        m->Log({StreamOp::Seek64, origin, offset, fail ? 1 : 0});
        return fail ? 1 : 0;
    }

    static int32_t FF_CALL Tell64(HostStream* s, int64_t* offset) {
        MemoryStream* m = Self(s);
        // Tell raises this counter too, so a Tell followed by a Tell64 are calls 1 and 2 for
        // failTellAt.
        const int k = ++m->tells;
        if (m->failTellAt.count(k)) {
            m->Log({StreamOp::Tell64, 0, -1, 1});
            return 1;
        }
        *offset = m->offset + m->tellSkew;
        m->Log({StreamOp::Tell64, 0, *offset, 0});
        return 0;
    }
};

MemoryStream::MemoryStream(std::vector<uint8_t> bytes) : data(std::move(bytes)), env_{{}, this} {
    HostStream& ops_ = env_.ops;
    ops_.Read = &StreamCallbacks::Read;
    ops_.Seek = &StreamCallbacks::Seek;
    ops_.Tell = &StreamCallbacks::Tell;
    ops_.GetInfo = &StreamCallbacks::GetInfo;
    Update();
}

MemoryStream::MemoryStream(const std::string& text)
    : MemoryStream(std::vector<uint8_t>(text.begin(), text.end())) {}

// Flags changed after construction take effect only once this runs.
void MemoryStream::Update() {
    env_.ops.Seek64 = has64 && hasSeek64 ? &StreamCallbacks::Seek64 : nullptr;
    env_.ops.Tell64 = has64 && hasTell64 ? &StreamCallbacks::Tell64 : nullptr;
}

size_t MemoryStream::Count(StreamOp::Kind k) const {
    // Counts log entries, so operations made while logOps was off, or before ClearLog, are missing
    // here though the counters include them.
    return static_cast<size_t>(
        std::count_if(log.begin(), log.end(), [k](const StreamOp& op) { return op.kind == k; }));
}

std::string ToString(const StreamOp& op) {
    // Indexed by kind, so the order must follow StreamOp::Kind.
    static const char* const names[] = {"Read", "Seek", "Tell", "GetInfo", "Seek64", "Tell64"};
    std::ostringstream o;
    o << names[op.kind] << "(" << op.arg1 << ", " << op.arg2 << ") -> " << op.answer;
    return o.str();
}

}  // namespace fftest
